// Unattended runs of the real programs: work from worktodo.txt, the stop on
// SIGINT and SIGTERM with its checkpoint and the resumption, kills at random
// moments, and results that cannot be saved.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/live_process.h"
#include "support/process_runner.h"
#include "support/run_settings.h"
#include "support/temporary_files.h"
#include "support/text_parts.h"

namespace trifex::test {
namespace {

// The checkpoint CRC, computed here independently of the program.
uint32_t crc(const std::string& text) {
  // Starts from zero, takes each byte from its highest bit down and applies no final inversion, so
  // an empty text gives 0.
  uint32_t c = 0;
  for (unsigned char byte : text) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool out = (c >> 31) != 0;
      c <<= 1;
      // `out` is the bit that the shift pushed off the top. The polynomial is folded in when it
      // differs from the incoming data bit. For the single byte 0x01 the first seven bits leave c
      // at 0 and the last one differs, which gives 0x04C11DB7.
      if (out != (((byte >> bit) & 1) != 0)) c ^= 0x04C11DB7u;
    }
  }
  return c;
}

// Whether `content` is a whole, well-formed checkpoint line for the class
// count; its last finished class lands in *last_class.
bool valid_checkpoint(const std::string& content, int classes, int* last_class = nullptr) {
  std::smatch m;
  // Group 1 is the text that the CRC covers, group 2 the class count, group 3 the last finished
  // class and group 4 the CRC itself. The whole content has to match, so a cut-off line or a
  // trailing newline makes the checkpoint invalid.
  static const std::regex line("(M[0-9]+ [0-9]+ [0-9]+ ([0-9]+) 0\\.21: ([0-9]+) [0-9]+) ([0-9A-F]{8})");
  if (!std::regex_match(content, m, line)) return false;
  if (std::stoi(m[2]) != classes) return false;
  char hex[9];
  // Eight upper-case digits with leading zeros, as the pattern demands; hex has room for these and
  // the terminating null.
  std::snprintf(hex, sizeof hex, "%08X", crc(m[1]));
  if (m[4] != hex) return false;
  // Written after all checks have passed, so a rejected checkpoint leaves the caller's value
  // untouched.
  if (last_class != nullptr) *last_class = std::stoi(m[3]);
  return true;
}

// What the program prints when the first stop request arrives.
std::string stop_notice(const std::string& signal_name) {
  // Only the signal's name varies. The hint about ^C is the same for SIGTERM, and a test waits for
  // it to know that the first signal has been handled.
  return "received signal \"" + signal_name +
         "\"\n"
         "trifex will exit once the current class is finished.\n"
         "press ^C again to exit immediately\n";
}

// The class of the last progress line in `output`.
int last_progress_class(const std::string& output) {
  // The newline is part of the pattern, so a progress line cut short by the end of the output does
  // not count. Without a complete line the result is -1, which cannot be mistaken for class 0.
  static const std::regex progress("class +([0-9]+) done +[0-9]+\n");
  int last = -1;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), progress); it != std::sregex_iterator(); ++it) {
    last = std::stoi((*it)[1]);
  }
  return last;
}

// Returns -1 when no class was run. Callers rely on the difference between that and 0, which means
// that the stage began at its first class.
int first_progress_class(const std::string& output) {
  static const std::regex progress("class +([0-9]+) done +[0-9]+\n");
  std::smatch m;
  return std::regex_search(output, m, progress) ? std::stoi(m[1]) : -1;
}

