/*
 * Checks reading, clearing and rewriting of the assignment file from the outside: return code,
 * captured screen output, exact file bytes and the names left in the directory. The table-driven
 * tests write a small work file, call the function under test and compare the result with the row.
 * Fetching must leave the file untouched, while clearing and modifying must either produce the
 * complete new content or keep the old one. The remaining tests provoke failures through lowered
 * process limits, permissions, planted names and symbolic links. File names are relative, so the
 * tests depend on the fixture's scratch directory being the current one.
 */
#include "io/worktodo.h"
#include "support/scratch_working_directory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
class Worktodo : public test::scratch_working_directory {};

// One work file and what a fetch must make of it. The exponent and bit bounds are compared only
// when the result is WORKTODO_OK, so rows without an assignment carry zeros there.
struct fetch_case {
  std::string file;
  int result;
  uint32_t exponent;
  int bit_min;
  int bit_max;
  std::string output;  // at verbosity 1
};

TEST_F(Worktodo, GetNextAssignmentSkipsAndReportsUnusableLines) {
  const std::string warn = "WARNING: ignoring line ";
  // The third row walks through the ways a line is rejected before the fetch reaches a usable one:
  // a wrong start, a missing field, a bit_max of 300, and a line of 120 characters. Its last line
  // has no newline and must still be accepted. Blank and comment lines, as in the second row, are
  // passed over without a warning.
  const std::vector<fetch_case> cases = {
      {"", WORKTODO_NO_ASSIGNMENT, 0, 0, 0, ""},
      {"\n// comment\n  \nFactor=100003,60,61\n", WORKTODO_OK, 100003, 60, 61, ""},
      {"Test=1\nFactor=100003,60\nFactor=100003,60,300\nFactor=100003,60,61 " + std::string(100, 'x') +
           "\nFactor=100019,60,61",
       WORKTODO_OK, 100019, 60, 61,
       warn + "1 in \"worktodo.txt\"! Reason: doesn't begin with Factor=\n" + warn +
           "2 in \"worktodo.txt\"! Reason: invalid format\n" + warn +
           "3 in \"worktodo.txt\"! Reason: invalid data\n" + warn +
           "4 in \"worktodo.txt\"! Reason: line is too long\n"},
      // A line that parses but cannot be run is invalid data, after the
      // check's own warning.
      {"Factor=100001,60,61\nFactor=100003,60,96\n", WORKTODO_NO_ASSIGNMENT, 0, 0, 0,
       "WARNING: exponent is not prime!\n         Ignoring TF M100001 from 2^60 to 2^61!\n" + warn +
           "1 in \"worktodo.txt\"! Reason: invalid data\n"
           "WARNING: bit_max > 95 is not supported!\n         Ignoring TF M100003 from 2^60 to 2^96!\n" +
           warn + "2 in \"worktodo.txt\"! Reason: invalid data\n"},
  };
  for (const fetch_case& c : cases) {
    SCOPED_TRACE(c.file);
    write("worktodo.txt", c.file);
    uint32_t exponent = 0;
    int bit_min = 0;
    int bit_max = 0;
    // Capturing has to start right before the call and be ended by GetCapturedStdout(), since
    // gtest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    const int r = get_next_assignment("worktodo.txt", &exponent, &bit_min, &bit_max, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(r, c.result);
    if (r == WORKTODO_OK) {
      EXPECT_EQ(exponent, c.exponent);
      EXPECT_EQ(bit_min, c.bit_min);
      EXPECT_EQ(bit_max, c.bit_max);
    }
    // Fetching only reads: the assignment and the rejected lines stay in the file until a separate
    // clear.
    EXPECT_EQ(read("worktodo.txt"), c.file);
  }
}

