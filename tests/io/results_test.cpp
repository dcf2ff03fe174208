/*
 * Checks the lines that report_factor and write_result_line send to the screen and append to
 * results.txt, and the decimal conversion in factor_to_decimal. The ResultsFile fixture fills one
 * mystuff_t, collects screen text in screen_ and supplies the clock through now_, so a test can
 * compare both destinations with exact text. Fixtures derived from it vary the ids, the
 * completeness mark and the form of the result line. The later tests make opening or writing fail
 * and follow stage_results_unsaved, which stays set until the caller clears it for the next stage.
 * The conversion tests need no fixture and compare with GMP.
 */
#include "io/results.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "kernels/params.h"
#include "support/oracle.h"
#include "support/text_shape.h"

namespace trifex {
namespace {

namespace fs = std::filesystem;

using test::has_shape;

// Runs each test in a fresh temporary directory, so results.txt is the
// test's own.
class ResultsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    // mkdtemp replaces the X's in place, so pattern must be a writable string and holds the real
    // name afterwards. directory_ is set only once that has succeeded.
    std::string pattern = (fs::temp_directory_path() / "trifex-results-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    fs::current_path(directory_);

    // The baseline that the expected texts are built on. A class_counter of 17 is below
    // CLASSES_WITH_FACTORS, so a result line with factors says "(partially tested)" unless a test
    // raises the counter.
    m_.mode = MODE_NORMAL;
    m_.exponent = 66362159;
    m_.bit_min = 70;
    m_.bit_max_stage = 71;
    m_.class_counter = 17;
    m_.kernel_name = "barrett76_mul32_gs";
  }
  // googletest calls this even when SetUp failed, hence the check for an empty directory_. The
  // working directory is changed back first, so that the process does not stand in a directory
  // being removed.
  void TearDown() override {
    fs::current_path(previous_);
    if (!directory_.empty()) fs::remove_all(directory_);
  }

  results_output output() {
    // Both functions refer to the fixture rather than to copies: a later change of now_ is seen by
    // an output made earlier. No error function is given here, and the warnings then arrive in
    // screen_ too.
    return {[this](std::string_view text) { screen_ += text; }, [this] { return now_; }};
  }
  void report(int index, const char* factor) { report_factor(&m_, index, factor, output()); }
  void result(int factors) { write_result_line(&m_, factors, output()); }

  // What a class pipeline does with the factors of one class.
  void report_class(int factors) {
    // The factors are "10000", "10001" and so on, so a line shows which index produced it. At
    // MAX_FACTORS_PER_CLASS or more, one extra call passes the total count and a null factor: for
    // 12 factors that is ten lines and then report(12, nullptr).
    for (int i = 0; i < factors && i < MAX_FACTORS_PER_CLASS; ++i) {
      report(i, ("1000" + std::to_string(i)).c_str());
    }
    if (factors >= MAX_FACTORS_PER_CLASS) report(factors, nullptr);
  }