TEST(Unattended, WorktodoRunsEveryAssignmentAndEmptiesTheFile) {
  scratch_dir dir;
  dir.write_file("trifex.ini", unattended_ini());
  // The queue mixes a trailing comment, a malformed line, an assignment with an N/A field, an
  // empty line and a last line without a newline. The malformed line must neither stop the run nor
  // be removed.
  dir.write_file("worktodo.txt",
                 "// my queue\n"
                 "Factor=100003,22,23 // has a factor\n"
                 "bad line\n"
                 "Factor=N/A,100019,1,9\n"
                 "\n"
                 "// later\n"
                 "Factor=100003,1,9");
  const process_result r = run_process(TRIFEX_BIN, {"-v", "0"}, dir.path(), kEnv);
  EXPECT_EQ(r.exit_status, 0) << r.output;
  // 6400193 = 2 * 32 * 100003 + 1 lies between 2^22 = 4194304 and 2^23 = 8388608. The ranges up to
  // 2^9 = 512 cannot hold a factor, since the smallest candidates, 2 * 100019 + 1 and 2 * 100003 +
  // 1, are far larger.
  EXPECT_EQ(dir.read_file("results.txt"),
            "M100003 has a factor: 6400193 [TF:22:23:trifex 0.21 75bit_mul32]\n"
            "found 1 factor for M100003 from 2^22 to 2^23 [trifex 0.21 75bit_mul32]\n"
            "no factor for M100019 from 2^1 to 2^9 [trifex 0.21 75bit_mul32]\n"
            "no factor for M100003 from 2^1 to 2^9 [trifex 0.21 75bit_mul32]\n");
  EXPECT_EQ(dir.read_file("worktodo.txt"), "// my queue\nbad line\n\n");
  EXPECT_FALSE(dir.exists("M100003.ckp"));
  EXPECT_FALSE(dir.exists("M100019.ckp"));
  EXPECT_TRUE(no_temporary_files_in(dir.path()));
  EXPECT_EQ(occurrences(r.output, "Starting trial factoring"), 3);
  // Running out of work is reported as an error in the text but is the normal end of a run, hence
  // status 0 above.
  EXPECT_NE(r.output.find("ERROR: get_next_assignment(): no valid assignment found in \"worktodo.txt\"\n"),
            std::string::npos);
}

TEST(Unattended, AddFileIsCheckedAtStartAndAfterTheFirstClassButMergedOnlyLater) {
  scratch_dir dir;
  dir.write_file("trifex.ini", unattended_ini("30", "30"));
  dir.write_file("worktodo.txt", "Factor=100019,1,9\n");
  dir.write_file("worktodo.add", "Factor=100043,1,12\n");
  const process_result r = run_process(TRIFEX_BIN, {"-v", "2"}, dir.path(), kEnv);
  EXPECT_EQ(r.exit_status, 0) << r.output;
  // Seen at start-up and at the end of the first class; the merge would
  // come 30 seconds later, after this short run.
  EXPECT_EQ(occurrences(r.output, "checking for \"worktodo.add\"... found!\n"
                                  "  -> will wait until next check of \"worktodo.add\"\n"),
            2)
      << r.output;
  // The leading newline ties the match to the start of a line. One check must come before this
  // point and one after it; if no class line was printed, the second search starts at npos, finds
  // nothing and fails the test.
  const size_t first_class = r.output.find("\nclass ");
  EXPECT_LT(r.output.find("checking for"), first_class);
  EXPECT_NE(r.output.find("checking for", first_class), std::string::npos);
  // The waiting file is left as it was and its assignment has not been taken over, so the run ends
  // once its own queue is empty.
  EXPECT_EQ(dir.read_file("worktodo.add"), "Factor=100043,1,12\n");
  EXPECT_EQ(dir.read_file("worktodo.txt"), "");
}

struct deliverable {
  const char* path;
  // Number of classes the program writes into its checkpoints: 420 or 4620. valid_checkpoint()
  // rejects a line with another count, and the test names below are chosen by it.
  int classes;
  // A stage of M100003 holding the factor 6400193 (class 32), with enough
  // classes after it that the signal arrives well before the end.
  int bit_min;
  int bit_max;
};

class Interrupt : public ::testing::TestWithParam<deliverable> {};

