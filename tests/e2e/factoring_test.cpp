// -tf runs from end to end on the host device: factors reported on screen and
// in results.txt, the result lines, stop rules and the progress lines.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/text_parts.h"

namespace trifex::test {
namespace {

// Small grids keep a run over a few bit levels to a few seconds; the
// progress line leaves out dates and times so that it can be compared.
std::string ini(const std::string& extra = "") {
  return "SieveOnGPU=0\nGridSize=0\nWorkFileAddDelay=0\nCheckpoints=0\n"
         "ProgressHeader=class  done  pct | exponent   bits  | sieve\n"
         "ProgressFormat=%C %c %p | %M %l-%u | %s\n" +
         extra;
}

class Factoring : public ::testing::Test {
 protected:
  process_result run(const char* bin, const std::vector<std::string>& args, const std::string& settings) {
    dir_.write_file("trifex.ini", settings);
    return run_process(bin, args, dir_.path());
  }
  scratch_dir dir_;
};

TEST_F(Factoring, KnownFactorIsReportedByBothPrograms) {
  for (const char* bin : {TRIFEX_BIN, TRIFEX_MC_BIN}) {
    scratch_dir fresh;
    fresh.write_file("trifex.ini", ini());
    const process_result r = run_process(bin, {"-tf", "60000253", "50", "51"}, fresh.path());
    EXPECT_EQ(r.exit_status, 0) << bin << "\n" << r.output;
    EXPECT_NE(r.output.find("\nM60000253 has a factor: 1835752740724751\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nfound 1 factor for M60000253 from 2^50 to 2^51 [trifex 0.21 75bit_mul32]\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(fresh.read_file("results.txt"),
              "M60000253 has a factor: 1835752740724751 [TF:50:51:trifex 0.21 75bit_mul32]\n"
              "found 1 factor for M60000253 from 2^50 to 2^51 [trifex 0.21 75bit_mul32]\n");
  }
}

TEST_F(Factoring, RangeWithoutFactorWritesTheNoFactorLine) {
  // M60000049 has no factor below 2^56, so also the candidates beyond the
  // range that a class's last grid tests hold none.
  const process_result r = run(TRIFEX_BIN, {"-tf", "60000049", "40", "41"}, ini("V5UserID=alice\nComputerID=box\n"));
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(dir_.read_file("results.txt"),
            "UID: alice/box, no factor for M60000049 from 2^40 to 2^41 [trifex 0.21 75bit_mul32]\n");
  EXPECT_NE(r.output.find("\nno factor for M60000049 from 2^40 to 2^41 [trifex 0.21 75bit_mul32]\n"),
            std::string::npos);
}

TEST_F(Factoring, StartLinesProgressAndTimeReport) {
  const process_result r = run(TRIFEX_BIN, {"-tf", "60000049", "40", "41"}, ini());
  ASSERT_EQ(r.exit_status, 0) << r.output;
  const std::string start =
      "got assignment: exp=60000049 bit_min=40 bit_max=41 (0.00 GHz-days)\n"
      "Starting trial factoring M60000049 from 2^40 to 2^41 (0.00 GHz-days)\n"
      " k_min =  8820\n"
      " k_max =  18325\n"
      "Using GPU kernel \"75bit_mul32\"\n";
  ASSERT_NE(r.output.find(start), std::string::npos) << r.output;
  const std::vector<std::string> lines = lines_of(r.output.substr(r.output.find(start) + start.size()));
  // 96 progress lines, the header before the 1st, 21st, 41st, 61st and 81st.
  int progress = 0;
  size_t i = 0;
  for (; i < lines.size() && progress < 96; ++i) {
    if (progress % 20 == 0) {
      ASSERT_EQ(lines[i], "class  done  pct | exponent   bits  | sieve") << i;
      ++i;
    }
    ++progress;
    const std::regex line(" *[0-9]+ +" + std::to_string(progress) + " +[0-9.]+ \\| 60000049   40-41 \\|  +[0-9]+");
    EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
  }
  EXPECT_NE(lines[i - 1].find(" 96 100.0 | "), std::string::npos) << lines[i - 1];
  ASSERT_GE(lines.size(), i + 3);
  EXPECT_EQ(lines[i], "no factor for M60000049 from 2^40 to 2^41 [trifex 0.21 75bit_mul32]");
  EXPECT_TRUE(std::regex_match(lines[i + 1], std::regex("tf\\(\\): total time spent: .*[0-9]\\.[0-9]{3}s")))
      << lines[i + 1];
  EXPECT_EQ(lines[i + 2], "");
}

TEST_F(Factoring, CompactModeOverwritesOneLine) {
  const process_result r = run(TRIFEX_BIN, {"-v", "0", "-tf", "60000049", "40", "41"}, ini("PrintMode=1\n"));
  ASSERT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(occurrences(r.output, "class  done  pct | exponent   bits  | sieve\n"), 1);
  EXPECT_EQ(occurrences(r.output, "\r"), 96);
  // The last status line is ended before the result line.
  EXPECT_NE(r.output.find("\r\nno factor for M60000049 from 2^40 to 2^41"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("k_min"), std::string::npos);
  EXPECT_EQ(r.output.find("Using GPU kernel"), std::string::npos);
}

struct stop_case {
  const char* stop_after_factor;
  const char* expected_results_regex;
};

TEST_F(Factoring, StopAfterFactorRules) {
  // M60000683 has two factors between 2^49 and 2^50, in different classes,
  // and no other below 2^56.
  const char* f1 = "864355439134081";
  const char* f2 = "992515458005689";
  const std::string both = std::string("(M60000683 has a factor: (") + f1 + "|" + f2 +
                           ") \\[TF:49:50:trifex 0\\.21 75bit_mul32\\]\n){2}"
                           "found 2 factors for M60000683 from 2\\^49 to 2\\^50 \\[trifex 0\\.21 75bit_mul32\\]\n";
  const stop_case cases[] = {
      {"0", both.c_str()},
      {"1", both.c_str()},
      {"2", "M60000683 has a factor: [0-9]+ \\[TF:49:50\\*:trifex 0\\.21 75bit_mul32\\]\n"
            "found 1 factor for M60000683 from 2\\^49 to 2\\^50 \\(partially tested\\) \\[trifex 0\\.21 75bit_mul32\\]\n"},
  };
  for (const stop_case& c : cases) {
    scratch_dir fresh;
    fresh.write_file("trifex.ini", ini(std::string("StopAfterFactor=") + c.stop_after_factor + "\n"));
    const process_result r = run_process(TRIFEX_BIN, {"-v", "0", "-tf", "60000683", "49", "50"}, fresh.path());
    EXPECT_EQ(r.exit_status, 0) << r.output;
    const std::string results = fresh.read_file("results.txt");
    EXPECT_TRUE(std::regex_match(results, std::regex(c.expected_results_regex)))
        << "StopAfterFactor=" << c.stop_after_factor << "\n" << results;
  }
}

TEST_F(Factoring, StopAfterFactorEndsTheAssignmentAfterTheStage) {
  // One stage 43-45 (short k span); the only factor below 2^56 lies in 44-45.
  const process_result r = run(TRIFEX_BIN, {"-v", "0", "-tf", "60000013", "43", "45"}, ini());
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(dir_.read_file("results.txt"),
            "M60000013 has a factor: 27940326053737 [TF:43:45:trifex 0.21 75bit_mul32]\n"
            "found 1 factor for M60000013 from 2^43 to 2^45 [trifex 0.21 75bit_mul32]\n");
  EXPECT_EQ(occurrences(r.output, "Starting trial factoring"), 1);
}

TEST_F(Factoring, FactorsBeyondTheRangeInALastGridAreReportedToo) {
  // A class's last grid is always full, so with a short range it runs far
  // past k_max: both known factors of M60000253 below 2^56 (41 and 50 bits)
  // lie in the grids of a 2^40..2^41 run.
  const process_result r = run(TRIFEX_BIN, {"-v", "0", "-tf", "60000253", "40", "41"}, ini());
  EXPECT_EQ(r.exit_status, 0) << r.output;
  const std::string results = dir_.read_file("results.txt");
  EXPECT_NE(results.find("M60000253 has a factor: 4343418314671 [TF:40:41:trifex 0.21 75bit_mul32]\n"),
            std::string::npos)
      << results;
  EXPECT_NE(results.find("M60000253 has a factor: 1835752740724751 [TF:40:41:trifex 0.21 75bit_mul32]\n"),
            std::string::npos)
      << results;
  EXPECT_NE(results.find("found 2 factors for M60000253 from 2^40 to 2^41 [trifex 0.21 75bit_mul32]\n"),
            std::string::npos)
      << results;
}

TEST_F(Factoring, TinyBitLevelsStartAtKZero) {
  // k_min rounds down to 0, so class 0 starts with q = 1, which is no factor.
  const process_result r = run(TRIFEX_BIN, {"-v", "0", "-tf", "100003", "1", "9"}, ini());
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(dir_.read_file("results.txt"), "no factor for M100003 from 2^1 to 2^9 [trifex 0.21 75bit_mul32]\n");
}

TEST_F(Factoring, UnwritableResultsFileIsReportedOnScreen) {
  dir_.write_file("trifex.ini", ini());
  // A directory of that name cannot be opened for appending.
  ASSERT_EQ(std::system(("mkdir " + dir_.path() + "/results.txt").c_str()), 0);
  const process_result r = run_process(TRIFEX_BIN, {"-v", "0", "-tf", "60000253", "50", "51"}, dir_.path());
  EXPECT_EQ(r.exit_status, 2) << r.output;  // results not saved
  EXPECT_NE(r.output.find("M60000253 has a factor: 1835752740724751\n"), std::string::npos);
  // Once for the factor line; the result line of the stage is not tried (and
  // the shared pipe of stdout and stderr shows each message once).
  EXPECT_EQ(occurrences(r.output, "WARNING: can't open \"results.txt\""), 1) << r.output;
  EXPECT_EQ(occurrences(r.output, "ERROR: results of this stage could not be saved"), 1) << r.output;
}

}  // namespace
}  // namespace trifex::test