TEST_F(Worktodo, MissingOrIrregularFileAndVerbosityZero) {
  uint32_t e = 0;
  int lo = 0, hi = 0;
  testing::internal::CaptureStdout();
  // The scratch directory is still empty here, so the name does not exist.
  EXPECT_EQ(get_next_assignment("worktodo.txt", &e, &lo, &hi, 1), WORKTODO_CANT_OPEN);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open workfile worktodo.txt\n");
  write("worktodo.txt", "junk\nFactor=100003,60,61\n");
  testing::internal::CaptureStdout();
  // Verbosity 0 silences the warning about the junk line but does not change which assignment is
  // found.
  EXPECT_EQ(get_next_assignment("worktodo.txt", &e, &lo, &hi, 0), WORKTODO_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Something else than a regular file of that name is no assignment file.
  fs::remove("worktodo.txt");
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain blocking open
  // would hang here instead of returning an error.
  ASSERT_EQ(mkfifo("worktodo.txt", 0600), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(get_next_assignment("worktodo.txt", &e, &lo, &hi, 1), WORKTODO_CANT_OPEN);
  EXPECT_EQ(clear_assignment("worktodo.txt", 100003, 60, 61, 0), CLEAR_CANT_OPEN);
  // The single message comes from the fetch; clear_assignment reports through its return code and
  // prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open workfile worktodo.txt\n");
}

// One rewrite request with the file before and after. A new_bit_min of 0 removes the assignment, a
// value inside the range raises its lower bound, and one equal to bit_max removes it as well,
// because nothing is left to do: 60 to 70 with a new level of 70 is a clear.
struct rewrite_case {
  const char* name;
  std::string before;
  uint32_t exponent;
  int bit_min;
  int bit_max;
  int new_bit_min;
  int result;
  std::string after;  // the file afterwards, byte for byte
};

TEST_F(Worktodo, ClearAndModify) {
  const std::string long_line = "// " + std::string(5000, 'L') + "\n";
  // Longer than the reader holds in memory: streamed through.
  const std::string huge_line = "// " + std::string(200000, 'H') + "\n";
  // Clearing also removes the lines above that belong to the assignment. After an earlier
  // assignment, everything in between goes, even a bad line. Above the first assignment, removal
  // starts after the first blank line, so "// header" and that blank line stay while "// a", the
  // second blank line and "// b" go. Without a blank line nothing above is removed. Modifying
  // keeps the neighbours but writes the fields anew: "factor= N/A,M100003 , 60 ,70" becomes
  // "Factor=N/A,100003,65,70", with the trailing text and carriage return kept.
  const std::vector<rewrite_case> cases = {
      {"clear the only line", "Factor=100003,60,61\n", 100003, 60, 61, 0, CLEAR_OK, ""},
      {"clear a last line without newline", "Factor=100019,1,2\nFactor=100003,60,61", 100003, 60, 61, 0,
       CLEAR_OK, "Factor=100019,1,2\n"},
      {"comments above go back to the previous assignment",
       "Factor=100019,1,2\n// about the next\n\n// more\nbad line\nFactor=100003,60,61 // done\n// after\n",
       100003, 60, 61, 0, CLEAR_OK, "Factor=100019,1,2\n// after\n"},
      {"above the first assignment back to the first blank line",
       "// header\n\n// a\n\n// b\nFactor=100003,60,61\nFactor=100019,1,2\n", 100003, 60, 61, 0, CLEAR_OK,
       "// header\n\nFactor=100019,1,2\n"},
      {"no blank line above the first assignment: the comments stay", "// header\n// b\nFactor=100003,60,61\n",
       100003, 60, 61, 0, CLEAR_OK, "// header\n// b\n"},
      {"a blank line right above", "// header\n\nFactor=100003,60,61\n", 100003, 60, 61, 0, CLEAR_OK,
       "// header\n\n"},
      {"only the first of two identical lines",
       "Factor=100003,60,61\nFactor=100003,60,61\n", 100003, 60, 61, 0, CLEAR_OK, "Factor=100003,60,61\n"},
      {"the match ignores key and case", "// c\nfactor=KEY,M100003,60,61 x\n", 100003, 60, 61, 0, CLEAR_OK,
       "// c\n"},
      {"long lines survive a clear", long_line + "Factor=100019,1,2\n" + long_line + "Factor=100003,60,61\n" +
                                         long_line,
       100003, 60, 61, 0, CLEAR_OK, long_line + "Factor=100019,1,2\n" + long_line},
      {"modify keeps key, trailing text and comments above",
       "Factor=100019,1,2\n// note\nfactor= N/A,M100003 , 60 ,70  // a, b\r\nFactor=100003,60,70\n", 100003,
       60, 70, 65, CLEAR_OK,
       "Factor=100019,1,2\n// note\nFactor=N/A,100003,65,70  // a, b\r\nFactor=100003,60,70\n"},
      {"modify without key", long_line + "Factor=100003,60,70\n" + long_line, 100003, 60, 70, 61, CLEAR_OK,
       long_line + "Factor=100003,61,70\n" + long_line},
      {"huge lines survive a clear, and go with the comment block",
       huge_line + "Factor=100019,1,2\n" + huge_line + "Factor=100003,60,61\n" + huge_line, 100003, 60, 61, 0,
       CLEAR_OK, huge_line + "Factor=100019,1,2\n" + huge_line},
      {"huge lines survive a modify", huge_line + "Factor=100003,60,70\n" + huge_line, 100003, 60, 70, 61,
       CLEAR_OK, huge_line + "Factor=100003,61,70\n" + huge_line},
      {"modify a last line without newline", "Factor=100003,60,70", 100003, 60, 70, 69, CLEAR_OK,
       "Factor=100003,69,70"},
      {"a new level at an end clears", "// c\n\nFactor=100003,60,70\n", 100003, 60, 70, 70, CLEAR_OK,
       "// c\n\n"},
      {"not found", "Factor=100003,60,62\n// x\n", 100003, 60, 61, 0, CLEAR_NOT_FOUND,
       "Factor=100003,60,62\n// x\n"},
      {"not found (modify)", "Factor=100003,60,62\n", 100003, 60, 61, 60, CLEAR_NOT_FOUND,
       "Factor=100003,60,62\n"},
      {"a too long line never matches", "Factor=100003,60,61 " + std::string(100, 'x') + "\n", 100003, 60, 61,
       0, CLEAR_NOT_FOUND, "Factor=100003,60,61 " + std::string(100, 'x') + "\n"},
  };
  for (const rewrite_case& c : cases) {
    SCOPED_TRACE(c.name);
    write("worktodo.txt", c.before);
    EXPECT_EQ(clear_assignment("worktodo.txt", c.exponent, c.bit_min, c.bit_max, c.new_bit_min), c.result);
    EXPECT_EQ(read("worktodo.txt"), c.after);
    // No temporary file may remain, whether the assignment was replaced, removed or not found.
    EXPECT_EQ(names(), std::vector<std::string>{"worktodo.txt"});
  }
}

// Lowers a resource limit of the test process for its lifetime.
class limit_guard {
 public:
  limit_guard(int resource, rlim_t soft) : resource_(resource) {
    ::getrlimit(resource_, &saved_);
    rlimit lowered = saved_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    lowered.rlim_cur = soft;
    ::setrlimit(resource_, &lowered);
  }
  ~limit_guard() { ::setrlimit(resource_, &saved_); }
  // A copy would restore the limit when it is destroyed, while the original guard is still meant
  // to hold it down.
  limit_guard(const limit_guard&) = delete;
  limit_guard& operator=(const limit_guard&) = delete;

 private:
  int resource_;
  rlimit saved_{};
};

TEST_F(Worktodo, FailuresLeaveTheFileAsItWas) {
  const std::string content = "// keep\nFactor=100003,60,61\n";
  EXPECT_EQ(clear_assignment("worktodo.txt", 100003, 60, 61, 0), CLEAR_CANT_OPEN);

  // Limits that stop the temporary file whoever runs the test: no
  // descriptor left for it, or a file size limit below the content (a full
  // disk fails the same way). Each failure tells its reason.
  write("worktodo.txt", content);
  int reason = 0;
  {
    // dup() returns the lowest free descriptor, and closing it at once makes that number available
    // again.
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    // RLIMIT_NOFILE is one above the highest descriptor allowed. If the lowest free one is 3, the
    // limit becomes 4: the work file gets 3, and opening the temporary file then fails with
    // EMFILE.
    limit_guard no_second_file(RLIMIT_NOFILE, static_cast<rlim_t>(lowest_free) + 1);
    EXPECT_EQ(clear_assignment("worktodo.txt", 100003, 60, 61, 0, &reason), CLEAR_CANT_OPEN_TEMP);
  }
  EXPECT_EQ(reason, EMFILE);
  {
    // The signal would end the process; the write is to fail instead.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    // The content is 28 bytes and its first line alone is 8, so a limit of 4 bytes stops the copy
    // early. With SIGXFSZ ignored, the write returns EFBIG.
    limit_guard small_files(RLIMIT_FSIZE, 4);
    // The file fails before the matching line is reached: a full disk, not
    // a missing assignment.
    EXPECT_EQ(clear_assignment("worktodo.txt", 100003, 60, 61, 0, &reason), CLEAR_CANT_OPEN_TEMP);
    ::sigaction(SIGXFSZ, &previous, nullptr);
  }
  EXPECT_EQ(reason, EFBIG);
  EXPECT_EQ(read("worktodo.txt"), content);

  // The temporary file cannot replace a directory.
  fs::create_directory("dir.txt");
  write("dir.txt/x", "");
  EXPECT_EQ(clear_assignment("dir.txt", 100003, 60, 61, 0), CLEAR_CANT_OPEN);
  EXPECT_TRUE(fs::exists("dir.txt/x"));

  if (geteuid() != 0) {
    // Write permission matters only to other users than root.
    fs::permissions(directory_, fs::perms::owner_read | fs::perms::owner_exec);
    // The work file can still be read, but creating a temporary file beside it needs write
    // permission on the directory.
    EXPECT_EQ(clear_assignment("worktodo.txt", 100003, 60, 61, 0, &reason), CLEAR_CANT_OPEN_TEMP);
    EXPECT_EQ(reason, EACCES);
    // Write permission must come back before entries in the directory can be created or removed
    // again.
    fs::permissions(directory_, fs::perms::owner_all);
    EXPECT_EQ(read("worktodo.txt"), content);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"dir.txt", "worktodo.txt"}));
}

