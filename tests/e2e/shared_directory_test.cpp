// The work files among their neighbours: a second program in the same
// directory, a feeder appending to worktodo.add while it is merged, links
// planted at the names the program creates, a linked worktodo.txt, and kills
// in the last moments of a stage.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/live_process.h"
#include "support/process_runner.h"
#include "support/run_settings.h"
#include "support/temporary_files.h"
#include "support/text_parts.h"

namespace trifex::test {
namespace {

namespace fs = std::filesystem;

const std::string kRefused =
    "ERROR: another trifex is running in this directory (it holds \"trifex.lock\").\n"
    "       Only one may work on the files of a directory at a time.\n";

TEST(SharedDirectory, ASecondProgramIsRefusedAndTheFirstFinishesUndisturbed) {
  scratch_dir dir;
  dir.write_file("trifex.ini", unattended_ini());
  dir.write_file("worktodo.txt", "Factor=100003,40,44\n");
  live_process first(TRIFEX_BIN, {"-v", "1"}, dir.path(), kEnv);
  ASSERT_TRUE(first.wait_for("class ", 1)) << first.output();
  // Held still, so that it cannot finish before the others have tried.
  first.send(SIGSTOP);

  // Either program, from the work file or the command line: refused before
  // the banner, the settings, the self-test or any file.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-v", "1"},
                                               std::vector<std::string>{"-tf", "100019", "1", "9"}}) {
    for (const char* program : {TRIFEX_BIN, TRIFEX_MC_BIN}) {
      const process_result second = run_process(program, args, dir.path(), kEnv);
      EXPECT_EQ(second.exit_status, 1) << second.output;
      EXPECT_EQ(second.output, kRefused);
    }
  }
  EXPECT_FALSE(dir.exists("results.txt"));
  first.send(SIGCONT);
  const process_result r = first.finish();
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(dir.read_file("results.txt"), "no factor for M100003 from 2^40 to 2^44 [trifex 0.21 75bit_mul32]\n");
  EXPECT_EQ(dir.read_file("worktodo.txt"), "");

  // A killed program leaves the lock file, never the lock.
  dir.write_file("worktodo.txt", "Factor=100019,1,9\n");
  live_process killed(TRIFEX_BIN, {"-v", "1"}, dir.path(), kEnv);
  ASSERT_TRUE(killed.wait_for("class ", 1)) << killed.output();
  killed.send(SIGKILL);
  EXPECT_EQ(killed.finish().exit_status, 128 + SIGKILL);
  const process_result restart = run_process(TRIFEX_BIN, {"-v", "0"}, dir.path(), kEnv);
  EXPECT_EQ(restart.exit_status, 0) << restart.output;
  EXPECT_EQ(dir.read_file("worktodo.txt"), "");
}

// Every "// line <n>" of the files, counted.
std::map<int, int> fed_lines(const std::string& text) {
  std::map<int, int> seen;
  static const std::regex line("// line ([0-9]+)\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    seen[std::stoi((*it)[1])] += 1;
  }
  return seen;
}

// How a feeder writes its lines: opening and closing the file for each, as
// `echo >>` does, or holding it open throughout, as a shell loop redirected
// into the file or a long-running program does.
enum class feeding { line_by_line, held_open };

class AddFileFeeder : public ::testing::TestWithParam<feeding> {};