// Two runs share one directory. The first is stopped in the middle of a stage, and the second must
// go on from the checkpoint without losing or repeating the factor.
TEST_P(Interrupt, FirstSigintFinishesTheClassAndTheRestartResumesAfterIt) {
  const deliverable d = GetParam();
  scratch_dir dir;
  dir.write_file("trifex.ini", unattended_ini());
  const std::string levels = std::to_string(d.bit_min) + ":" + std::to_string(d.bit_max);
  const std::string work = "Factor=100003," + std::to_string(d.bit_min) + "," + std::to_string(d.bit_max) + "\n";
  dir.write_file("worktodo.txt", work);

  live_process first(d.path, {"-v", "1"}, dir.path(), kEnv);
  // Waiting for the factor puts the signal after class 32, so the checkpoint must carry one factor
  // and results.txt already holds its line.
  ASSERT_TRUE(first.wait_for("M100003 has a factor: 6400193\n")) << first.output();
  first.send(SIGINT);
  const process_result stopped = first.finish();
  EXPECT_EQ(stopped.exit_status, 0) << stopped.output;
  EXPECT_NE(stopped.output.find(stop_notice("SIGINT")), std::string::npos) << stopped.output;
  // The summary line belongs to a finished stage. An interrupted one must leave it out and keep
  // its assignment, or the remaining classes would be lost.
  EXPECT_EQ(stopped.output.find("found 1 factor"), std::string::npos);
  EXPECT_EQ(dir.read_file("worktodo.txt"), work);
  const std::string factor_line = "M100003 has a factor: 6400193 [TF:" + levels + ":trifex 0.21 75bit_mul32]\n";
  EXPECT_EQ(dir.read_file("results.txt"), factor_line);
  int last_class = -1;
  const std::string checkpoint = dir.read_file("M100003.ckp");
  ASSERT_TRUE(valid_checkpoint(checkpoint, d.classes, &last_class)) << checkpoint;
  // The class in progress when the signal came was finished and recorded.
  EXPECT_EQ(last_class, last_progress_class(stopped.output)) << stopped.output;
  // Position 0 means that the checkpoint begins with this exponent and range, followed by a space
  // so that a longer number cannot pass.
  EXPECT_EQ(checkpoint.find("M100003 " + std::to_string(d.bit_min) + " " + std::to_string(d.bit_max) + " "), 0u);

  const process_result resumed = run_process(d.path, {"-v", "1"}, dir.path(), kEnv);
  EXPECT_EQ(resumed.exit_status, 0) << resumed.output;
  // The factor count comes from the checkpoint, since the resumed run does not test class 32
  // again.
  EXPECT_NE(resumed.output.find("\nfound a valid checkpoint file!\n  last finished class was: " +
                                std::to_string(last_class) + "\n  found 1 factor(s) already\n\n"),
            std::string::npos)
      << resumed.output;
  // Requires a later class but not the very next number, so class numbers without a progress line
  // are no failure.
  EXPECT_GT(first_progress_class(resumed.output), last_class);
  // The factor line appears once, from the first run; the second adds the summary, which counts
  // that factor.
  EXPECT_EQ(dir.read_file("results.txt"), factor_line + "found 1 factor for M100003 from 2^" +
                                              std::to_string(d.bit_min) + " to 2^" + std::to_string(d.bit_max) +
                                              " [trifex 0.21 75bit_mul32]\n");
  EXPECT_EQ(dir.read_file("worktodo.txt"), "");
  EXPECT_FALSE(dir.exists("M100003.ckp"));
}

INSTANTIATE_TEST_SUITE_P(BothDeliverables, Interrupt,
                         ::testing::Values(deliverable{TRIFEX_BIN, 420, 20, 30},
                                           deliverable{TRIFEX_MC_BIN, 4620, 22, 23}),
                         [](const auto& info) { return info.param.classes == 420 ? "trifex" : "moreclasses"; });

TEST(Unattended, CheckpointOfTheOtherDeliverableIsIgnored) {
  scratch_dir dir;
  dir.write_file("trifex.ini", unattended_ini());
  // A valid checkpoint of the 4620-class build for the same stage.
  const std::string text = "M100019 1 9 4620 0.21: 3 0";
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", crc(text));
  dir.write_file("M100019.ckp", text + " " + hex);
  const process_result r = run_process(TRIFEX_BIN, {"-v", "0", "-tf", "100019", "1", "9"}, dir.path(), kEnv);
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(r.output.find("found a valid checkpoint"), std::string::npos);
  // Work starts at class 0 and not after class 3, which shows that the file was not used. It is
  // gone afterwards because the finished stage removes its checkpoint.
  EXPECT_EQ(first_progress_class(r.output), 0);
  EXPECT_FALSE(dir.exists("M100019.ckp"));
}