TEST_F(Worktodo, ARewriteNeverWritesThroughALinkItDidNotFindAtTheFileItself) {
  // Links planted at the old fixed temporary name, or a directory there,
  // are left alone; the rewrite takes a name of its own.
  write("results.txt", "a result\n");
  // Writing through this link would overwrite results.txt, which is why its content is compared
  // after the rewrite.
  fs::create_symlink("results.txt", WORKTODO_TEMP_NAME);
  write("worktodo.txt", "Factor=100003,60,61\nFactor=100019,1,2\n");
  EXPECT_EQ(clear_assignment("worktodo.txt", 100003, 60, 61, 0), CLEAR_OK);
  EXPECT_EQ(read("worktodo.txt"), "Factor=100019,1,2\n");
  EXPECT_EQ(read("results.txt"), "a result\n");
  EXPECT_TRUE(fs::is_symlink(WORKTODO_TEMP_NAME));
  fs::remove(WORKTODO_TEMP_NAME);
  fs::create_directory(WORKTODO_TEMP_NAME);
  // Clears the assignment the first rewrite left, this time with a directory occupying the name.
  // The emptied work file must remain as a file.
  EXPECT_EQ(clear_assignment("worktodo.txt", 100019, 1, 2, 0), CLEAR_OK);
  EXPECT_EQ(read("worktodo.txt"), "");
  EXPECT_EQ(names(), (std::vector<std::string>{WORKTODO_TEMP_NAME, "results.txt", "worktodo.txt"}));
}