TEST_P(AddFileFeeder, LinesAppendedDuringMergesAreNeverLostNorDoubled) {
  // A feeder appends a line every millisecond over at least two merges. The
  // checks come every second through the test seam (the settings allow no
  // less than 30).
  scratch_dir dir;
  dir.write_file("trifex.ini", unattended_ini("30", "30"));
  const std::string work = "Factor=60000049,1,62\n";
  dir.write_file("worktodo.txt", work);
  std::vector<std::string> env = kEnv;
  env.push_back("TRIFEX_TEST_ADDFILE_DELAY=1");
  live_process p(TRIFEX_BIN, {"-v", "2"}, dir.path(), env);

  std::atomic<bool> stop{false};
  std::atomic<int> fed{0};
  const std::string add = dir.path() + "/worktodo.add";
  std::thread feeder([&] {
    int held = -1;
    while (!stop) {
      const std::string text = "// line " + std::to_string(fed.load()) + "\n";
      const int fd = held >= 0 ? held : ::open(add.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) {
        if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) ++fed;
        if (GetParam() == feeding::held_open) {
          held = fd;
        } else {
          ::close(fd);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (held >= 0) ::close(held);
  });
  // A guard against a hang, not a time limit: under the sanitizers on a
  // loaded two-core machine two merges have taken over 40 s.
  const bool merged_twice = p.wait_for("  -> adding \"worktodo.add\" to \"worktodo.txt\" now\n", 2, 240000);
  // Feed across the end of the second merge as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  feeder.join();
  // A file held open is merged to its end at the first merge after its
  // writer let go.
  bool aside_gone = false;
  for (int i = 0; i < 4800 && !aside_gone; ++i) {
    aside_gone = !dir.exists("worktodo.add.merging");
    if (!aside_gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  p.send(SIGINT);
  const process_result r = p.finish();
  ASSERT_TRUE(merged_twice) << r.output;
  EXPECT_TRUE(aside_gone) << r.output;
  EXPECT_EQ(r.exit_status, 0) << r.output;

  const std::string merged = dir.read_file("worktodo.txt");
  EXPECT_EQ(merged.rfind(work, 0), 0u) << "the assignment is still first";
  std::map<int, int> seen = fed_lines(merged);
  EXPECT_FALSE(seen.empty()) << "nothing was merged";
  for (const auto& [n, count] : fed_lines(dir.read_file("worktodo.add"))) seen[n] += count;
  EXPECT_FALSE(dir.exists("worktodo.add.merging"));
  EXPECT_FALSE(dir.exists("worktodo.add.merged"));
  ASSERT_GT(fed.load(), 100);
  int lost = 0;
  int doubled = 0;
  for (int n = 0; n < fed.load(); ++n) {
    if (seen[n] == 0) ++lost;
    if (seen[n] > 1) ++doubled;
  }
  EXPECT_EQ(lost, 0) << "of " << fed.load();
  EXPECT_EQ(doubled, 0) << "of " << fed.load();
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(fed.load()));
}

INSTANTIATE_TEST_SUITE_P(BothWaysOfFeeding, AddFileFeeder,
                         ::testing::Values(feeding::line_by_line, feeding::held_open),
                         [](const auto& info) { return info.param == feeding::held_open ? "held_open" : "line_by_line"; });

TEST(SharedDirectory, LinksAtTheNamesTheProgramCreatesAreNeverWrittenThrough) {
  // Links planted at the old fixed temporary names, at the checkpoint and at
  // the lock file point at results.txt and at files outside the directory;
  // worktodo.txt is a link the user made to a file on another disk.
  scratch_dir dir;
  const std::string work = dir.path() + "/work";
  fs::create_directories(work + "/disk");
  dir.write_file("work/trifex.ini", unattended_ini("0"));
  dir.write_file("work/results.txt", "an old result\n");
  dir.write_file("work/disk/todo.txt", "Factor=100019,1,9\nFactor=100043,1,12\n");
  fs::create_symlink("disk/todo.txt", work + "/worktodo.txt");
  const std::map<std::string, std::string> planted = {
      {"__worktodo__.tmp", "results.txt"},
      {"disk/__worktodo__.tmp", "../results.txt"},
      {"M100019.ckp.tmp", "../victim"},
      {"M100043.ckp", "../victim"},
      {"trifex.lock", "../victim"},
  };
  for (const auto& [name, to] : planted) fs::create_symlink(to, work + "/" + name);
  dir.write_file("victim", "the victim\n");

  const process_result r = run_process(TRIFEX_BIN, {"-v", "0"}, work, kEnv);
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_NE(r.output.find("WARNING: can't lock \"trifex.lock\" (Too many levels of symbolic links)"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(dir.read_file("victim"), "the victim\n");
  EXPECT_EQ(dir.read_file("work/results.txt"),
            "an old result\n"
            "no factor for M100019 from 2^1 to 2^9 [trifex 0.21 75bit_mul32]\n"
            "M100043 has a factor: 200087 [TF:1:12:trifex 0.21 75bit_mul32]\n"
            "found 1 factor for M100043 from 2^ 1 to 2^12 [trifex 0.21 75bit_mul32]\n");
  // The user's link stays and its file was rewritten, twice.
  EXPECT_TRUE(fs::is_symlink(work + "/worktodo.txt"));
  EXPECT_EQ(dir.read_file("work/disk/todo.txt"), "");
  for (const auto& [name, to] : planted) {
    // The planted checkpoint link was replaced by the run's own checkpoint,
    // which went at the end of the stage.
    if (name == "M100043.ckp") {
      EXPECT_FALSE(fs::exists(fs::symlink_status(work + "/" + name))) << name;
    } else {
      EXPECT_TRUE(fs::is_symlink(work + "/" + name)) << name;
    }
  }
  // No temporary file of any name was left behind.
  EXPECT_TRUE(no_temporary_files_in(work));
  EXPECT_TRUE(no_temporary_files_in(work + "/disk"));
}

TEST(SharedDirectory, TemporaryFilesLeftByACrashGoAtTheNextStart) {
  // What kills leave: a rewrite of worktodo.txt and a checkpoint that never
  // took their places. The program's own names only, regular files only.
  scratch_dir dir;
  dir.write_file("trifex.ini", unattended_ini());
  dir.write_file("__worktodo__.tmp.Ab12Cd", "Factor=100019,1,9\n");
  dir.write_file("M100019.ckp.tmp.Zz99Yy", "M100019 1 9 420 0.21: 3 0 00000000");
  dir.write_file("notes.tmp.Ab12Cd", "mine\n");
  dir.write_file("victim", "the victim\n");
  fs::create_symlink("victim", dir.path() + "/__worktodo__.tmp.LiNk00");
  const process_result r = run_process(TRIFEX_BIN, {"-v", "0", "-tf", "100019", "1", "9"}, dir.path(), kEnv);
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_FALSE(dir.exists("__worktodo__.tmp.Ab12Cd"));
  EXPECT_FALSE(dir.exists("M100019.ckp.tmp.Zz99Yy"));
  EXPECT_TRUE(dir.exists("notes.tmp.Ab12Cd"));
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/__worktodo__.tmp.LiNk00"));
  EXPECT_EQ(dir.read_file("victim"), "the victim\n");
}

TEST(SharedDirectory, LinksOfAnotherUserAreNotFollowed) {
  // The program runs with more rights than the user who owns the directory
  // (root, here): that user's links at the program's names must not make it
  // read, append to or create files the user may not.
  struct link_case {
    const char* name;      // where the link is planted
    std::string work;      // worktodo.txt, when not the link
    std::vector<std::string> args;
    std::string message;   // on screen
  };
  const std::vector<link_case> cases = {
      {"worktodo.txt", "", {"-v", "1"},
       "WARNING: \"worktodo.txt\" is a link owned by another user, it is not followed\n"},
      {"results.txt", "", {"-v", "1", "-tf", "100019", "1", "9"},
       "WARNING: can't open \"results.txt\" for appending (link owned by another user), this result is not "
       "saved!\n"},
      {"worktodo.add", "Factor=100019,1,9\n", {"-v", "2"},
       "WARNING: \"worktodo.add\" is a link owned by another user, it is not followed\n"},
      {"trifex.ini", "", {"-v", "1", "-tf", "100019", "1", "9"},
       "WARNING: \"trifex.ini\" is a link owned by another user, it is not followed\n"},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const std::string work = dir.path() + "/work";
    fs::create_directories(dir.path() + "/secret");
    fs::create_directories(work);
    dir.write_file("secret/file", "Factor=100043,1,12\n");
    fs::permissions(dir.path() + "/secret/file", fs::perms::owner_read | fs::perms::owner_write);
    if (std::string(c.name) != "trifex.ini") dir.write_file("work/trifex.ini", unattended_ini("30", "30"));
    if (!c.work.empty()) dir.write_file("work/worktodo.txt", c.work);
    const std::string link = work + "/" + c.name;
    fs::create_symlink("../secret/file", link);
    if (::lchown(link.c_str(), 54321, 54321) != 0) GTEST_SKIP() << "only root can give a link to another user";
    const process_result r = run_process(TRIFEX_BIN, c.args, work, kEnv);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(dir.read_file("secret/file"), "Factor=100043,1,12\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() + "/secret"), fs::directory_iterator()), 1);
    // The secret's line did not get into the work either.
    if (!fs::is_symlink(work + "/worktodo.txt")) {
      EXPECT_EQ(dir.read_file("work/worktodo.txt").find("100043"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

TEST(SharedDirectory, AKillInTheLastMomentsOfAStageNeverRedoesTheStage) {
  // The test seam kills the program with SIGKILL at one of the two moments
  // after the stage's result line: with the new worktodo.txt synced but not
  // yet renamed into place, and after the rename, before the checkpoint goes.
  struct kill_case {
    const char* point;
    std::string worktodo_after_kill;  // what the kill leaves
    bool resumes;                     // the restart finds the stage in worktodo.txt
  };
  const std::string work = "Factor=100019,1,9\nFactor=100043,1,12\n";
  const std::vector<kill_case> cases = {
      {"before-rename:worktodo.txt", work, true},
      {"before-checkpoint-removal", "Factor=100043,1,12\n", false},
  };
  const std::string result = "no factor for M100019 from 2^1 to 2^9 [trifex 0.21 75bit_mul32]\n";
  for (const kill_case& c : cases) {
    SCOPED_TRACE(c.point);
    scratch_dir dir;
    dir.write_file("trifex.ini", unattended_ini());
    dir.write_file("worktodo.txt", work);
    std::vector<std::string> env = kEnv;
    env.push_back(std::string("TRIFEX_TEST_KILL_AT=") + c.point);
    const process_result killed = run_process(TRIFEX_BIN, {"-v", "1"}, dir.path(), env);
    EXPECT_EQ(killed.exit_status, 128 + SIGKILL) << killed.output;
    EXPECT_EQ(dir.read_file("results.txt"), result);
    EXPECT_EQ(dir.read_file("worktodo.txt"), c.worktodo_after_kill);
    // The finished stage is on record, up to its last class.
    std::smatch m;
    const std::string checkpoint = dir.read_file("M100019.ckp");
    ASSERT_TRUE(std::regex_match(checkpoint, m, std::regex("M100019 1 9 420 0\\.21: ([0-9]+) 0 [0-9A-F]{8}")))
        << checkpoint;
    const std::string last_class = m[1];
    EXPECT_NE(killed.output.find("class  " + last_class + " done  96\n"), std::string::npos) << killed.output;

    const process_result restart = run_process(TRIFEX_BIN, {"-v", "1"}, dir.path(), kEnv);
    EXPECT_EQ(restart.exit_status, 0) << restart.output;
    const std::size_t next = restart.output.find("Starting trial factoring M100043");
    ASSERT_NE(next, std::string::npos) << restart.output;
    const std::string first_part = restart.output.substr(0, next);
    if (c.resumes) {
      // At once to its result line, which is the only thing repeated.
      EXPECT_NE(first_part.find("found a valid checkpoint file!\n  last finished class was: " + last_class + "\n"),
                std::string::npos)
          << restart.output;
      EXPECT_EQ(occurrences(first_part, " done "), 0) << restart.output;  // no progress line
      EXPECT_EQ(occurrences(dir.read_file("results.txt"), result), 2);
    } else {
      EXPECT_EQ(first_part.find("M100019"), std::string::npos) << restart.output;
      EXPECT_EQ(occurrences(dir.read_file("results.txt"), result), 1);
    }
    EXPECT_EQ(dir.read_file("worktodo.txt"), "");
    EXPECT_FALSE(dir.exists("M100043.ckp"));
  }
}

}  // namespace
}  // namespace trifex::test
