#include "io/add_file.h"
#include "support/scratch_working_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);  // no temporary file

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
            "WARNING: process_add_file() could not open \"worktodo.txt\" (Not a regular file)"
            "         Disabled worktodo.add feature until restart of trifex!\n");
  EXPECT_EQ(read("worktodo.add"), "Factor=100019,60,61\n");
}

TEST_F(AddFile, WriteFailureKeepsBothFiles) {
  // No directory for the merged file: it cannot be written, not even by root.
  write("worktodo.add", "Factor=100019,60,61\n");
  state_ = 1;
  std::string screen;
  testing::internal::CaptureStdout();
  EXPECT_EQ(process_add_file("nodir/worktodo.txt", "worktodo.add", &state_, 0), 8);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING: process_add_file() could not write to \"nodir/worktodo.txt\" (No such file or directory)"
            "         Disabled worktodo.add feature until restart of trifex!\n");
  // The add-file is back where it was.
  EXPECT_EQ(read("worktodo.add"), "Factor=100019,60,61\n");
  EXPECT_FALSE(fs::exists(add_file_aside_name("worktodo.add")));
}

TEST_F(AddFile, TheRestOfAnInterruptedMergeGoesFirst) {
  // A crash after the add-file was moved aside: the aside file is found like
  // an add-file, on two checks, and merged before a new add-file.
  write("worktodo.txt", "Factor=100003,60,61\n");
  write("worktodo.add.merging", "// older\n");
  state_ = 0;  // in-run checks
  std::string screen;
  EXPECT_EQ(check(&screen), 0);
  EXPECT_EQ(screen, std::string(kChecking) + "found!\n  -> will wait until next check of \"worktodo.add\"\n");
  write("worktodo.add", "// newer\n");
  EXPECT_EQ(check(&screen), 0);
  EXPECT_EQ(screen, std::string(kChecking) + "found!\n  -> adding \"worktodo.add\" to \"worktodo.txt\" now\n");
  EXPECT_EQ(read("worktodo.txt"), "Factor=100003,60,61\n// older\n// newer\n");
  EXPECT_FALSE(fs::exists("worktodo.add"));
  EXPECT_FALSE(fs::exists("worktodo.add.merging"));

  // Something else at the aside name is no rest of a merge: a link is not
  // followed, and a new add-file is not moved over it: the merge names it.
  write("victim", "// not mine\n");
  fs::create_symlink("victim", "worktodo.add.merging");
  EXPECT_EQ(check(&screen), 0);
  EXPECT_EQ(screen, std::string(kChecking) + "not found\n");
  write("worktodo.add", "// new\n");
  state_ = 1;
  EXPECT_EQ(check(&screen, 0), 6);
  EXPECT_EQ(screen,
            "WARNING: process_add_file() can't use \"worktodo.add.merging\" (a symbolic link is in its place)"
            "         Disabled worktodo.add feature until restart of trifex!\n");
  EXPECT_EQ(read("worktodo.add"), "// new\n");
  EXPECT_EQ(read("victim"), "// not mine\n");
  EXPECT_TRUE(fs::is_symlink("worktodo.add.merging"));
  EXPECT_EQ(read("worktodo.txt"), "Factor=100003,60,61\n// older\n// newer\n");
}

