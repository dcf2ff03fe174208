#include "io/add_file.h"
#include "support/scratch_working_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace trifex {
namespace {

namespace fs = std::filesystem;

// Each test works in a fresh temporary directory.
class AddFile : public test::scratch_working_directory {
 protected:
  // One check at verbosity 2; returns its result, its screen text in *screen.
  int check(std::string* screen, int verbosity = 2) {
    testing::internal::CaptureStdout();
    const int r = process_add_file("worktodo.txt", "worktodo.add", &state_, verbosity);
    *screen = testing::internal::GetCapturedStdout();
    return r;
  }

  int state_ = -1;
};

const char* kChecking = "checking for \"worktodo.add\"... ";

TEST_F(AddFile, MergedAtTheSecondConsecutiveCheckThatFindsIt) {
  write("worktodo.txt", "Factor=100003,60,61\n");
  std::string screen;

  // Start-up check: the file is seen, -1 becomes 0.
  write("worktodo.add", "Factor=100019,60,61\n");
  EXPECT_EQ(check(&screen), 0);
  EXPECT_EQ(state_, 0);
  EXPECT_EQ(screen, std::string(kChecking) + "found!\n  -> will wait until next check of \"worktodo.add\"\n");

  // Gone at the next check: the count starts again.
  fs::rename("worktodo.add", "elsewhere");
  EXPECT_EQ(check(&screen), 0);
  EXPECT_EQ(state_, 0);
  EXPECT_EQ(screen, std::string(kChecking) + "not found\n");

  fs::rename("elsewhere", "worktodo.add");
  EXPECT_EQ(check(&screen), 0);
  EXPECT_EQ(state_, 1);
  EXPECT_EQ(read("worktodo.txt"), "Factor=100003,60,61\n");

  EXPECT_EQ(check(&screen), 0);
  EXPECT_EQ(state_, 0);
  EXPECT_EQ(screen, std::string(kChecking) + "found!\n  -> adding \"worktodo.add\" to \"worktodo.txt\" now\n");
  EXPECT_EQ(read("worktodo.txt"), "Factor=100003,60,61\nFactor=100019,60,61\n");
  EXPECT_FALSE(fs::exists("worktodo.add"));
  EXPECT_FALSE(fs::exists("__worktodo__.tmp"));

  // Quiet below verbosity 2.
  EXPECT_EQ(check(&screen, 1), 0);
  EXPECT_EQ(screen, "");
}

TEST_F(AddFile, BytesAreAppendedUnchangedAndNoLinesAreJoined) {
  struct merge_case {
    const char* name;
    bool workfile_exists;
    std::string before;
    std::string added;
    std::string after;
  };
  const std::string long_line = std::string(3000, 'x') + "\n";
  const std::vector<merge_case> cases = {
      {"missing final newline", true, "Factor=100003,60,61", "Factor=100019,60,61\n",
       "Factor=100003,60,61\nFactor=100019,60,61\n"},
      {"empty assignment file", true, "", "Factor=100019,60,61", "Factor=100019,60,61"},
      {"no assignment file", false, "", "Factor=100019,60,61\n", "Factor=100019,60,61\n"},
      {"empty add-file", true, "Factor=100003,60,61", "", "Factor=100003,60,61"},
      {"large and odd content", true, long_line, long_line + "\r\n\0binary" + long_line,
       long_line + long_line + "\r\n\0binary" + long_line},
  };
  for (const merge_case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("worktodo.txt");
    if (c.workfile_exists) write("worktodo.txt", c.before);
    write("worktodo.add", c.added);
    state_ = 1;
    std::string screen;
    EXPECT_EQ(check(&screen, 0), 0);
    EXPECT_EQ(read("worktodo.txt"), c.after);
    EXPECT_FALSE(fs::exists("worktodo.add"));
  }
}

TEST_F(AddFile, UnwritableAssignmentFileSwitchesTheFeatureOffAndKeepsTheAddFile) {
  // A directory cannot be appended to, not even by root.
  fs::create_directory("worktodo.txt");
  write("worktodo.add", "Factor=100019,60,61\n");
  state_ = 1;
  std::string screen;
  EXPECT_EQ(check(&screen, 0), 3);
  EXPECT_EQ(screen,
            "WARNING: process_add_file() could not open \"worktodo.txt\""
            "         Disabled worktodo.add feature until restart of trifex!\n");
  EXPECT_EQ(read("worktodo.add"), "Factor=100019,60,61\n");
}

TEST_F(AddFile, WriteFailureKeepsBothFiles) {
  write("worktodo.txt", "Factor=100003,60,61\n");
  write("worktodo.add", "Factor=100019,60,61\n");
  fs::create_directory("__worktodo__.tmp");  // the merged file cannot be written
  state_ = 1;
  std::string screen;
  EXPECT_EQ(check(&screen, 0), 8);
  EXPECT_EQ(screen,
            "WARNING: process_add_file() could not write to \"worktodo.txt\""
            "         Disabled worktodo.add feature until restart of trifex!\n");
  EXPECT_EQ(read("worktodo.txt"), "Factor=100003,60,61\n");
  EXPECT_EQ(read("worktodo.add"), "Factor=100019,60,61\n");
}

TEST_F(AddFile, OnlyARegularFileCounts) {
  // A directory (or a FIFO, or a device) of that name is no add-file: it
  // could block the open or never end.
  write("worktodo.txt", "Factor=100003,60,61");
  fs::create_directory("worktodo.add");
  state_ = 1;
  std::string screen;
  EXPECT_EQ(check(&screen), 0);
  EXPECT_EQ(screen, std::string(kChecking) + "not found\n");
  EXPECT_EQ(state_, 0);
  fs::remove("worktodo.add");
  ASSERT_EQ(mkfifo("worktodo.add", 0600), 0);
  EXPECT_EQ(check(&screen), 0);
  EXPECT_EQ(screen, std::string(kChecking) + "not found\n");
  EXPECT_EQ(read("worktodo.txt"), "Factor=100003,60,61");
}

}  // namespace
}  // namespace trifex