  static bool file_exists() { return fs::exists("results.txt"); }
  // A file that does not exist reads as an empty string, so tests that care about the difference
  // ask file_exists().
  static std::string file_text() {
    std::ifstream in("results.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // ctime_r ends its text with a newline, which has to move behind the closing bracket. The text
  // is in local time, so it is computed from now_ instead of being written out as a constant.
  std::string stamp() const {
    char buffer[64];
    std::string text = ctime_r(&now_, buffer);
    text.pop_back();
    return "[" + text + "]\n";
  }

  mystuff_t m_;
  std::string screen_;
  // A fixed time keeps the stamps predictable; tests move it forward by hand.
  std::time_t now_ = 1700000000;

 private:
  fs::path previous_;
  fs::path directory_;
};

// The bracketed part with bit range, program version and kernel belongs to the file alone; the
// screen gets the bare sentence.
TEST_F(ResultsFile, FactorLineOnScreenAndInFile) {
  report(0, "3788615400091287311");
  EXPECT_EQ(screen_, "M66362159 has a factor: 3788615400091287311\n");
  EXPECT_EQ(file_text(),
            "M66362159 has a factor: 3788615400091287311 [TF:70:71:trifex 0.21 barrett76_mul32_gs]\n");
}

struct identity_case {
  const char* user;
  const char* computer;
  const char* prefix;

  // googletest finds this by argument-dependent lookup and uses it to describe the parameter in
  // its messages.
  friend void PrintTo(const identity_case& c, std::ostream* os) {
    *os << '"' << c.user << "\" \"" << c.computer << '"';
  }
};

class ResultsIdentity : public ResultsFile, public ::testing::WithParamInterface<identity_case> {};

// The screen text is the same for every pair of ids. In the file the prefix comes before each of
// the three lines, but a stamp comes only before the first factor and before the result, not
// before the overflow line. The index 11 with a null factor means 11 - 10 = 1 factor not shown.
TEST_P(ResultsIdentity, PrefixOnlyInFileAndOnlyWithBothIds) {
  const identity_case c = GetParam();
  m_.v5_user_id = c.user;
  m_.computer_id = c.computer;
  m_.timestamp_in_results = 1;
  report(0, "12345");
  report(11, nullptr);
  result(1);
  EXPECT_EQ(screen_,
            "M66362159 has a factor: 12345\n"
            "M66362159: 1 additional factors not shown\n"
            "found 1 factor for M66362159 from 2^70 to 2^71 (partially tested) [trifex 0.21 "
            "barrett76_mul32_gs]\n");
  const std::string prefix = c.prefix;
  EXPECT_EQ(file_text(), stamp() + prefix +
                             "M66362159 has a factor: 12345 [TF:70:71:trifex 0.21 barrett76_mul32_gs]\n" +
                             prefix + "M66362159: 1 additional factors not shown\n" + stamp() + prefix +
                             "found 1 factor for M66362159 from 2^70 to 2^71 (partially tested) [trifex "
                             "0.21 barrett76_mul32_gs]\n");
}

// Only the first row has both ids; with one of them empty the prefix is dropped entirely rather
// than printed in part.
INSTANTIATE_TEST_SUITE_P(Ids, ResultsIdentity,
                         ::testing::Values(identity_case{"alice", "box1", "UID: alice/box1, "},
                                           identity_case{"alice", "", ""},
                                           identity_case{"", "box1", ""},
                                           identity_case{"", "", ""}));

// The boundary case: report_class(10) does make the extra call with a null factor, but 10 - 10
// leaves nothing to count, so that call must print nothing.
TEST_F(ResultsFile, TenFactorsInAClassGiveNoOverflowLine) {
  report_class(10);
  std::string expected_screen;
  for (int i = 0; i < 10; ++i) expected_screen += "M66362159 has a factor: 1000" + std::to_string(i) + "\n";
  EXPECT_EQ(screen_, expected_screen);
  EXPECT_EQ(file_text().find("additional"), std::string::npos);
}

// Twelve factors give ten factor lines and one overflow line for 12 - 10 = 2, hence the 11
// newlines counted at the end.
TEST_F(ResultsFile, TwelveFactorsInAClassGiveTheOverflowLine) {
  report_class(12);
  const std::string screen_tail = "M66362159 has a factor: 10009\nM66362159: 2 additional factors not shown\n";
  // Without this stop a shorter text would make the unsigned subtraction below wrap around, and
  // substr would throw instead of giving a readable failure.
  ASSERT_GE(screen_.size(), screen_tail.size());
  EXPECT_EQ(screen_.substr(screen_.size() - screen_tail.size()), screen_tail);
  const std::string file = file_text();
  const std::string file_tail =
      "M66362159 has a factor: 10009 [TF:70:71:trifex 0.21 barrett76_mul32_gs]\n"
      "M66362159: 2 additional factors not shown\n";
  ASSERT_GE(file.size(), file_tail.size());
  EXPECT_EQ(file.substr(file.size() - file_tail.size()), file_tail);
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 11);
}

struct mark_case {
  int stop_after_factor;
  int class_counter;
  const char* mark;