TEST(Unattended, AFinishedCheckpointStandsInOnlyForAResultLineOnRecord) {
  // A checkpoint with every class done (class 419 of 420) and two factors,
  // outliving its stage. The stage holds one factor, 6400193.
  struct record_case {
    const char* name;
    // Content of results.txt before the run; an empty string means that the file is not created at
    // all.
    std::string results_before;
    bool stands_in;
  };
  // Says two factors, like the checkpoint, although a real run of this stage finds one. The count
  // therefore tells whether a result came from the checkpoint or from fresh work.
  const std::string recorded = "found 2 factors for M100003 from 2^22 to 2^23 [trifex 0.21 75bit_mul32]\n";
  const std::vector<record_case> cases = {
      {"no results file", "", false},
      {"another stage's line", "found 2 factors for M100003 from 2^21 to 2^22 [trifex 0.21 75bit_mul32]\n", false},
      {"its result line", recorded, true},
      {"its result line with a user prefix", "UID: me/box, " + recorded, true},
  };
  const std::string text = "M100003 22 23 420 0.21: 419 2";
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", crc(text));
  for (const record_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that result lines and checkpoints of one case cannot
    // decide the next.
    scratch_dir dir;
    dir.write_file("trifex.ini", unattended_ini());
    dir.write_file("M100003.ckp", text + " " + hex);
    if (!c.results_before.empty()) dir.write_file("results.txt", c.results_before);
    const process_result r = run_process(TRIFEX_BIN, {"-v", "1", "-tf", "100003", "22", "23"}, dir.path(), kEnv);
    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_FALSE(dir.exists("M100003.ckp"));
    if (c.stands_in) {
      EXPECT_NE(r.output.find("found a valid checkpoint file!"), std::string::npos) << r.output;
      // No class is run: the checkpoint counts as the finished stage, and its result line is
      // written once more below the one on record.
      EXPECT_EQ(first_progress_class(r.output), -1) << r.output;
      EXPECT_EQ(dir.read_file("results.txt"), c.results_before + recorded);
    } else {
      // Tested afresh, so that its result line has its factor line above it.
      EXPECT_EQ(r.output.find("found a valid checkpoint file!"), std::string::npos) << r.output;
      EXPECT_EQ(first_progress_class(r.output), 0) << r.output;
      EXPECT_EQ(dir.read_file("results.txt"),
                c.results_before +
                    "M100003 has a factor: 6400193 [TF:22:23:trifex 0.21 75bit_mul32]\n"
                    "found 1 factor for M100003 from 2^22 to 2^23 [trifex 0.21 75bit_mul32]\n");
    }
  }
}

TEST(Unattended, SigtermThenSigintEndsAtOnceWithStatusOne) {
  scratch_dir dir;
  dir.write_file("trifex.ini", unattended_ini());
  dir.write_file("worktodo.txt", "Factor=100003,20,30\n");
  live_process p(TRIFEX_BIN, {"-v", "1"}, dir.path(), kEnv);
  // Lets a few classes go by first, so that the signal arrives while the stage is being worked on.
  ASSERT_TRUE(p.wait_for("class ", 3)) << p.output();
  p.send(SIGTERM);
  // The second signal may be sent only after the notice for the first has appeared. Sent sooner,
  // it could be handled before SIGTERM and the expected notice would name the wrong signal.
  ASSERT_TRUE(p.wait_for("press ^C again to exit immediately\n")) << p.output();
  p.send(SIGINT);
  const process_result r = p.finish();
  EXPECT_EQ(r.exit_status, 1) << r.output;
  EXPECT_NE(r.output.find(stop_notice("SIGTERM")), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("trifex will exit NOW!\n"), std::string::npos) << r.output;
  // This line would mean that the stage ran to its end. The immediate exit must skip it and leave
  // the assignment in the file.
  EXPECT_EQ(r.output.find("tf(): total time"), std::string::npos);
  EXPECT_EQ(dir.read_file("worktodo.txt"), "Factor=100003,20,30\n");
}

