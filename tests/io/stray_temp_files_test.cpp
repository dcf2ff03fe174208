/*
 * Checks which file names count as the program's own temporary files, and that clearing a
 * directory removes regular files of those names and leaves everything else. The first test asks
 * is_own_temp_name about names alone; the second runs remove_stray_temp_files on a scratch
 * directory.
 */
#include "io/stray_temp_files.h"
#include "support/scratch_working_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace trifex {
namespace {

namespace fs = std::filesystem;

class StrayTempFiles : public test::scratch_working_directory {};

TEST_F(StrayTempFiles, OnlyTheProgramsOwnNamesCount) {
  struct name_case {
    const char* name;
    bool own;
  };
  // An own name is a known stem, ".tmp." and exactly six letters or digits; a checkpoint stem
  // needs digits alone between "M" and ".ckp".
  const std::vector<name_case> cases = {
      {"__worktodo__.tmp.AbC123", true},
      {"M100019.ckp.tmp.x1Y2z3", true},
      {"M66362159.ckp.tmp.000000", true},
      {"__worktodo__.tmp", false},            // the old fixed name: maybe someone else's
      {"__worktodo__.tmp.AbC12", false},      // five characters
      {"__worktodo__.tmp.AbC1234", false},    // seven
      {"__worktodo__.tmp.AbC-12", false},
      {"M.ckp.tmp.AbC123", false},
      {"Mx19.ckp.tmp.AbC123", false},
      {"M100019.ckp.AbC123", false},
      {"notes.tmp.AbC123", false},
      {"x__worktodo__.tmp.AbC123", false},
      {"worktodo.txt", false},
  };
  for (const name_case& c : cases) EXPECT_EQ(is_own_temp_name(c.name), c.own) << c.name;
}

TEST_F(StrayTempFiles, RegularFilesGoAndNothingElseIsTouched) {
  write("__worktodo__.tmp.AbC123", "Factor=100003,60,61\n");
  write("M100019.ckp.tmp.x1Y2z3", "M100019 1 9 420 0.21: 3 0 00000000");
  write("notes.tmp.AbC123", "mine\n");
  write("victim", "not the program's\n");
  // A link, a directory and a FIFO of the program's names are not its files.
  fs::create_symlink("victim", "__worktodo__.tmp.LiNk00");
  fs::create_directory("M100043.ckp.tmp.DiR000");
  ASSERT_EQ(::mkfifo("M100043.ckp.tmp.FiFo00", 0600), 0);

  std::vector<std::string> removed = remove_stray_temp_files(".");
  // The test does not rely on the order in which the removed names are returned.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"M100019.ckp.tmp.x1Y2z3", "__worktodo__.tmp.AbC123"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"M100043.ckp.tmp.DiR000", "M100043.ckp.tmp.FiFo00",
                                               "__worktodo__.tmp.LiNk00", "notes.tmp.AbC123", "victim"}));
  // The link must not be followed: its target keeps its content.
  EXPECT_EQ(read("victim"), "not the program's\n");
}

}  // namespace
}  // namespace trifex
