// What the program makes of something else than a plain file at the names it
// reads, or appends to: a FIFO, a directory, a dangling link, a link to a
// regular file, a read-only file. Nothing may block (each run has a time
// limit, so a hang fails the cell instead of the suite), a place that cannot
// be read counts as a missing file, and a results file that cannot take the
// lines is reported as unsaved results with exit status 2.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "io/checkpoint.h"
#include "support/process_runner.h"
#include "support/run_settings.h"

namespace trifex::test {
namespace {

// Add-file checks at start-up and after the first class; the merge would
// come 30 s later, after the end of the run.
const std::string kIni =
    "SieveOnGPU=0\nGridSize=0\nWorkFileAddDelay=30\nCheckpoints=1\nCheckpointDelay=30\nStopAfterFactor=1\n";
// One stage with the factor 4343418314671 (k = 36195, class 75 of 420).
const std::string kWork = "Factor=60000253,33,34\n";
const std::string kFactorLine = "M60000253 has a factor: 4343418314671 [TF:33:34:trifex 0.21 75bit_mul32]\n";
const std::string kResultLine = "found 1 factor for M60000253 from 2^33 to 2^34 [trifex 0.21 75bit_mul32]\n";
const std::string kCheckpoint = "M60000253.ckp";

enum class kind { fifo, directory, dangling_link, link_to_file, read_only };

const char* kind_name(kind k) {
  switch (k) {
    case kind::fifo: return "fifo";
    case kind::directory: return "directory";
    case kind::dangling_link: return "dangling_link";
    case kind::link_to_file: return "link_to_file";
    case kind::read_only: return "read_only";
  }
  return "?";
}

// What a regular file of that name would hold.
std::string usual_content(const std::string& name) {
  if (name == "results.txt") return "earlier line\n";
  if (name == "trifex.ini") return kIni;
  if (name == "worktodo.txt") return kWork;
  if (name == "worktodo.add") return "Factor=100019,1,9\n";
  // Class 100 is done, with the factor of class 75.
  return checkpoint_line(60000253, 33, 34, 100, 1);
}

bool is_kind(const std::string& path, mode_t type) {
  struct stat state;
  return lstat(path.c_str(), &state) == 0 && (state.st_mode & S_IFMT) == type;
}

struct cell {
  const char* file;
  kind place;
  int status;
  std::vector<std::string> shown;      // texts the output must hold
  std::vector<std::string> not_shown;  // and must not
  std::function<void(const scratch_dir&)> check = {};  // what the files hold afterwards
};

void PrintTo(const cell& c, std::ostream* os) { *os << c.file << " as " << kind_name(c.place); }

std::string cell_name(const ::testing::TestParamInfo<cell>& info) {
  std::string name = std::string(info.param.file) + "_" + kind_name(info.param.place);
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

const std::string kUnsaved = "ERROR: results of this stage could not be saved in \"results.txt\"";
const std::string kIniMissing = "WARNING: Cannot read SieveOnGPU from trifex.ini, enabled by default\n";
const std::string kIniRead = "  WorkFileAddDelay          30s\n";  // the default is 600 s
const std::string kNoDevice = "cudaSetDevice(9) failed\n";
const std::string kNoWorkfile = "ERROR: get_next_assignment(): can't open \"worktodo.txt\"\n";
const std::string kResumed = "found a valid checkpoint file!";

std::string not_saved(const std::string& reason) {
  return "WARNING: can't open \"results.txt\" for appending (" + reason + "), this result is not saved!\n";
}

void work_kept(const scratch_dir& dir) { EXPECT_EQ(dir.read_file("worktodo.txt"), kWork); }
void whole_stage_saved(const scratch_dir& dir) { EXPECT_EQ(dir.read_file("results.txt"), kFactorLine + kResultLine); }
void nothing_saved(const scratch_dir& dir) { EXPECT_FALSE(dir.exists("results.txt")); }

const std::vector<cell> kCells = {
    // results.txt is appended to: only a regular file (also through a link)
    // takes the lines.
    {"results.txt", kind::fifo, 2, {not_saved("Not a regular file"), kUnsaved}, {},
     [](const scratch_dir& dir) {
       work_kept(dir);
       EXPECT_TRUE(is_kind(dir.path() + "/results.txt", S_IFIFO));
     }},
    {"results.txt", kind::directory, 2, {not_saved("Is a directory"), kUnsaved}, {}, work_kept},
    {"results.txt", kind::dangling_link, 0, {}, {kUnsaved},
     [](const scratch_dir& dir) {
       EXPECT_TRUE(is_kind(dir.path() + "/results.txt", S_IFLNK));
       EXPECT_EQ(dir.read_file("missing-results.txt"), kFactorLine + kResultLine);
       EXPECT_EQ(dir.read_file("worktodo.txt"), "");
     }},
    {"results.txt", kind::link_to_file, 0, {}, {kUnsaved},
     [](const scratch_dir& dir) {
       EXPECT_TRUE(is_kind(dir.path() + "/results.txt", S_IFLNK));
       EXPECT_EQ(dir.read_file("target-results.txt"), "earlier line\n" + kFactorLine + kResultLine);
     }},
    {"results.txt", kind::read_only, 2, {not_saved("Permission denied"), kUnsaved}, {},
     [](const scratch_dir& dir) {
       work_kept(dir);
       EXPECT_EQ(dir.read_file("results.txt"), "earlier line\n");
     }},

    // trifex.ini is read: what cannot be read counts as missing, and every
    // key takes its default. The run asks for a device that does not exist,
    // so that it ends right after the settings are read and listed: what the
    // program does with them is no matter of the file's kind.
    {"trifex.ini", kind::fifo, 1, {kIniMissing, kNoDevice}, {kIniRead}},
    {"trifex.ini", kind::directory, 1, {kIniMissing, kNoDevice}, {kIniRead}},
    {"trifex.ini", kind::dangling_link, 1, {kIniMissing, kNoDevice}, {kIniRead}},
    {"trifex.ini", kind::link_to_file, 1, {kIniRead, kNoDevice}, {kIniMissing}},
    {"trifex.ini", kind::read_only, 1, {kIniRead, kNoDevice}, {kIniMissing}},

    // worktodo.txt is read for the assignment (what its rewrite does to a
    // link or a read-only file is not looked at here).
    {"worktodo.txt", kind::fifo, 0, {kNoWorkfile}, {},
     [](const scratch_dir& dir) {
       nothing_saved(dir);
       EXPECT_TRUE(is_kind(dir.path() + "/worktodo.txt", S_IFIFO));
     }},
    {"worktodo.txt", kind::directory, 0, {kNoWorkfile}, {}, nothing_saved},
    {"worktodo.txt", kind::dangling_link, 0, {kNoWorkfile}, {},
     [](const scratch_dir& dir) {
       nothing_saved(dir);
       EXPECT_FALSE(dir.exists("missing-worktodo.txt"));
     }},
    {"worktodo.txt", kind::link_to_file, 0, {}, {kNoWorkfile}, whole_stage_saved},
    {"worktodo.txt", kind::read_only, 0, {}, {kNoWorkfile}, whole_stage_saved},

    // worktodo.add is looked for at start-up and after the first class.
    {"worktodo.add", kind::fifo, 0, {"checking for \"worktodo.add\"... not found\n"}, {"found!"}, whole_stage_saved},
    {"worktodo.add", kind::directory, 0, {"checking for \"worktodo.add\"... not found\n"}, {"found!"},
     whole_stage_saved},
    {"worktodo.add", kind::dangling_link, 0, {"checking for \"worktodo.add\"... not found\n"}, {"found!"},
     whole_stage_saved},
    {"worktodo.add", kind::link_to_file, 0, {"checking for \"worktodo.add\"... found!\n"}, {}, whole_stage_saved},
    {"worktodo.add", kind::read_only, 0, {"checking for \"worktodo.add\"... found!\n"}, {}, whole_stage_saved},

    // The checkpoint is read at the start of the stage: what cannot be read
    // is no checkpoint, and the stage starts from its first class.
    {"M60000253.ckp", kind::fifo, 0, {}, {kResumed}, whole_stage_saved},
    {"M60000253.ckp", kind::directory, 0, {}, {kResumed}, whole_stage_saved},
    {"M60000253.ckp", kind::dangling_link, 0, {}, {kResumed}, whole_stage_saved},
    {"M60000253.ckp", kind::link_to_file, 0, {kResumed}, {},
     [](const scratch_dir& dir) { EXPECT_EQ(dir.read_file("results.txt"), kResultLine); }},
    {"M60000253.ckp", kind::read_only, 0, {kResumed}, {},
     [](const scratch_dir& dir) { EXPECT_EQ(dir.read_file("results.txt"), kResultLine); }},
};

class FileKinds : public ::testing::TestWithParam<cell> {};

TEST_P(FileKinds, NothingBlocksAndEachPlaceIsTakenForWhatItIs) {
  const cell& c = GetParam();
  const std::string name = c.file;
  scratch_dir dir;
  if (name != "trifex.ini") dir.write_file("trifex.ini", kIni);
  if (name != "worktodo.txt") dir.write_file("worktodo.txt", kWork);
  const std::string path = dir.path() + "/" + name;
  switch (c.place) {
    case kind::fifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
      break;
    case kind::directory:
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      break;
    case kind::dangling_link:
      ASSERT_EQ(symlink(("missing-" + name).c_str(), path.c_str()), 0);
      break;
    case kind::link_to_file:
      dir.write_file("target-" + name, usual_content(name));
      ASSERT_EQ(symlink(("target-" + name).c_str(), path.c_str()), 0);
      break;
    case kind::read_only:
      dir.write_file(name, usual_content(name));
      ASSERT_EQ(chmod(path.c_str(), 0444), 0);
      // Only the results file is written to; for the others the cell holds
      // for every user.
      if (name == "results.txt" && access(path.c_str(), W_OK) == 0) {
        GTEST_SKIP() << "this user may write to read-only files (root?), so the cell cannot be tried";
      }
      break;
  }

  // 124 or 137 when the time limit ends a blocked run.
  std::vector<std::string> args = {"-k", "5", "60", TRIFEX_BIN, "-v", "2"};
  if (name == "trifex.ini") args.insert(args.end(), {"-d", "9"});
  const process_result r = run_process("/usr/bin/timeout", args, dir.path(), kEnv);
  EXPECT_EQ(r.exit_status, c.status) << r.output;
  for (const std::string& text : c.shown) {
    EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  }
  for (const std::string& text : c.not_shown) {
    EXPECT_EQ(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  }
  if (c.check) c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(EveryFileEveryKind, FileKinds, ::testing::ValuesIn(kCells), cell_name);

}  // namespace
}  // namespace trifex::test
