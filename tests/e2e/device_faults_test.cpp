// Every device call site failing once, in real processes of both programs,
// through the host device's fault seam (TRIFEX_HOST_FAULT): start-up, the
// device-sieve set-up, and both class pipelines. Each run must end with the
// message and exit status its failure path has, leaving the assignment file,
// the checkpoint and the results file as they were. Then each kind of call
// failing for good (as a GPU fails after a kernel fault), a launch failing at
// each site of a device-sieve run, and a stop request that meets a failing
// device: each ends the run with the error, never waits or dies of a signal,
// and a rerun without the fault completes the work.
//
// A row names its call site by the call's kind and its place after marker
// lines of the program's own output (found in a trace run of the same
// setting), not by a bare count, so that more or fewer calls elsewhere (in
// the self-test, say) do not move it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>

#include "io/checkpoint.h"
#include "support/live_process.h"
#include "support/text_parts.h"
#include "support/process_runner.h"
#include "support/temporary_files.h"

namespace trifex::test {
namespace {

constexpr uint32_t kExponent = 60000253;  // its factor lies in class 215 (1055 of 4620)

// The sanitizers make the programs twenty to forty times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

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

// The checkpoint of the assignment below after `last_class`, no factor found.
std::string checkpoint_line(const program& prog, int last_class, int bit_min = 50) {
  const std::string text = "M" + std::to_string(kExponent) + " " + std::to_string(bit_min) + " " +
                           std::to_string(bit_min + 1) + " " + std::to_string(prog.classes) + " 0.21: " +
                           std::to_string(last_class) + " 0";
  char hex[16];
  std::snprintf(hex, sizeof hex, " %08X", checkpoint_crc(text));
  return text + hex;
}

// The class of the last progress line in `output`, -1 when there is none.
int last_progress_class(const std::string& output) {
  const std::size_t at = output.rfind(kProgress);
  return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + std::string(kProgress).size());
}

// The assignment from 2^bit_min to 2^(bit_min + 1), resumed late in its
// classes. Few sieve primes on the host: the start-up self-test then takes
// less time in every run.
work_files prepare(const scratch_dir& dir, const program& prog, bool device_sieve, int bit_min = 50) {
  dir.write_file("trifex.ini", std::string("SieveOnGPU=") + (device_sieve ? "1" : "0") +
                                   "\nGridSize=0\nNumStreams=2\nCPUStreams=2\nGPUSieveSize=4\nSievePrimes=2000\n"
                                   "WorkFileAddDelay=0\nCheckpoints=1\nCheckpointDelay=0\n"
                                   "ProgressHeader=header\nProgressFormat=progress of class %C\n");
  work_files files;
  files.worktodo = "Factor=" + std::to_string(kExponent) + "," + std::to_string(bit_min) + "," +
                   std::to_string(bit_min + 1) + "\n";
  files.checkpoint = checkpoint_line(prog, prog.checkpoint_class, bit_min);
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

// The trace of a fault-free run of the group's setting.
std::string trace_of(const program& prog, bool device_sieve, int bit_min = 50) {
  scratch_dir dir;
  prepare(dir, prog, device_sieve, bit_min);
  const process_result traced = run(dir, prog, "trace");
  EXPECT_EQ(traced.exit_status, 0) << traced.output;
  return traced.output;
}

// The parts of `message` appear in `output` in this order.
void expect_in_order(const std::string& output, const std::vector<const char*>& message) {
  std::size_t at = 0;
  for (const char* part : message) {
    at = output.find(part, at);
    ASSERT_NE(at, std::string::npos) << "missing: " << part << "\n---\n" << output;
    at += std::string(part).size();
  }
}

void expect_files_untouched(const scratch_dir& dir, const work_files& before) {
  EXPECT_EQ(dir.read_file("worktodo.txt"), before.worktodo);
  EXPECT_EQ(dir.read_file(before.checkpoint_name), before.checkpoint);
  EXPECT_EQ(dir.read_file("results.txt"), before.results);
  EXPECT_TRUE(no_temporary_files_in(dir.path()));
}

// After a failed run, the same directory without the fault: the assignment
// completes from the checkpoint (whose classes hold no factor).
void expect_rerun_completes(const scratch_dir& dir, const program& prog, const work_files& before, int bit_min = 50) {
  const process_result r = run_process(prog.path, {}, dir.path(), {"TRIFEX_HOST_WORKERS=2"});
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(dir.read_file("worktodo.txt"), "");
  EXPECT_FALSE(dir.exists(before.checkpoint_name));
  const std::string results = dir.read_file("results.txt");
  const std::string result_line = "no factor for M" + std::to_string(kExponent) + " from 2^" +
                                  std::to_string(bit_min) + " to 2^" + std::to_string(bit_min + 1) + " [trifex 0.21 ";
  EXPECT_EQ(results.rfind(before.results + result_line, 0), 0u) << results;
  EXPECT_EQ(std::count(results.begin(), results.end(), '\n'), 2) << results;
}

// Runs the program with the fault until it has printed the last part of
// `message` and ended. A run that waits for a failing device forever never
// prints it: after a minute the process is killed and the run fails (exit
// status -1).
process_result run_to_its_message(const scratch_dir& dir, const program& prog, const std::string& fault,
                                  const std::vector<const char*>& message) {
  live_process p(prog.path, {}, dir.path(), {"TRIFEX_HOST_WORKERS=2", "TRIFEX_HOST_FAULT=" + fault});
  if (!p.wait_for(message.back(), 1, 60000)) {
    ADD_FAILURE() << "no \"" << message.back() << "\" within a minute (waiting on the device?):\n" << p.output();
    return {};
  }
  return p.finish();
}

// Runs check(row, fault, dir, before) for each row of the group, in a fresh
// directory prepared for the group; fault is "<kind>:<N>" with N the ordinal
// of the row's call in a trace of the same setting.
template <typename Check>
void for_each_row(const fault_group& g, const Check& check) {
  const std::string trace = trace_of(*g.prog, g.device_sieve);
  for (const std::vector<fault_row>* rows : g.rows) {
    for (const fault_row& row : *rows) {
      SCOPED_TRACE(row.site);
      const long n = ordinal_in_trace(trace, row);
      ASSERT_GT(n, 0) << "markers not found in the trace:\n" << trace;
      scratch_dir dir;
      const work_files before = prepare(dir, *g.prog, g.device_sieve);
      check(row, std::string(row.kind) + ":" + std::to_string(n), dir, before);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

class DeviceFault : public ::testing::TestWithParam<fault_group> {};

TEST_P(DeviceFault, EachCallSiteFailsOnceAndEndsAsItsPathSays) {
  const fault_group& g = GetParam();
  for_each_row(g, [&g](const fault_row& row, const std::string& fault, const scratch_dir& dir,
                       const work_files& before) {
    const process_result r = run(dir, *g.prog, fault);
    EXPECT_EQ(r.exit_status, row.exit_status) << r.output;
    if (row.markers.front() == kAfterSelfTest) {
      // The failure hit the resumed assignment, not the start-up self-test.
      EXPECT_NE(r.output.find(kAfterSelfTest), std::string::npos) << r.output;
    }
    expect_in_order(r.output, row.message);
    expect_files_untouched(dir, before);
  });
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

// Each kind failing for good ("<kind>:<N>+"), from its first call in the
// resumed class on, or where the kind has no call there, at start-up or in
// the start-up self-test. After a failed synchronisation or stream query
// (a kernel fault) every later call fails too, as on a GPU.
const char* const kSelfTestStarts = "running a simple selftest...";

const std::vector<fault_row> kHostSieveForGood = {
    {"allocations", "allocation", {"Automatic parameters"}, 1, 1,
     {"ERROR: cudaHostAlloc(h_ktab[0]) failed\n  cudaGetLastError() returned 2: out of memory\n"}},
    {"stream creation", "stream", {"Automatic parameters"}, 1, 1,
     {"ERROR: cudaStreamCreate() failed for stream 0\n  cudaGetLastError() returned 1: invalid argument\n"}},
    {"copies", "copy", {kAfterSelfTest}, 1, 1, {kInvalidArgument}},
    {"launches", "launch", {kAfterSelfTest}, 1, 1, {kOutOfResources}},
    {"synchronisations", "synchronisation", {kAfterSelfTest}, 1, 1,
     {"per class final cudaThreadSynchronize failed!\n", kLaunchFailure}},
    {"stream queries", "query", {kAfterSelfTest}, 1, 1, {kLaunchFailure}},
};

const std::vector<fault_row> kDeviceSieveForGood = {
    {"allocations", "allocation", {kSetUpPrinted}, 0, 255,
     {"gpusieve(", ") : CUDA Runtime API error 2: out of memory.\n"}},
    {"stream creation", "stream", {"Automatic parameters"}, 2, 1,
     {"ERROR: cudaStreamCreate() failed for stream 1\n  cudaGetLastError() returned 1: invalid argument\n"}},
    {"copies", "copy", {kAfterSelfTest}, 1, 1, {kInvalidArgument}},
    {"launches", "launch", {kAfterSelfTest}, 1, 1, {kOutOfResources}},
    {"synchronisations", "synchronisation", {kAfterSelfTest}, 1, 1, {kLaunchFailure}},
    // The device-sieve pipeline queries no stream; the self-test's host-sieve
    // kernels do.
    {"stream queries in the self-test", "query", {kSelfTestStarts}, 5, 1, {kLaunchFailure}},
    {"synchronisations in the self-test", "synchronisation", {kSelfTestStarts}, 1, 1, {kLaunchFailure}},
};

class DeviceFaultForGood : public ::testing::TestWithParam<fault_group> {};

TEST_P(DeviceFaultForGood, EndsTheRunWithTheErrorAndARerunCompletes) {
  const fault_group& g = GetParam();
  bool rerun_done = false;
  for_each_row(g, [&g, &rerun_done](const fault_row& row, const std::string& fault, const scratch_dir& dir,
                                    const work_files& before) {
    const process_result r = run_to_its_message(dir, *g.prog, fault + "+", row.message);
    if (r.exit_status < 0) return;  // killed, the failure is reported
    EXPECT_EQ(r.exit_status, row.exit_status) << r.output;
    expect_in_order(r.output, row.message);
    // The failed class did not count: no progress line for it.
    EXPECT_EQ(r.output.find(kProgress, r.output.find(kAfterSelfTest)), std::string::npos) << r.output;
    expect_files_untouched(dir, before);
    // Every row leaves the same bytes behind, so one rerun speaks for all.
    if (!rerun_done) expect_rerun_completes(dir, *g.prog, before);
    rerun_done = true;
  });
}

std::vector<fault_group> groups_for_good() {
  std::vector<fault_group> out;
  for (const program& p : kPrograms) {
    const bool mc = p.classes != 420;
    out.push_back({mc ? "moreclasses_host_sieve" : "trifex_host_sieve", &p, false, {&kHostSieveForGood}});
    out.push_back({mc ? "moreclasses_device_sieve" : "trifex_device_sieve", &p, true, {&kDeviceSieveForGood}});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(EachKind, DeviceFaultForGood, ::testing::ValuesIn(groups_for_good()),
                         [](const ::testing::TestParamInfo<fault_group>& info) { return info.param.name; });

// Launches of a short device-sieve run failing in turn, the start-up
// self-test's included (its host-sieve kernels among them). Each must end the
// run with the launch's error and the fatal status, never with a signal: a
// sieve run over tables that a failed launch never filled divides by zero
// on the host and steps by zero on a GPU.
//
// Every launch after the self-test fails once. The self-test repeats a few
// call sites for each of its rows and kernels; launches with the same calls
// around them (since the launch before, up to the launch after) are the
// same site in the same state and fail alike, so there the first launch of
// each such neighbourhood fails. (All 227 launches of trifex's run cost about
// forty seconds on two cores, for no site more.)
std::vector<long> launches_to_fail(const std::string& trace) {
  const std::string prefix = "host device call: ";
  std::vector<std::string> events;  // call kinds, and the marker after the self-test
  std::vector<std::size_t> launch_at;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) == 0) {
      const std::string kind = line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
      if (kind == "launch") launch_at.push_back(events.size());
      events.push_back(kind);
    } else if (line.find(kAfterSelfTest) != std::string::npos) {
      events.push_back(kAfterSelfTest);
    }
  }
  const auto marker = std::find(events.begin(), events.end(), kAfterSelfTest) - events.begin();
  std::vector<long> chosen;
  std::set<std::vector<std::string>> seen;
  for (std::size_t j = 0; j < launch_at.size(); ++j) {
    const std::size_t from = j == 0 ? 0 : launch_at[j - 1] + 1;
    const std::size_t to = j + 1 < launch_at.size() ? launch_at[j + 1] : events.size();
    std::vector<std::string> neighbourhood(events.begin() + from, events.begin() + to);
    const bool after_selftest = static_cast<long>(launch_at[j]) > marker;
    if (seen.insert(std::move(neighbourhood)).second || after_selftest) chosen.push_back(static_cast<long>(j) + 1);
  }
  return chosen;
}

class LaunchWalk : public ::testing::TestWithParam<program> {};

TEST_P(LaunchWalk, LaunchFailingAtEachSiteEndsTheRunWithItsError) {
  const program& prog = GetParam();
  if (kSanitized && prog.classes != 420) {
    GTEST_SKIP() << "the same call sites as trifex's; with the sanitizers a minute more";
  }
  const std::string trace = trace_of(prog, true);
  const std::vector<long> launches = launches_to_fail(trace);
  ASSERT_GT(launches.size(), 4u) << trace;
  for (const long n : launches) {
    if (HasFailure()) break;
    SCOPED_TRACE("launch " + std::to_string(n));
    scratch_dir dir;
    const work_files before = prepare(dir, prog, true);
    const process_result r = run(dir, prog, "launch:" + std::to_string(n));
    EXPECT_EQ(r.exit_status, 1) << r.output;
    EXPECT_NE(r.output.find(kOutOfResources), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(kProgress, r.output.find(kOutOfResources)), std::string::npos) << r.output;
    // A launch in a later class fails after the classes before it were
    // recorded: the checkpoint then names the last of them.
    const std::string checkpoint = dir.read_file(before.checkpoint_name);
    const int last_class = last_progress_class(r.output);
    EXPECT_EQ(checkpoint, last_class < 0 ? before.checkpoint : checkpoint_line(prog, last_class)) << r.output;
    EXPECT_EQ(dir.read_file("worktodo.txt"), before.worktodo);
    EXPECT_EQ(dir.read_file("results.txt"), before.results);
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, LaunchWalk, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<program>& info) {
                           return info.param.classes == 420 ? "trifex" : "moreclasses";
                         });

// A stop request during a class, and then the device fails for good before
// the class ends: the promise to finish the class cannot be kept, and the
// program says so and ends with the fatal status instead of waiting. The
// device-sieve pipeline tells when a class has begun (at verbosity 3, its
// shared-memory line), so the signal surely comes within the class; with
// 2^63 .. 2^64 (2^58 .. 2^59 in the slower sanitizer build) the fault late in
// the class surely comes after it.
struct interrupted_fault {
  const char* name;
  int signal_number;
  const char* signal_line;
  const char* kind;
  // The fault starts this far into the class's calls of the kind.
  int percent_into_class;
  std::vector<const char*> message;
};

const char* const kCannotFinish = "ERROR: the current class cannot be finished, trifex exits without it.\n";
const char* const kClassBegun = "shared_mem_required = ";

const interrupted_fault kInterruptedFaults[] = {
    {"sigterm_then_synchronisations_fail", SIGTERM, "received signal \"SIGTERM\"\n", "synchronisation", 80,
     {kLaunchFailure, kCannotFinish}},
    {"sigint_then_launches_fail", SIGINT, "received signal \"SIGINT\"\n", "launch", 80,
     {kOutOfResources, kCannotFinish}},
};

// Calls of `kind` before the first line holding `begun` after `from`, and
// between it and the next line holding `to`.
std::pair<long, long> calls_around(const std::string& trace, const std::string& kind, const std::string& from,
                                   const std::string& begun, const std::string& to) {
  const std::string call = "host device call: " + kind + " ";
  std::istringstream lines(trace);
  std::string line;
  long before = 0, between = 0;
  int passed = 0;  // 1 after `from`, 2 after `begun`
  while (std::getline(lines, line)) {
    if (line.rfind(call, 0) == 0) {
      ++(passed == 2 ? between : before);
    } else if (line.find(passed == 0 ? from : passed == 1 ? begun : to) != std::string::npos && ++passed == 3) {
      break;
    }
  }
  return {before, between};
}

class InterruptedFault : public ::testing::TestWithParam<interrupted_fault> {};

TEST_P(InterruptedFault, StopRequestThatCannotBeKeptEndsTheRunWithTheError) {
  const interrupted_fault& f = GetParam();
  const program& prog = kPrograms[0];
  constexpr int kBitMin = kSanitized ? 58 : 63;
  const std::vector<std::string> args = {"-v", "3"};
  std::string trace;
  {
    scratch_dir dir;
    prepare(dir, prog, true, kBitMin);
    const process_result traced =
        run_process(prog.path, args, dir.path(), {"TRIFEX_HOST_WORKERS=2", "TRIFEX_HOST_FAULT=trace"});
    ASSERT_EQ(traced.exit_status, 0) << traced.output;
    trace = traced.output;
  }
  const std::pair<long, long> calls = calls_around(trace, f.kind, kAfterSelfTest, kClassBegun, kProgress);
  ASSERT_GT(calls.second, 0) << trace;
  const long n = calls.first + 1 + calls.second * f.percent_into_class / 100;

  scratch_dir dir;
  const work_files before = prepare(dir, prog, true, kBitMin);
  live_process p(prog.path, args, dir.path(),
                 {"TRIFEX_HOST_WORKERS=2", std::string("TRIFEX_HOST_FAULT=") + f.kind + ":" + std::to_string(n) + "+"});
  ASSERT_TRUE(p.wait_for(kAfterSelfTest)) << p.output();
  ASSERT_TRUE(p.wait_for(kClassBegun, occurrences(p.output(), kClassBegun) + 1)) << p.output();
  p.send(f.signal_number);
  ASSERT_TRUE(p.wait_for(f.message.back(), 1, 60000)) << "no end within a minute:\n" << p.output();
  const process_result r = p.finish();
  EXPECT_EQ(r.exit_status, 1) << r.output;
  std::vector<const char*> expected = {f.signal_line, "trifex will exit once the current class is finished.\n"};
  expected.insert(expected.end(), f.message.begin(), f.message.end());
  expect_in_order(r.output, expected);
  EXPECT_EQ(r.output.find(kProgress, r.output.find(kAfterSelfTest)), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("trifex will exit NOW!"), std::string::npos) << r.output;
  expect_files_untouched(dir, before);
  expect_rerun_completes(dir, prog, before, kBitMin);
}

INSTANTIATE_TEST_SUITE_P(DeviceSievePipeline, InterruptedFault, ::testing::ValuesIn(kInterruptedFaults),
                         [](const ::testing::TestParamInfo<interrupted_fault>& info) { return info.param.name; });

}  // namespace
}  // namespace trifex::test