  friend void PrintTo(const mark_case& c, std::ostream* os) {
    *os << "StopAfterFactor " << c.stop_after_factor << " class_counter " << c.class_counter;
  }
};

class ResultsCompleteness : public ResultsFile, public ::testing::WithParamInterface<mark_case> {};

// The star follows the bit range in the file when stop_after_factor is 2 and classes are still
// left to run.
TEST_P(ResultsCompleteness, StarOnlyWhenTheRunStopsEarly) {
  const mark_case c = GetParam();
  m_.stop_after_factor = c.stop_after_factor;
  m_.class_counter = c.class_counter;
  report(0, "7");
  EXPECT_EQ(file_text(), std::string("M66362159 has a factor: 7 [TF:70:71") + c.mark +
                             ":trifex 0.21 barrett76_mul32_gs]\n");
}

// The rows with 2 walk over the boundary: one class short of CLASSES_WITH_FACTORS still has the
// star, the full count has none. With 1 or 0 there is no star even after a single class.
INSTANTIATE_TEST_SUITE_P(StopAfterFactor, ResultsCompleteness,
                         ::testing::Values(mark_case{2, 1, "*"},
                                           mark_case{2, CLASSES_WITH_FACTORS - 1, "*"},
                                           mark_case{2, CLASSES_WITH_FACTORS, ""},
                                           mark_case{1, 1, ""},
                                           mark_case{0, 1, ""}));

// name becomes the suffix of the test's name, and line is the whole expected line without its
// newline, the same for screen and file.
struct result_case {
  const char* name;
  int factors;
  int bit_min;
  int bit_max;
  int class_counter;
  const char* line;

