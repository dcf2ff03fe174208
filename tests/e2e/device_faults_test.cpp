// Every device call site failing once, in real processes of both programs,
// through the host device's fault seam (TRIFEX_HOST_FAULT): start-up, the
// device-sieve set-up, and both class pipelines. Each run must end with the
// message and exit status its failure path has, leaving the assignment file,
// the checkpoint and the results file as they were.
//
// A row names its call site by the call's kind and its place after marker
// lines of the program's own output (found in a trace run of the same
// setting), not by a bare count, so that more or fewer calls elsewhere (in
// the self-test, say) do not move it.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "io/checkpoint.h"
#include "support/process_runner.h"
#include "support/temporary_files.h"

namespace trifex::test {
namespace {

constexpr uint32_t kExponent = 60000253;  // its factor lies in class 215 (1055 of 4620)

struct program {
  const char* path;
  int classes;
  int checkpoint_class;  // late, so that few classes are left to run
};

const program kPrograms[] = {{TRIFEX_BIN, 420, 410}, {TRIFEX_MC_BIN, 4620, 4600}};

struct fault_row {
  const char* site;
  const char* kind;
  // The call is the `offset`-th call of `kind` after the last marker line (the
  // markers are passed in order); 0 is the last call before it.
  std::vector<const char*> markers;
  int offset;
  int exit_status;
  // The message: texts the output must contain in this order (the gaps
  // between them hold a source line number or other output).
  std::vector<const char*> message;
};

const char* const kAfterSelfTest = "found a valid checkpoint file!";
const char* const kProgress = "progress of class";

// Start-up, with NumStreams=2 and CPUStreams=2: four pinned candidate
// buffers, two device ones, then the result buffers.
const std::vector<fault_row> kStartUp = {
    {"second stream", "stream", {"Automatic parameters"}, 2, 1,
     {"ERROR: cudaStreamCreate() failed for stream 1\n  cudaGetLastError() returned 1: invalid argument\n"}},
    {"pinned candidate buffer", "allocation", {"Automatic parameters"}, 1, 1,
     {"ERROR: cudaHostAlloc(h_ktab[0]) failed\n  cudaGetLastError() returned 2: out of memory\n"}},
    {"device candidate buffer", "allocation", {"Automatic parameters"}, 6, 1,
     {"ERROR: cudaMalloc(d_ktab1[1]) failed\n  cudaGetLastError() returned 2: out of memory\n"}},
    {"pinned result buffer", "allocation", {"Automatic parameters"}, 7, 1,
     {"ERROR: cudaHostAlloc(h_RES) failed\n  cudaGetLastError() returned 2: out of memory\n"}},
    {"device result buffer", "allocation", {"Automatic parameters"}, 8, 1,
     {"ERROR: cudaMalloc(d_RES) failed\n  cudaGetLastError() returned 2: out of memory\n"}},
    {"self-test launch", "launch", {"running a simple selftest..."}, 1, 1,
     {"ERROR: cudaGetLastError() returned 701: too many resources requested for launch\n"}},
};

// The device-sieve set-up: the bit array is allocated before the limits are
// printed, the tables after.
const char* const kSetUpPrinted = "GPUsieve minimum exponent";
const std::vector<fault_row> kDeviceSieveSetUp = {
    {"bit array", "allocation", {kSetUpPrinted}, 0, 255,
     {"gpusieve(", ") : CUDA Runtime API error 2: out of memory.\n"}},
    {"pinfo allocation", "allocation", {kSetUpPrinted}, 1, 255,
     {"gpusieve(", ") : CUDA Runtime API error 2: out of memory.\n"}},
    {"pinfo copy", "copy", {kSetUpPrinted}, 1, 255,
     {"gpusieve(", ") : CUDA Runtime API error 1: invalid argument.\n"}},
    {"rowinfo allocation", "allocation", {kSetUpPrinted}, 2, 255,
     {"gpusieve(", ") : CUDA Runtime API error 2: out of memory.\n"}},
    {"rowinfo copy", "copy", {kSetUpPrinted}, 2, 255,
     {"gpusieve(", ") : CUDA Runtime API error 1: invalid argument.\n"}},
};

// Errors of the pipelines' calls stay pending; tf reports them after the
// class and the run ends.
const char* const kInvalidArgument = "ERROR: cudaGetLastError() returned 1: invalid argument\n";
const char* const kOutOfResources = "ERROR: cudaGetLastError() returned 701: too many resources requested for launch\n";
const char* const kLaunchFailure = "ERROR: cudaGetLastError() returned 719: unspecified launch failure\n";

const std::vector<fault_row> kHostSievePipeline = {
    {"clearing the result buffer", "copy", {kAfterSelfTest}, 1, 1, {kInvalidArgument}},
    {"candidate copy", "copy", {kAfterSelfTest}, 2, 1, {kInvalidArgument}},
    {"factor kernel launch", "launch", {kAfterSelfTest}, 1, 1, {kOutOfResources}},
    {"stream query", "query", {kAfterSelfTest}, 1, 1, {kLaunchFailure}},
    {"final synchronisation", "synchronisation", {kAfterSelfTest}, 1, 1,
     {"per class final cudaThreadSynchronize failed!\n", kLaunchFailure}},
    {"result copy", "copy", {kAfterSelfTest, kProgress}, 0, 1, {kInvalidArgument}},
};

// Per class: the inverses (first class of an exponent), the offsets, the
// sieve and the factor kernel, each followed by a synchronisation.
const std::vector<fault_row> kDeviceSievePipeline = {
    {"clearing the result buffer", "copy", {kAfterSelfTest}, 1, 1, {kInvalidArgument}},
    {"inverses launch", "launch", {kAfterSelfTest}, 1, 1, {kOutOfResources}},
    {"offsets launch", "launch", {kAfterSelfTest}, 2, 1, {kOutOfResources}},
    {"sieve launch", "launch", {kAfterSelfTest}, 3, 1, {kOutOfResources}},
    {"factor kernel launch", "launch", {kAfterSelfTest}, 4, 1, {kOutOfResources}},
    {"synchronisation after the factor kernel", "synchronisation", {kAfterSelfTest}, 4, 1, {kLaunchFailure}},
    {"result copy", "copy", {kAfterSelfTest, kProgress}, 0, 1, {kInvalidArgument}},
};

// One trace serves every row of a group: start-up and the host-sieve
// pipeline with SieveOnGPU=0, the device-sieve set-up and pipeline with 1.
struct fault_group {
  const char* name;
  const program* prog;
  bool device_sieve;
  std::vector<const std::vector<fault_row>*> rows;
};

// The files a run must leave alone, with the bytes they hold.
struct work_files {
  std::string worktodo, checkpoint, results, checkpoint_name;
};

work_files prepare(const scratch_dir& dir, const program& prog, bool device_sieve) {
  dir.write_file("trifex.ini", std::string("SieveOnGPU=") + (device_sieve ? "1" : "0") +
                                   "\nGridSize=0\nNumStreams=2\nCPUStreams=2\nGPUSieveSize=4\n"
                                   "WorkFileAddDelay=0\nCheckpoints=1\nCheckpointDelay=0\n"
                                   "ProgressHeader=header\nProgressFormat=progress of class %C\n");
  work_files files;
  files.worktodo = "Factor=" + std::to_string(kExponent) + ",50,51\n";
  const std::string text = "M" + std::to_string(kExponent) + " 50 51 " + std::to_string(prog.classes) +
                           " 0.21: " + std::to_string(prog.checkpoint_class) + " 0";
  char hex[16];
  std::snprintf(hex, sizeof hex, " %08X", checkpoint_crc(text));
  files.checkpoint = text + hex;
  files.checkpoint_name = "M" + std::to_string(kExponent) + ".ckp";
  files.results = "M100003 has a factor: 200007 [TF:1:18:trifex 0.21 71bit_mul24]\n";
  dir.write_file("worktodo.txt", files.worktodo);
  dir.write_file(files.checkpoint_name, files.checkpoint);
  dir.write_file("results.txt", files.results);
  return files;
}

process_result run(const scratch_dir& dir, const program& prog, const std::string& fault) {
  return run_process(prog.path, {}, dir.path(), {"TRIFEX_HOST_WORKERS=2", "TRIFEX_HOST_FAULT=" + fault});
}

// The ordinal of the row's call in a trace of the same run; 0 when the trace
// never passes its markers.
long ordinal_in_trace(const std::string& trace, const fault_row& row) {
  const std::string call = std::string("host device call: ") + row.kind + " ";
  std::istringstream lines(trace);
  std::string line;
  std::size_t marker = 0;
  long calls = 0;
  while (std::getline(lines, line)) {
    if (line.rfind(call, 0) == 0) {
      ++calls;
    } else if (line.find(row.markers[marker]) != std::string::npos && ++marker == row.markers.size()) {
      return calls + row.offset;
    }
  }
  return 0;
}

void PrintTo(const fault_group& g, std::ostream* os) { *os << g.name; }

class DeviceFault : public ::testing::TestWithParam<fault_group> {};

TEST_P(DeviceFault, EachCallSiteFailsOnceAndEndsAsItsPathSays) {
  const fault_group& g = GetParam();
  std::string trace;
  {
    scratch_dir dir;
    prepare(dir, *g.prog, g.device_sieve);
    const process_result traced = run(dir, *g.prog, "trace");
    ASSERT_EQ(traced.exit_status, 0) << traced.output;
    trace = traced.output;
  }
  for (const std::vector<fault_row>* rows : g.rows) {
    for (const fault_row& row : *rows) {
      SCOPED_TRACE(row.site);
      const long n = ordinal_in_trace(trace, row);
      ASSERT_GT(n, 0) << "markers not found in the trace:\n" << trace;
      scratch_dir dir;
      const work_files before = prepare(dir, *g.prog, g.device_sieve);
      const process_result r = run(dir, *g.prog, std::string(row.kind) + ":" + std::to_string(n));
      EXPECT_EQ(r.exit_status, row.exit_status) << r.output;
      if (row.markers.front() == kAfterSelfTest) {
        // The failure hit the resumed assignment, not the start-up self-test.
        EXPECT_NE(r.output.find(kAfterSelfTest), std::string::npos) << r.output;
      }
      std::size_t at = 0;
      for (const char* part : row.message) {
        at = r.output.find(part, at);
        ASSERT_NE(at, std::string::npos) << "missing: " << part << "\n---\n" << r.output;
        at += std::string(part).size();
      }
      EXPECT_EQ(dir.read_file("worktodo.txt"), before.worktodo);
      EXPECT_EQ(dir.read_file(before.checkpoint_name), before.checkpoint);
      EXPECT_EQ(dir.read_file("results.txt"), before.results);
      EXPECT_TRUE(no_temporary_files_in(dir.path()));
    }
  }
}

std::vector<fault_group> groups() {
  std::vector<fault_group> out;
  for (const program& p : kPrograms) {
    const bool mc = p.classes != 420;
    out.push_back({mc ? "moreclasses_host_sieve" : "trifex_host_sieve", &p, false, {&kStartUp, &kHostSievePipeline}});
    out.push_back({mc ? "moreclasses_device_sieve" : "trifex_device_sieve", &p, true,
                   {&kDeviceSieveSetUp, &kDeviceSievePipeline}});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(CallSites, DeviceFault, ::testing::ValuesIn(groups()),
                         [](const ::testing::TestParamInfo<fault_group>& info) { return info.param.name; });

}  // namespace
}  // namespace trifex::test