TEST(Unattended, RandomKillsLoseNothing) {
  // Many short classes with a checkpoint after each: kill the program at
  // random moments, check what it leaves behind, restart it, and in the end
  // expect the lines of an uninterrupted run.
  const std::string work = "// queue\nFactor=100003,1,23\nFactor=100019,1,9\nFactor=100043,1,12\n";
  // The states the file may be in after a kill: assignments disappear from the top, one at a time,
  // and the comment line stays. An empty or half-written file matches none of them.
  const std::set<std::string> allowed_worktodo = {work, "// queue\nFactor=100019,1,9\nFactor=100043,1,12\n",
                                                  "// queue\nFactor=100043,1,12\n", "// queue\n"};
  // The "found" lines pad a one-digit level to two places, "2^ 1", while the "no factor" line does
  // not. The comparison is exact, so the difference has to be kept.
  const std::set<std::string> expected_lines = {
      "M100003 has a factor: 6400193 [TF:1:23:trifex 0.21 75bit_mul32]",
      "found 1 factor for M100003 from 2^ 1 to 2^23 [trifex 0.21 75bit_mul32]",
      "no factor for M100019 from 2^1 to 2^9 [trifex 0.21 75bit_mul32]",
      // 200087 = 2 * 1 * 100043 + 1 lies beyond the range, in the class's
      // last (always full) grid.
      "M100043 has a factor: 200087 [TF:1:12:trifex 0.21 75bit_mul32]",
      "found 1 factor for M100043 from 2^ 1 to 2^12 [trifex 0.21 75bit_mul32]",
  };
  const unsigned seed = static_cast<unsigned>(std::time(nullptr));
  // The kill moments depend on the clock, so a failure names its seed; putting that value in place
  // of the time gives the same series of delays.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_ms(30, 600);

  scratch_dir dir;
  dir.write_file("trifex.ini", unattended_ini("0"));
  dir.write_file("worktodo.txt", work);
  bool finished = false;
  int kills = 0;
  // The first six runs are killed and later ones are left alone, so the work can be completed
  // within the twelve. The loop ends at the first run that exits with 0.
  for (int run = 0; run < 12 && !finished; ++run) {
    live_process p(TRIFEX_BIN, {"-v", "0"}, dir.path(), kEnv);
    if (run < 6) {
      // Every other kill counts from the first class, so that a slow start
      // cannot take all of them.
      if (run % 2 == 1) p.wait_for("class ", 1, 30000);
      p.read_for(delay_ms(random));
      p.send(SIGKILL);
    }
    const process_result r = p.finish();
    // A run can also complete before its kill arrives; it then exits with 0 and is not counted as
    // a kill.
    finished = r.exit_status == 0;
    if (!finished) {
      // Death by a signal is reported as 128 plus its number, here 137. Any other nonzero status
      // is a failure of the program itself.
      EXPECT_EQ(r.exit_status, 128 + SIGKILL) << r.output;
      ++kills;
    }

    const std::string todo = dir.read_file("worktodo.txt");
    EXPECT_EQ(allowed_worktodo.count(todo), 1u) << "run " << run << ":\n" << todo;
    for (const char* name : {"M100003.ckp", "M100019.ckp", "M100043.ckp"}) {
      if (dir.exists(name)) {
        // A checkpoint may be absent after a kill, but one that exists has to be whole, with a
        // matching CRC.
        EXPECT_TRUE(valid_checkpoint(dir.read_file(name), 420)) << "run " << run << ": " << dir.read_file(name);
      }
    }
    const std::string results = dir.read_file("results.txt");
    // A last line without its newline would mean that the kill left a partly written result. An
    // empty file passes, because the first run may die before any result.
    EXPECT_TRUE(results.empty() || results.back() == '\n') << results;
    size_t start = 0;
    while (start < results.size()) {
      const size_t end = results.find('\n', start);
      const std::string line = results.substr(start, end - start);
      EXPECT_EQ(expected_lines.count(line), 1u) << "run " << run << ": " << line;
      start = end + 1;
    }
  }
  ASSERT_TRUE(finished);
  // Without at least one kill the test would have shown nothing more than an ordinary run.
  EXPECT_GE(kills, 1);
  EXPECT_EQ(dir.read_file("worktodo.txt"), "// queue\n");
  // A kill between a result line and the rewrite of worktodo.txt repeats a
  // line; none may be missing.
  std::set<std::string> seen;
  const std::string results = dir.read_file("results.txt");
  for (size_t start = 0; start < results.size();) {
    const size_t end = results.find('\n', start);
    seen.insert(results.substr(start, end - start));
    start = end + 1;
  }
  // Comparing sets ignores repeated lines but fails on a missing or unknown one.
  EXPECT_EQ(seen, expected_lines) << results;
}

TEST(Unattended, ResultsThatCannotBeSavedKeepTheAssignmentAndTheExitStatusSaysSo) {
  scratch_dir dir;
  dir.write_file("trifex.ini", unattended_ini());
  dir.write_file("worktodo.txt", "Factor=100019,1,9\nFactor=100003,1,9\n");
  // The link makes results.txt lead to a device and not to a regular file, so the program refuses
  // to append to it, as the expected warning says.
  ASSERT_EQ(std::system(("ln -s /dev/full " + dir.path() + "/results.txt").c_str()), 0);
  // Standard output goes nowhere: the warning must still reach the user.
  const process_result r = run_process("/bin/sh", {"-c", std::string("exec ") + TRIFEX_BIN + " -v 0 >/dev/null"},
                                       dir.path(), kEnv);
  EXPECT_EQ(r.exit_status, 2) << r.output;
  EXPECT_EQ(r.output,
            "WARNING: can't open \"results.txt\" for appending (Not a regular file), this result is not saved!\n"
            "ERROR: results of this stage could not be saved in \"results.txt\"; the assignment stays in "
            "\"worktodo.txt\"\n       and will be done again.\n");
  // Both lines remain: the first assignment is kept because its result was not saved, and the
  // second was not begun, as the single warning above shows.
  EXPECT_EQ(dir.read_file("worktodo.txt"), "Factor=100019,1,9\nFactor=100003,1,9\n");
}

}  // namespace
}  // namespace trifex::test