  friend void PrintTo(const result_case& c, std::ostream* os) { *os << c.line; }
};

class ResultsResultLine : public ResultsFile, public ::testing::WithParamInterface<result_case> {};

// No factor is reported first, so the result line must be correct from the count passed in and the
// state in m_ alone.
TEST_P(ResultsResultLine, FormChosenByCountAndCompleteness) {
  const result_case& c = GetParam();
  m_.bit_min = c.bit_min;
  m_.bit_max_stage = c.bit_max;
  m_.class_counter = c.class_counter;
  m_.kernel_name = "75bit_mul32";
  result(c.factors);
  EXPECT_EQ(screen_, std::string(c.line) + "\n");
  EXPECT_EQ(file_text(), std::string(c.line) + "\n");
}

// The class count at which a run counts as complete.
constexpr int all_classes = CLASSES_WITH_FACTORS;

// The two forms differ in more than words. The "found" form pads the exponents to two places ("2^
// 5"), the "no factor" form does not ("2^5"), and an early stop is marked only when factors were
// found.
const result_case result_cases[] = {
    {"NoFactor", 0, 70, 71, all_classes, "no factor for M66362159 from 2^70 to 2^71 [trifex 0.21 75bit_mul32]"},
    {"NoFactorSmallBits", 0, 5, 9, all_classes, "no factor for M66362159 from 2^5 to 2^9 [trifex 0.21 75bit_mul32]"},
    {"NoFactorEarlyStopIsStillNoFactor", 0, 70, 71, 3,
     "no factor for M66362159 from 2^70 to 2^71 [trifex 0.21 75bit_mul32]"},
    {"OneFactor", 1, 70, 71, all_classes, "found 1 factor for M66362159 from 2^70 to 2^71 [trifex 0.21 75bit_mul32]"},
    {"TwoFactors", 2, 70, 71, all_classes,
     "found 2 factors for M66362159 from 2^70 to 2^71 [trifex 0.21 75bit_mul32]"},
    {"FoundSmallBits", 3, 5, 9, all_classes, "found 3 factors for M66362159 from 2^ 5 to 2^ 9 [trifex 0.21 75bit_mul32]"},
    {"Partial", 1, 70, 71, all_classes - 1,
     "found 1 factor for M66362159 from 2^70 to 2^71 (partially tested) [trifex 0.21 75bit_mul32]"},
    {"PartialSmallBits", 2, 8, 9, 1,
     "found 2 factors for M66362159 from 2^ 8 to 2^ 9 (partially tested) [trifex 0.21 75bit_mul32]"},
};

// googletest needs these names to be unique and made of letters, digits and underscores, so a new
// row must follow that.
INSTANTIATE_TEST_SUITE_P(Forms, ResultsResultLine, ::testing::ValuesIn(result_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two classes and a result an hour apart give three different stamps. The second factor of the
// first class gets none, since the stamp goes with index 0.
TEST_F(ResultsFile, TimeStampsBeforeEachClassWithFactorsAndBeforeTheResult) {
  m_.timestamp_in_results = 1;
  m_.class_counter = all_classes;
  report_class(2);
  // Each stamp is taken before now_ moves on, as stamp() reads the current value.
  const std::string first = stamp();
  now_ += 3600;
  report_class(1);
  const std::string second = stamp();
  now_ += 3600;
  result(3);
  const std::string third = stamp();

  const auto factor = [](const char* q) {
    return std::string("M66362159 has a factor: ") + q + " [TF:70:71:trifex 0.21 barrett76_mul32_gs]\n";
  };
  EXPECT_EQ(file_text(), first + factor("10000") + factor("10001") + second + factor("10000") + third +
                             "found 3 factors for M66362159 from 2^70 to 2^71 [trifex 0.21 "
                             "barrett76_mul32_gs]\n");
  EXPECT_NE(first, second);
  EXPECT_TRUE(has_shape(first, "[Aaa Aaa _9 99:99:99 9999]\n"))
      << first;
  // The first bracket on the screen must be the one that opens "[trifex" in the result line.
  EXPECT_EQ(screen_.find('['), screen_.find("[trifex")) << "time stamps never go to the screen";
}

TEST_F(ResultsFile, NoTimeStampsUnlessEnabled) {
  report_class(2);
  result(2);
  // Factor and result lines end in "]", so a stamp after one of them would show up as "]",
  // newline, "[". The check of the first character covers a stamp at the very top of the file.
  EXPECT_EQ(file_text().find("]\n["), std::string::npos);
  EXPECT_NE(file_text().front(), '[');
}

// The extra newline comes once, before index 0, and goes to the screen only: the file still starts
// with the "M" of the factor line.
TEST_F(ResultsFile, CompactModeEndsTheProgressLineBeforeTheFirstFactor) {
  m_.print_mode = 1;
  report_class(2);
  EXPECT_EQ(screen_, "\nM66362159 has a factor: 10000\nM66362159 has a factor: 10001\n");
  EXPECT_EQ(file_text().front(), 'M');
}

// Twelve factors also exercise the overflow line, so all three kinds of line are shown to be
// suppressed.
TEST_F(ResultsFile, QuickSelftestIsSilent) {
  m_.mode = MODE_SELFTEST_QUICK;
  report_class(12);
  result(12);
  EXPECT_EQ(screen_, "");
  EXPECT_FALSE(file_exists());
}

TEST_F(ResultsFile, FullSelftestShowsLinesButNeverCreatesTheFile) {
  m_.mode = MODE_SELFTEST_FULL;
  // The stamp and both ids are switched on to show that they leave the screen text unchanged in
  // this mode.
  m_.timestamp_in_results = 1;
  m_.class_counter = 1;  // self-tests run one class: the result still counts as complete
  m_.v5_user_id = "alice";
  m_.computer_id = "box1";
  report(0, "42");
  report(11, nullptr);
  result(1);
  EXPECT_EQ(screen_,
            "M66362159 has a factor: 42\n"
            "M66362159: 1 additional factors not shown\n"
            "found 1 factor for M66362159 from 2^70 to 2^71 [trifex 0.21 barrett76_mul32_gs]\n");
  EXPECT_FALSE(file_exists());
}

TEST_F(ResultsFile, AppendsToExistingContent) {
  {
    // The inner scope closes the stream, so its text is in the file before the code under test
    // appends.
    std::ofstream earlier("results.txt");
    earlier << "earlier line\n";
  }
  result(0);
  EXPECT_EQ(file_text(),
            "earlier line\nno factor for M66362159 from 2^70 to 2^71 [trifex 0.21 barrett76_mul32_gs]\n");
}

// The line itself reaches the screen before the warning about it, and the two later lines of the
// stage appear without a further warning.
TEST_F(ResultsFile, UnopenableFileIsWarnedAboutOncePerStage) {
  fs::create_directory("results.txt");  // opening a directory for appending fails
  report(0, "12345");
  report(11, nullptr);
  result(1);
  const std::string warning =
      "WARNING: can't open \"results.txt\" for appending (Is a directory), this result is not saved!\n";
  const std::string result_line =
      "found 1 factor for M66362159 from 2^70 to 2^71 (partially tested) [trifex 0.21 barrett76_mul32_gs]\n";
  // The stage's later lines are not even tried: the first loss dooms them.
  EXPECT_EQ(screen_, "M66362159 has a factor: 12345\n" + warning + "M66362159: 1 additional factors not shown\n" +
                         result_line);
  EXPECT_TRUE(m_.stage_results_unsaved);
  // The next stage tries again.
  screen_.clear();
  // Clearing the flag is the caller's part at the start of a stage; only then is the file tried
  // again, and a new failure is warned about again.
  m_.stage_results_unsaved = false;
  result(1);
  EXPECT_EQ(screen_, result_line + warning);
}

TEST_F(ResultsFile, LinesAfterALossOfTheStageGoOnlyToTheScreen) {
  // A loss that passes before the stage ends (the disk is freed, a link is
  // mended): the rerun of the stage must find no result line without its
  // factor line.
  fs::create_directory("results.txt");
  EXPECT_FALSE(report_factor(&m_, 0, "12345", output()));
  // From here on the file could be created, so the failures that follow come from the flag and not
  // from the file system.
  fs::remove("results.txt");
  EXPECT_FALSE(report_factor(&m_, 1, "67890", output()));
  EXPECT_FALSE(write_result_line(&m_, 2, output()));
  EXPECT_FALSE(file_exists());
  EXPECT_NE(screen_.find("M66362159 has a factor: 67890\n"), std::string::npos) << screen_;
  EXPECT_NE(screen_.find("found 2 factors for M66362159"), std::string::npos) << screen_;
  EXPECT_TRUE(m_.stage_results_unsaved);
  // Three lines were refused, yet this stays at 1.
  EXPECT_EQ(m_.run_results_lost, 1);

  // The rerun (tf clears the flag of the stage) writes everything; the loss
  // of the run stays on record for the exit status.
  m_.stage_results_unsaved = false;
  EXPECT_TRUE(report_factor(&m_, 0, "12345", output()));
  EXPECT_TRUE(write_result_line(&m_, 1, output()));
  EXPECT_EQ(file_text(),
            "M66362159 has a factor: 12345 [TF:70:71:trifex 0.21 barrett76_mul32_gs]\n"
            "found 1 factor for M66362159 from 2^70 to 2^71 (partially tested) [trifex 0.21 barrett76_mul32_gs]\n");
  EXPECT_EQ(m_.run_results_lost, 1);
}

// A plain open of a FIFO for writing waits until a reader appears, which would hang the run.
// /dev/full does open, so it has to be refused for its type and not for a failed open.
TEST_F(ResultsFile, FifosAndDevicesAreRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  struct place {
    const char* what;
    const char* name;
    bool reader;  // a reader holds the FIFO open, so that the open itself succeeds
  };
  const place places[] = {{"FIFO without a reader", "pipe", false},
                          {"FIFO with a reader", "pipe", true},
                          {"device", "/dev/full", false}};
  for (const place& p : places) {
    if (!fs::exists(p.name)) continue;
    // With O_NONBLOCK the read end opens at once although nobody is writing.
    const int reader = p.reader ? ::open(p.name, O_RDONLY | O_NONBLOCK) : -1;
    screen_.clear();
    // Left set by the place before, the flag would keep this one from being tried and its warning
    // from appearing.
    m_.stage_results_unsaved = false;
    m_.resultfile = p.name;
    EXPECT_FALSE(report_factor(&m_, 0, "12345", output())) << p.what;
    EXPECT_EQ(screen_, "M66362159 has a factor: 12345\nWARNING: can't open \"" + std::string(p.name) +
                           "\" for appending (Not a regular file), this result is not saved!\n")
        << p.what;
    if (reader >= 0) {
      char byte;
      // read gives 0 when no writer has the FIFO open and -1 when one has but sent nothing; a
      // result of 1 would mean that a byte got through.
      EXPECT_LE(::read(reader, &byte, 1), 0) << p.what << ": nothing may reach the reader";
      ::close(reader);
    }
  }
}

// With an error function in place the warnings go there instead of to the screen. The first call
// succeeds and creates the file, which is then replaced by a directory. Both reporting functions
// must set the flag, so it is cleared between them, and that also yields the second warning.
TEST_F(ResultsFile, UnsavedResultsAreFlaggedAndWarnedAboutOnTheErrorStream) {
  std::string errors;
  results_output seam = output();
  seam.error = [&errors](std::string_view text) { errors += text; };
  EXPECT_TRUE(report_factor(&m_, 0, "12345", seam));
  EXPECT_FALSE(m_.stage_results_unsaved);
  fs::remove("results.txt");
  fs::create_directory("results.txt");
  EXPECT_FALSE(report_factor(&m_, 0, "12345", seam));
  EXPECT_TRUE(m_.stage_results_unsaved);
  m_.stage_results_unsaved = false;
  EXPECT_FALSE(write_result_line(&m_, 1, seam));
  EXPECT_TRUE(m_.stage_results_unsaved);
  const std::string warning =
      "WARNING: can't open \"results.txt\" for appending (Is a directory), this result is not saved!\n";
  EXPECT_EQ(errors, warning + warning);
}

TEST_F(ResultsFile, FailedWriteLeavesNoPartialLine) {
  {
    std::ofstream earlier("results.txt");
    earlier << "earlier line\n";
  }
  // A file size limit a few bytes above the current size makes the next
  // write stop in the middle of the line, as a full disk does.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG,
  // whose text is the "File too large" expected below.
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  // The file holds 13 bytes, so 7 bytes of the new line fit before the limit. They must be gone
  // again afterwards. Only the soft limit is lowered, as an unprivileged process could not raise
  // the hard one back.
  limit.rlim_cur = 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const bool saved = report_factor(&m_, 0, "12345", output());
  // Limit and handler apply to the whole process, so they are restored before any check can fail
  // or write output.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(file_text(), "earlier line\n");
  EXPECT_NE(screen_.find("WARNING: can't write to \"results.txt\" (File too large), this result is not saved!\n"),
            std::string::npos)
      << screen_;
}

// Without the added newline the new line would run on from the cut one and spoil both.
TEST_F(ResultsFile, TornLastLineGetsItsNewlineBeforeTheNextLine) {
  {
    std::ofstream earlier("results.txt");
    earlier << "M66362159 has a factor: 123";  // cut short by a crash
  }
  EXPECT_TRUE(write_result_line(&m_, 0, output()));
  EXPECT_EQ(file_text(),
            "M66362159 has a factor: 123\nno factor for M66362159 from 2^70 to 2^71 [trifex 0.21 barrett76_mul32_gs]\n");
}

// factor_to_decimal against GMP.
int192 words_of(const test::big& value) {
  uint32_t w[6];
  value.to_words(w, 6, 32);
  return {w[0], w[1], w[2], w[3], w[4], w[5]};
}

// Gives 2^bits - minus; with minus 0 it is a single set bit. For 192 and 1 the intermediate 2^192
// needs 193 bits, which GMP allows, and the result fits six words again.
test::big power_of_two_minus(int bits, uint64_t minus) {
  test::big value;
  mpz_setbit(value.get(), static_cast<mp_bitcnt_t>(bits));
  mpz_sub_ui(value.get(), value.get(), minus);
  return value;
}

// The fixed values sit on edges: zero, the step from one digit to two (9 and 10), and the step
// from one word to two (4294967295 and 4294967296).
TEST(FactorToDecimal, MatchesGmp) {
  std::vector<test::big> values = {test::big(uint64_t{0}), test::big(uint64_t{1}), test::big(uint64_t{9}),
                                   test::big(uint64_t{10}), test::big(uint64_t{4294967295u}),
                                   test::big(uint64_t{4294967296u}),
                                   test::big(std::string("18446744073709551615")),
                                   test::big(std::string("3788615400091287311")),
                                   test::big(std::string("75557863725914323419137")),  // 2^76 + 1
                                   power_of_two_minus(96, 1), power_of_two_minus(144, 1),
                                   power_of_two_minus(192, 1), power_of_two_minus(191, 0)};
  // A single set bit in every word position, and each word alone all ones.
  for (int bit = 31; bit < 192; bit += 32) values.push_back(power_of_two_minus(bit, 0));
  // Word 1, for example, sets bits 32 to 63, which is 2^64 - 2^32: the words around it are zero
  // and must still count in the result.
  for (int word = 0; word < 6; ++word) {
    test::big value;
    for (int b = 0; b < 32; ++b) mpz_setbit(value.get(), static_cast<mp_bitcnt_t>(32 * word + b));
    values.push_back(value);
  }
  for (const test::big& value : values) {
    char text[64];
    factor_to_decimal(words_of(value), text);
    EXPECT_EQ(std::string(text), value.str());
  }
}

// The value is 2^192 - 1. Its 58 digits fill text[0] to text[57] and the NUL takes text[58], so
// text[59] is the first byte that must keep its '#'. A caller's buffer therefore needs 59 bytes.
TEST(FactorToDecimal, LargestValueHas58Digits) {
  char text[64];
  std::memset(text, '#', sizeof text);
  factor_to_decimal(int192{~0u, ~0u, ~0u, ~0u, ~0u, ~0u}, text);
  EXPECT_STREQ(text, "6277101735386680763835789423207666416102355444464034512895");
  EXPECT_EQ(text[59], '#') << "wrote past the terminating NUL";
}

}  // namespace
}  // namespace trifex