TEST_F(Worktodo, ALinkedFileIsRewrittenWhereItLives) {
  // Users keep work files on another disk: the link stays, its file (at the
  // end of a chain of links, relative or absolute) gets the new content, and
  // the temporary file was made beside it.
  fs::create_directory("disk");
  fs::create_directory("disk/sub");
  struct link_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, points to
  };
  const std::vector<link_case> cases = {
      {"one relative link", {{"worktodo.txt", "disk/sub/todo.txt"}}},
      {"a chain", {{"worktodo.txt", "disk/hop"}, {"disk/hop", "sub/todo.txt"}}},
      {"an absolute link", {{"worktodo.txt", (directory_ / "disk/sub/todo.txt").string()}}},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, to] : c.links) {
      fs::remove(name);
      // The target need not exist yet, so the first link of a chain can be made before the second.
      fs::create_symlink(to, name);
    }
    write("disk/sub/todo.txt", "Factor=100003,60,70\n");
    EXPECT_EQ(clear_assignment("worktodo.txt", 100003, 60, 70, 65), CLEAR_OK);
    // Renaming the new file over the link itself would have turned worktodo.txt into a regular
    // file.
    EXPECT_TRUE(fs::is_symlink("worktodo.txt"));
    EXPECT_EQ(read("disk/sub/todo.txt"), "Factor=100003,65,70\n");
    // Looks for the bounds the modify has just written, 65 to 70, so it also proves that the
    // second call reads through the link.
    EXPECT_EQ(clear_assignment("worktodo.txt", 100003, 65, 70, 0), CLEAR_OK);
    EXPECT_EQ(read("disk/sub/todo.txt"), "");
    EXPECT_EQ(names("disk/sub"), std::vector<std::string>{"todo.txt"});
    // Removes the links themselves, not the file they lead to, which frees the names for the next
    // row and for the dangling link below.
    for (const auto& link : c.links) fs::remove(link.first);
  }
  // A dangling link is a missing file.
  fs::create_symlink("disk/none.txt", "worktodo.txt");
  EXPECT_EQ(clear_assignment("worktodo.txt", 100003, 60, 61, 0), CLEAR_CANT_OPEN);
}