TEST_F(AddFile, ALinkedOrReadOnlyAssignmentFileIsRewrittenInPlace) {
  // A link stays a link and its file gets the lines; the permission bits of
  // the file do not stop the merge (the clear after a stage ignores them as
  // well) and are kept. Neither depends on who runs the test.
  fs::create_directory("disk");
  write("disk/todo.txt", "Factor=100003,60,61\n");
  ::chmod("disk/todo.txt", 0444);
  fs::create_symlink("disk/todo.txt", "worktodo.txt");
  write("worktodo.add", "Factor=100019,60,61\n");
  state_ = 1;
  std::string screen;
  EXPECT_EQ(check(&screen, 0), 0);
  EXPECT_TRUE(fs::is_symlink("worktodo.txt"));
  EXPECT_EQ(read("disk/todo.txt"), "Factor=100003,60,61\nFactor=100019,60,61\n");
  EXPECT_EQ(fs::status("disk/todo.txt").permissions(), fs::perms(0444));
  EXPECT_EQ(std::distance(fs::directory_iterator("disk"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists("worktodo.add"));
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

TEST_F(AddFile, AWriterThatKeepsTheAddFileOpenLosesNoLine) {
  // A feeder holds worktodo.add open across several merges (as a shell loop
  // redirected into it does). Each merge takes the whole lines it gained; a
  // partial last line waits; the file goes only once it is closed. A new
  // add-file made meanwhile waits for it. Every step is on disk, so each
  // check could be the first of a restarted program.
  write("worktodo.txt", "Factor=100003,60,61\n");
  const int writer = ::open("worktodo.add", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(writer, 0);
  auto feed = [writer](const std::string& text) {
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  auto merge = [this] {
    state_ = 1;
    std::string screen;
    EXPECT_EQ(check(&screen, 0), 0);
    EXPECT_EQ(screen, "");
  };
  const std::string aside = add_file_aside_name("worktodo.add");
  const std::string record = add_file_record_name("worktodo.add");

  feed("// a\n// b");
  merge();
  EXPECT_EQ(read("worktodo.txt"), "Factor=100003,60,61\n// a\n");
  EXPECT_FALSE(fs::exists("worktodo.add"));
  EXPECT_TRUE(fs::exists(aside));
  EXPECT_TRUE(fs::exists(record));

  feed("\n// c\n");
  write("worktodo.add", "// new\n");
  merge();
  EXPECT_EQ(read("worktodo.txt"), "Factor=100003,60,61\n// a\n// b\n// c\n");
  EXPECT_EQ(read("worktodo.add"), "// new\n");

  // Nothing gained: nothing merged twice.
  merge();
  EXPECT_EQ(read("worktodo.txt"), "Factor=100003,60,61\n// a\n// b\n// c\n");

  feed("// d");
  ASSERT_EQ(::close(writer), 0);
  merge();
  EXPECT_EQ(read("worktodo.txt"), "Factor=100003,60,61\n// a\n// b\n// c\n// d\n// new\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"worktodo.txt"}));
}

TEST_F(AddFile, TheMergedLengthCountsOnlyForItsOwnAsideFile) {
  // A record naming another file (left by hand, or by an old inode) must
  // not make the merge skip lines; one that is longer than the file (its
  // merge was finished and the file emptied before a crash) merges nothing
  // twice.
  struct record_case {
    const char* name;
    std::string aside;
    bool record_matches;
    std::string merged_length;
    std::string merged;
  };
  const std::vector<record_case> cases = {
      {"another file's record", "// x\n// y\n", false, "5", "// x\n// y\n"},
      {"its own record", "// x\n// y\n", true, "5", "// y\n"},
      {"emptied after its merge", "", true, "10", ""},
  };
  for (const record_case& c : cases) {
    SCOPED_TRACE(c.name);
    write("worktodo.txt", "Factor=100003,60,61\n");
    write(add_file_aside_name("worktodo.add"), c.aside);
    struct stat state;
    ASSERT_EQ(::stat(add_file_aside_name("worktodo.add").c_str(), &state), 0);
    const unsigned long long inode = state.st_ino + (c.record_matches ? 0 : 1);
    write(add_file_record_name("worktodo.add"), std::to_string(state.st_dev) + " " + std::to_string(inode) + " " +
                                                    c.merged_length + " 0 0\n");
    state_ = 1;
    std::string screen;
    EXPECT_EQ(check(&screen, 0), 0);
    EXPECT_EQ(read("worktodo.txt"), "Factor=100003,60,61\n" + c.merged);
    EXPECT_EQ(names(), (std::vector<std::string>{"worktodo.txt"}));
  }
}

TEST_F(AddFile, WithoutALeaseTheFileGoesOnlyOnceItStoppedGrowing) {
  // A user who does not own the aside file (and is not root) cannot take a
  // lease on it: then only a file that kept its size for the whole quiet
  // time is taken for closed. A child of another uid does the merges.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a merge as another user";
  constexpr uid_t kOther = 54321;
  ASSERT_EQ(::chown(".", kOther, kOther), 0);
  write("worktodo.txt", "Factor=100003,60,61\n");
  ASSERT_EQ(::chown("worktodo.txt", kOther, kOther), 0);
  write(add_file_aside_name("worktodo.add"), "// a\n// b");  // root's, as a root feeder made it
  struct merge_step {
    int quiet_seconds;
    std::string feed;    // appended before the merge
    std::string merged;  // worktodo.txt after it
    bool aside_left;
  };
  const std::vector<merge_step> steps = {
      {3600, "", "Factor=100003,60,61\n// a\n", true},      // just seen: a writer may still be there
      {0, "\n// c\n", "Factor=100003,60,61\n// a\n// b\n// c\n", true},  // it grew since
      {0, "", "Factor=100003,60,61\n// a\n// b\n// c\n", false},     // it did not: all of it, then gone
  };
  for (const merge_step& step : steps) {
    SCOPED_TRACE(step.merged);
    if (!step.feed.empty()) {
      std::ofstream(add_file_aside_name("worktodo.add"), std::ios::binary | std::ios::app) << step.feed;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(2);
      int state = 1;
      const int r = process_add_file("worktodo.txt", "worktodo.add", &state, 0, step.quiet_seconds);
      ::_exit(r == kAddFileOk ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read("worktodo.txt"), step.merged);
    EXPECT_EQ(fs::exists(add_file_aside_name("worktodo.add")), step.aside_left);
  }
}

}  // namespace
}  // namespace trifex