TEST_F(Worktodo, ErrorMessages) {
  testing::internal::CaptureStdout();
  // Plain numbers pin the values of the result codes as well as the texts; 9 belongs to neither
  // function and takes the unknown-error branch.
  for (int r : {1, 2, 9}) print_get_next_assignment_error(r, "worktodo.txt");
  for (int r : {3, 4, 5, 6, 9}) print_clear_assignment_error(r, "worktodo.txt");
  // The optional last argument is an errno value, whose system text is appended in parentheses.
  // Code 4 names the temporary file, not the work file passed in.
  print_clear_assignment_error(4, "worktodo.txt", ENOSPC);
  print_clear_assignment_error(6, "worktodo.txt", EROFS);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: get_next_assignment(): can't open \"worktodo.txt\"\n"
            "ERROR: get_next_assignment(): no valid assignment found in \"worktodo.txt\"\n"
            "ERROR: get_next_assignment(): Unknown error (9)\n"
            "ERROR: clear_assignment() / modify_assignment(): can't open \"worktodo.txt\"\n"
            "ERROR: clear_assignment() / modify_assignment(): can't open \"__worktodo__.tmp\"\n"
            "ERROR: clear_assignment() / modify_assignment(): assignment not found in \"worktodo.txt\"\n"
            "ERROR: clear_assignment() / modify_assignment(): can't rename workfiles\n"
            "ERROR: clear_assignment() / modify_assignment(): Unknown error (9)\n"
            "ERROR: clear_assignment() / modify_assignment(): can't open \"__worktodo__.tmp\" (No space left on "
            "device)\n"
            "ERROR: clear_assignment() / modify_assignment(): can't rename workfiles (Read-only file system)\n");
}

}  // namespace
}  // namespace trifex
