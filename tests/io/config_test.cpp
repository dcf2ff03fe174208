/*
 * Writes trifex.ini texts into a scratch directory, runs load_settings on them and checks the
 * resulting settings together with the warnings and the listing printed to stdout. Most tests go
 * through the fixture's load, which returns both as one value. Two tables drive the bulk of the
 * cases: one puts lines in front of a complete valid file to test bounds and repairs, the other
 * supplies the entire file to test how a line is recognised. The working directory and stdout
 * belong to the whole process, so the fixture restores the first and load captures the second
 * around each call. The last tests call the key readers directly and run a load under a memory
 * limit in a child process.
 */
#include "io/config.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/text_parts.h"

namespace trifex {
namespace {

// Every key with a valid value; the device sieve on, so that its keys are
// read too. Cases put their own lines in front: the first match wins.
const char* const VALID_INI =
    "SievePrimes=25000\n"
    "SievePrimesAdjust=1\n"
    "SievePrimesMin=2000\n"
    "SievePrimesMax=200000\n"
    "NumStreams=3\n"
    "CPUStreams=3\n"
    "GridSize=3\n"
    "SieveOnGPU=1\n"
    "GPUSievePrimes=82486\n"
    "GPUSieveSize=64\n"
    "GPUSieveProcessSize=16\n"
    "Checkpoints=1\n"
    "CheckpointDelay=30\n"
    "WorkFileAddDelay=600\n"
    "Stages=1\n"
    "StopAfterFactor=1\n"
    "PrintMode=0\n"
    "V5UserID=user\n"
    "ComputerID=box\n"
    "ProgressHeader=header\n"
    "ProgressFormat=format\n"
    "AllowSleep=0\n"
    "TimeStampInResults=0\n";

using test::lines_of;

// The warnings and their continuation lines, in order.
std::vector<std::string> warnings_of(const std::string& text) {
  std::vector<std::string> warnings;
  for (const std::string& line : lines_of(text)) {
    // rfind with position 0 can match at the start of the line and nowhere else, so this is a
    // prefix test. The prefix has no colon because some warnings begin with "WARNING," instead. A
    // continuation line is kept as an entry of its own, so one repair may yield two entries.
    if (line.rfind("WARNING", 0) == 0 || line.rfind("         -->", 0) == 0) warnings.push_back(line);
  }
  return warnings;
}

// Compares entire lines, so the column spacing of the listing is part of what is checked and a
// longer line that merely contains the wanted text does not count.
bool has_line(const std::string& text, const std::string& wanted) {
  for (const std::string& line : lines_of(text)) {
    if (line == wanted) return true;
  }
  return false;
}

// Runs load_settings in a scratch directory that holds the given trifex.ini
// (or none), and restores the working directory afterwards.
class ConfigFileTest : public ::testing::Test {
 protected:
  // What one run produced: the settings after all repairs and everything printed to stdout while
  // they were read.
  struct loaded {
    mystuff_t settings;
    std::string output;
  };

  // The old directory has to be recorded before the change, since TearDown returns to it. TearDown
  // runs before the fixture's members are destroyed, so the process has already left the scratch
  // directory when dir_ goes away.
  void SetUp() override {
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_dir_); }

  // Writes into the scratch directory, which is also the working directory during a test, so the
  // readers find the file by its bare name.
  void write(const std::string& name, const std::string& content) { dir_.write_file(name, content); }

  // An empty optional stands for a missing file, which is not the same as an empty string: that
  // creates a file without any lines.
  loaded load(const std::optional<std::string>& ini, int verbosity = 1) {
    // A test may call load several times. Without this removal, a load without a file would read
    // the one left by the call before.
    std::filesystem::remove(CONFIG_FILE_NAME);
    if (ini) dir_.write_file(CONFIG_FILE_NAME, *ini);
    loaded result;
    // Has to be set before load_settings, which decides by it how much of the listing to print.
    result.settings.verbosity = verbosity;
    testing::internal::CaptureStdout();
    load_settings(&result.settings);
    result.output = testing::internal::GetCapturedStdout();
    return result;
  }

 private:
  test::scratch_dir dir_;
  std::filesystem::path previous_dir_;
};

// The raw string starts with a line break, so the expected output begins with an empty line. The
// two identity keys are listed as (none) without a warning, while the two progress texts give a
// warning but no listing line at this verbosity.
const char* const NO_FILE_OUTPUT = R"(
Runtime options
WARNING: Cannot read SievePrimes from trifex.ini, using default value (25000)
  SievePrimes               25000
WARNING: Cannot read SievePrimesAdjust from trifex.ini, using default value (1)
  SievePrimesAdjust         1
WARNING: Cannot read SievePrimesMin from trifex.ini, using min value (2000)
  SievePrimesMin            2000
WARNING: Cannot read SievePrimesMax from trifex.ini, using max value (200000)
  SievePrimesMax            200000
WARNING: Cannot read NumStreams from trifex.ini, using default value (3)
  NumStreams                3
WARNING: Cannot read CPUStreams from trifex.ini, using default value (3)
  CPUStreams                3
WARNING: Cannot read GridSize from trifex.ini, using default value (3)
  GridSize                  3
WARNING: Cannot read SieveOnGPU from trifex.ini, enabled by default
  GPU Sieving               enabled
WARNING: Cannot read GPUSievePrimes from trifex.ini, using default value (82486)
  GPUSievePrimes            82486
WARNING: Cannot read GPUSieveSize from trifex.ini, using default value (64)
  GPUSieveSize              64Mi bits
WARNING: Cannot read GPUSieveProcessSize from trifex.ini, using default value (16)
  GPUSieveProcessSize       16Ki bits
WARNING: Cannot read Checkpoints from trifex.ini, enabled by default
  Checkpoints               enabled
WARNING: Cannot read CheckpointDelay from trifex.ini, set to 30s by default
  CheckpointDelay           30s
WARNING: Cannot read WorkFileAddDelay from trifex.ini, set to 600s by default
  WorkFileAddDelay          600s
WARNING: Cannot read Stages from trifex.ini, enabled by default
  Stages                    enabled
WARNING: Cannot read StopAfterFactor from trifex.ini, set to 1 by default
  StopAfterFactor           bitlevel
WARNING: Cannot read PrintMode from trifex.ini, set to 0 by default
  PrintMode                 full
  V5UserID                  (none)
  ComputerID                (none)
WARNING, no ProgressHeader specified in trifex.ini, using default
WARNING, no ProgressFormat specified in trifex.ini, using default
WARNING: Cannot read AllowSleep from trifex.ini, set to 0 by default
  AllowSleep                no
WARNING: Cannot read TimeStampInResults from trifex.ini, set to 0 by default
  TimeStampInResults        no
)";

// This header and the format below are compared character for character, both as stored settings
// and, in quotes, as listing lines at verbosity 2.
const char* const DEFAULT_HEADER = "Date   Time     Pct    ETA | Exponent    Bits | GHz-d/day    Sieve     Wait";
const char* const DEFAULT_FORMAT = "%d %T  %p %e | %M %l-%u |   %g  %s  %W%%";

TEST_F(ConfigFileTest, MissingFileGivesDefaultsAndExactListing) {
  // The user and computer fields start non-empty to show they are cleared.
  std::filesystem::remove(CONFIG_FILE_NAME);
  // Filled by hand instead of through load, which offers no way to preset the two identity fields.
  // The verbosity stays at the struct's own initial value, and the expected text is what level 1
  // prints: it has the GPU Sieving line and no progress texts.
  mystuff_t m;
  m.v5_user_id = "stale";
  m.computer_id = "stale";
  testing::internal::CaptureStdout();
  load_settings(&m);
  const std::string output = testing::internal::GetCapturedStdout();

  EXPECT_EQ(output, NO_FILE_OUTPUT);
  int cannot_read = 0;
  for (const std::string& line : lines_of(output)) cannot_read += line.rfind("WARNING: Cannot read ", 0) == 0;
  // VALID_INI names 23 keys. The four text keys do not use this wording, which leaves 19 numeric
  // ones.
  EXPECT_EQ(cannot_read, 19);

  EXPECT_EQ(m.sieve_primes, 25000);
  EXPECT_EQ(m.sieve_primes_adjust, 1);
  EXPECT_EQ(m.sieve_primes_min, 2000);
  EXPECT_EQ(m.sieve_primes_max, 200000);
  EXPECT_EQ(m.num_streams, 3);
  EXPECT_EQ(m.cpu_streams, 3);
  // The setting holds the converted value and not the number from the file: 131072 doubled
  // GridSize times, so 3 gives 1048576.
  EXPECT_EQ(m.threads_per_grid_max, 1048576);
  EXPECT_EQ(m.gpu_sieving, 1);
  EXPECT_EQ(m.gpu_sieve_primes, 82486);
  // The key counts units of 1048576 bits, while the processing size below counts units of 1024
  // bits.
  EXPECT_EQ(m.gpu_sieve_size, 64 * 1048576);
  EXPECT_EQ(m.gpu_sieve_processing_size, 16 * 1024);
  EXPECT_EQ(m.checkpoints, 1);
  EXPECT_EQ(m.checkpoint_delay, 30);
  EXPECT_EQ(m.addfile_delay, 600);
  EXPECT_EQ(m.stages, 1);
  EXPECT_EQ(m.stop_after_factor, 1);
  EXPECT_EQ(m.print_mode, 0);
  EXPECT_EQ(m.v5_user_id, "");
  EXPECT_EQ(m.computer_id, "");
  EXPECT_EQ(m.progress_header, DEFAULT_HEADER);
  EXPECT_EQ(m.progress_format, DEFAULT_FORMAT);
  EXPECT_EQ(m.allow_sleep, 0);
  EXPECT_EQ(m.timestamp_in_results, 0);
}

TEST_F(ConfigFileTest, ValidFileIsTakenAsWrittenWithoutWarnings) {
  const loaded r = load(std::string(VALID_INI));
  // The captured output is attached to the message, so that a failure shows which key was
  // complained about.
  EXPECT_TRUE(warnings_of(r.output).empty()) << r.output;
  EXPECT_EQ(r.settings.v5_user_id, "user");
  EXPECT_EQ(r.settings.computer_id, "box");
  EXPECT_EQ(r.settings.progress_header, "header");
  EXPECT_EQ(r.settings.progress_format, "format");
}

// The example file shipped with the program sets every key to its default.
TEST_F(ConfigFileTest, ExampleFileHoldsTheDefaults) {
  // The path is built from the source directory because SetUp has already moved the process to the
  // scratch directory, where a relative path would not find the shipped file.
  std::ifstream example(std::string(TRIFEX_SOURCE_DIR) + "/trifex.ini", std::ios::binary);
  ASSERT_TRUE(example.good());
  std::ostringstream text;
  text << example.rdbuf();
  const loaded r = load(text.str());
  EXPECT_TRUE(warnings_of(r.output).empty()) << r.output;

  // The reference values come from a run without a file and not from a second list of numbers, so
  // a changed default makes this test fail until the example file is changed too.
  const mystuff_t defaults = load(std::nullopt).settings;
  const mystuff_t& m = r.settings;
  // Pointers to members let one loop compare all the integer settings listed here. A new integer
  // setting must be added by hand, otherwise the example file is not compared for it.
  for (int mystuff_t::*field :
       {&mystuff_t::sieve_primes, &mystuff_t::sieve_primes_adjust, &mystuff_t::sieve_primes_min,
        &mystuff_t::sieve_primes_max, &mystuff_t::num_streams, &mystuff_t::cpu_streams,
        &mystuff_t::threads_per_grid_max, &mystuff_t::gpu_sieving, &mystuff_t::gpu_sieve_primes,
        &mystuff_t::gpu_sieve_size, &mystuff_t::gpu_sieve_processing_size, &mystuff_t::checkpoints,
        &mystuff_t::checkpoint_delay, &mystuff_t::addfile_delay, &mystuff_t::stages, &mystuff_t::stop_after_factor,
        &mystuff_t::print_mode, &mystuff_t::allow_sleep, &mystuff_t::timestamp_in_results}) {
    EXPECT_EQ(m.*field, defaults.*field);
  }
  EXPECT_EQ(m.v5_user_id, "");
  EXPECT_EQ(m.computer_id, "");
  EXPECT_EQ(m.progress_header, DEFAULT_HEADER);
  EXPECT_EQ(m.progress_format, DEFAULT_FORMAT);

  // The device sieve is on, so its three keys above were read from the file.
  EXPECT_EQ(m.gpu_sieving, 1);
}

// One line, or a few, that override the valid file, and what must come of them for a single
// setting.
struct bound_case {
  const char* name;
  const char* lines;  // put in front of VALID_INI
  // Selects the setting to compare. It need not be the one named first in the lines: the highest
  // valid SievePrimesMin, for instance, needs a raised SievePrimes in front of it.
  int mystuff_t::*field;
  // The stored value after repair and conversion. GPUSieveSize=3, for example, is raised to 4 and
  // stored as 4 * 1048576.
  int expected;
  // The complete list in order, where an empty list demands silence. GPUSieveProcessSize=52 needs
  // three entries: it is no multiple of 8, a continuation line reports the change to 48, and 48
  // then exceeds the maximum and becomes 32.
  std::vector<std::string> warnings;
};

// The fixture already derives from ::testing::Test, so the parameter is added through
// WithParamInterface. TestWithParam would bring in a second Test base.
class ConfigBoundTest : public ConfigFileTest, public ::testing::WithParamInterface<bound_case> {};

TEST_P(ConfigBoundTest, ValueAndWarnings) {
  const bound_case& c = GetParam();
  // The case's lines come first and the first match wins. With SievePrimes=1000 in front, the
  // 25000 in VALID_INI is not reached, and 1000 is raised to 2000 with one warning.
  const loaded r = load(std::string(c.lines) + VALID_INI);
  EXPECT_EQ(r.settings.*(c.field), c.expected);
  EXPECT_EQ(warnings_of(r.output), c.warnings);
  // Whatever was repaired, the adjustment range still holds the start value.
  EXPECT_LE(r.settings.sieve_primes_min, r.settings.sieve_primes);
  // This and the check before it hold for each case, also for those about unrelated keys.
  EXPECT_LE(r.settings.sieve_primes, r.settings.sieve_primes_max);
}

// The SievePrimes limits depend on each other. A SievePrimesMin of 30000 lies above the start
// value 25000 and falls back to 2000, not to 25000, though a minimum equal to the start value is
// accepted. A SievePrimesMax below the start value goes to 200000 in the same way. A number too
// large for an int is read as 2147483647, and the warning shows that number. A processing size of
// 24 fails with the sieve size 64, as 65536 / 24 is not whole, and becomes 16; with 96 it stays,
// as 98304 / 24 = 4096.
const bound_case BOUND_CASES[] = {
    {"SievePrimesBelowMin", "SievePrimes=1000\n", &mystuff_t::sieve_primes, 2000,
     {"WARNING: Read SievePrimes=1000 from trifex.ini, using min value (2000)"}},
    {"SievePrimesAboveMax", "SievePrimes=300000\n", &mystuff_t::sieve_primes, 200000,
     {"WARNING: Read SievePrimes=300000 from trifex.ini, using max value (200000)"}},
    {"SievePrimesNegative", "SievePrimes=-5\n", &mystuff_t::sieve_primes, 2000,
     {"WARNING: Read SievePrimes=-5 from trifex.ini, using min value (2000)"}},
    {"SievePrimesLowestValid", "SievePrimes=2000\n", &mystuff_t::sieve_primes, 2000, {}},
    {"SievePrimesHighestValid", "SievePrimes=200000\n", &mystuff_t::sieve_primes, 200000, {}},
    {"SievePrimesOverflowSaturates", "SievePrimes=99999999999\n", &mystuff_t::sieve_primes, 200000,
     {"WARNING: Read SievePrimes=2147483647 from trifex.ini, using max value (200000)"}},
    {"SievePrimesAdjustTwo", "SievePrimesAdjust=2\n", &mystuff_t::sieve_primes_adjust, 1,
     {"WARNING: SievePrimesAdjust must be 0 or 1, using default value (1)"}},
    {"SievePrimesAdjustNegative", "SievePrimesAdjust=-1\n", &mystuff_t::sieve_primes_adjust, 1,
     {"WARNING: SievePrimesAdjust must be 0 or 1, using default value (1)"}},
    {"SievePrimesAdjustOff", "SievePrimesAdjust=0\n", &mystuff_t::sieve_primes_adjust, 0, {}},
    {"SievePrimesMinBelowRange", "SievePrimesMin=1999\n", &mystuff_t::sieve_primes_min, 2000,
     {"WARNING: Read SievePrimesMin=1999 from trifex.ini, using min value (2000)"}},
    {"SievePrimesMinAboveSievePrimes", "SievePrimesMin=30000\n", &mystuff_t::sieve_primes_min, 2000,
     {"WARNING: Read SievePrimesMin=30000 from trifex.ini, using min value (2000)"}},
    {"SievePrimesMinEqualSievePrimes", "SievePrimesMin=25000\n", &mystuff_t::sieve_primes_min, 25000, {}},
    {"SievePrimesMinHighestValid", "SievePrimes=200000\nSievePrimesMin=199999\n", &mystuff_t::sieve_primes_min,
     199999, {}},
    {"SievePrimesMinAboveRange", "SievePrimes=200000\nSievePrimesMin=200000\n", &mystuff_t::sieve_primes_min, 2000,
     {"WARNING: Read SievePrimesMin=200000 from trifex.ini, using min value (2000)"}},
    {"SievePrimesMaxBelowSievePrimes", "SievePrimesMax=20000\n", &mystuff_t::sieve_primes_max, 200000,
     {"WARNING: Read SievePrimesMax=20000 from trifex.ini, using max value (200000)"}},
    {"SievePrimesMaxAboveRange", "SievePrimesMax=200001\n", &mystuff_t::sieve_primes_max, 200000,
     {"WARNING: Read SievePrimesMax=200001 from trifex.ini, using max value (200000)"}},
    {"SievePrimesMaxLowestValid", "SievePrimes=2000\nSievePrimesMax=2001\n", &mystuff_t::sieve_primes_max, 2001, {}},
    {"SievePrimesMaxBelowRange", "SievePrimes=2000\nSievePrimesMax=2000\n", &mystuff_t::sieve_primes_max, 200000,
     {"WARNING: Read SievePrimesMax=2000 from trifex.ini, using max value (200000)"}},
    {"NumStreamsZero", "NumStreams=0\n", &mystuff_t::num_streams, 1,
     {"WARNING: Read NumStreams=0 from trifex.ini, using min value (1)"}},
    {"NumStreamsEleven", "NumStreams=11\n", &mystuff_t::num_streams, 10,
     {"WARNING: Read NumStreams=11 from trifex.ini, using max value (10)"}},
    {"NumStreamsTen", "NumStreams=10\n", &mystuff_t::num_streams, 10, {}},
    {"CPUStreamsZero", "CPUStreams=0\n", &mystuff_t::cpu_streams, 1,
     {"WARNING: Read CPUStreams=0 from trifex.ini, using min value (1)"}},
    {"CPUStreamsSix", "CPUStreams=6\n", &mystuff_t::cpu_streams, 5,
     {"WARNING: Read CPUStreams=6 from trifex.ini, using max value (5)"}},
    {"GridSizeNegative", "GridSize=-1\n", &mystuff_t::threads_per_grid_max, 131072,
     {"WARNING: Read GridSize=-1 from trifex.ini, using min value (0)"}},
    {"GridSizeFour", "GridSize=4\n", &mystuff_t::threads_per_grid_max, 1048576,
     {"WARNING: Read GridSize=4 from trifex.ini, using max value (3)"}},
    {"GridSizeOne", "GridSize=1\n", &mystuff_t::threads_per_grid_max, 262144, {}},
    {"GridSizeTwo", "GridSize=2\n", &mystuff_t::threads_per_grid_max, 524288, {}},
    {"SieveOnGPUTwo", "SieveOnGPU=2\n", &mystuff_t::gpu_sieving, 1,
     {"WARNING: Read SieveOnGPU=2 from trifex.ini, enabled by default"}},
    {"SieveOnGPUNegative", "SieveOnGPU=-1\n", &mystuff_t::gpu_sieving, 1,
     {"WARNING: Read SieveOnGPU=-1 from trifex.ini, enabled by default"}},
    {"GPUSievePrimesNegative", "GPUSievePrimes=-1\n", &mystuff_t::gpu_sieve_primes, 0,
     {"WARNING: Read GPUSievePrimes=-1 from trifex.ini, using min value (0)"}},
    {"GPUSievePrimesZero", "GPUSievePrimes=0\n", &mystuff_t::gpu_sieve_primes, 0, {}},
    {"GPUSievePrimesAboveMax", "GPUSievePrimes=1075001\n", &mystuff_t::gpu_sieve_primes, 1075000,
     {"WARNING: Read GPUSievePrimes=1075001 from trifex.ini, using max value (1075000)"}},
    {"GPUSieveSizeBelowMin", "GPUSieveSize=3\n", &mystuff_t::gpu_sieve_size, 4 * 1048576,
     {"WARNING: Read GPUSieveSize=3 from trifex.ini, using min value (4)"}},
    {"GPUSieveSizeAboveMax", "GPUSieveSize=2048\n", &mystuff_t::gpu_sieve_size, 2047 * 1048576,
     {"WARNING: Read GPUSieveSize=2048 from trifex.ini, using max value (2047)"}},
    {"ProcessSize20", "GPUSieveProcessSize=20\n", &mystuff_t::gpu_sieve_processing_size, 16 * 1024,
     {"WARNING: GPUSieveProcessSize must be a multiple of 8", "         --> changed GPUSieveProcessSize to 16"}},
    {"ProcessSize12", "GPUSieveProcessSize=12\n", &mystuff_t::gpu_sieve_processing_size, 8 * 1024,
     {"WARNING: GPUSieveProcessSize must be a multiple of 8", "         --> changed GPUSieveProcessSize to 8"}},
    {"ProcessSize36", "GPUSieveProcessSize=36\n", &mystuff_t::gpu_sieve_processing_size, 32 * 1024,
     {"WARNING: GPUSieveProcessSize must be a multiple of 8", "         --> changed GPUSieveProcessSize to 32"}},
    {"ProcessSize52", "GPUSieveProcessSize=52\n", &mystuff_t::gpu_sieve_processing_size, 32 * 1024,
     {"WARNING: GPUSieveProcessSize must be a multiple of 8", "         --> changed GPUSieveProcessSize to 48",
      "WARNING: Read GPUSieveProcessSize=48 from trifex.ini, using max value (32)"}},
    {"ProcessSize40", "GPUSieveProcessSize=40\n", &mystuff_t::gpu_sieve_processing_size, 32 * 1024,
     {"WARNING: Read GPUSieveProcessSize=40 from trifex.ini, using max value (32)"}},
    {"ProcessSize0", "GPUSieveProcessSize=0\n", &mystuff_t::gpu_sieve_processing_size, 8 * 1024,
     {"WARNING: Read GPUSieveProcessSize=0 from trifex.ini, using min value (8)"}},
    {"ProcessSize24NotDividingSieve", "GPUSieveProcessSize=24\n", &mystuff_t::gpu_sieve_processing_size, 16 * 1024,
     {"WARNING: GPUSieveSize must be a multiple of GPUSieveProcessSize",
      "         --> changed GPUSieveProcessSize to 16"}},
    {"ProcessSize24DividingSieve", "GPUSieveSize=96\nGPUSieveProcessSize=24\n",
     &mystuff_t::gpu_sieve_processing_size, 24 * 1024, {}},
    {"ProcessSize8", "GPUSieveProcessSize=8\n", &mystuff_t::gpu_sieve_processing_size, 8 * 1024, {}},
    {"ProcessSize32", "GPUSieveProcessSize=32\n", &mystuff_t::gpu_sieve_processing_size, 32 * 1024, {}},
    {"CheckpointsTwo", "Checkpoints=2\n", &mystuff_t::checkpoints, 1,
     {"WARNING: Checkpoints must be 0 or 1, enabled by default"}},
    {"CheckpointsOff", "Checkpoints=0\n", &mystuff_t::checkpoints, 0, {}},
    {"CheckpointDelayNegative", "CheckpointDelay=-1\n", &mystuff_t::checkpoint_delay, 0,
     {"WARNING: Minimum value for CheckpointDelay is 0s"}},
    {"CheckpointDelayAboveMax", "CheckpointDelay=1000\n", &mystuff_t::checkpoint_delay, 900,
     {"WARNING: Maximum value for CheckpointDelay is 900s"}},
    {"CheckpointDelayZero", "CheckpointDelay=0\n", &mystuff_t::checkpoint_delay, 0, {}},
    {"CheckpointDelayMax", "CheckpointDelay=900\n", &mystuff_t::checkpoint_delay, 900, {}},
    {"WorkFileAddDelayOff", "WorkFileAddDelay=0\n", &mystuff_t::addfile_delay, 0, {}},
    {"WorkFileAddDelayTen", "WorkFileAddDelay=10\n", &mystuff_t::addfile_delay, 30,
     {"WARNING: Minimum value for WorkFileAddDelay is 30s"}},
    {"WorkFileAddDelayNegative", "WorkFileAddDelay=-5\n", &mystuff_t::addfile_delay, 30,
     {"WARNING: Minimum value for WorkFileAddDelay is 30s"}},
    {"WorkFileAddDelayAboveMax", "WorkFileAddDelay=3601\n", &mystuff_t::addfile_delay, 3600,
     {"WARNING: Maximum value for WorkFileAddDelay is 3600s"}},
    {"WorkFileAddDelayMin", "WorkFileAddDelay=30\n", &mystuff_t::addfile_delay, 30, {}},
    {"StagesTwo", "Stages=2\n", &mystuff_t::stages, 1, {"WARNING: Stages must be 0 or 1, enabled by default"}},
    {"StagesOff", "Stages=0\n", &mystuff_t::stages, 0, {}},
    {"StopAfterFactorThree", "StopAfterFactor=3\n", &mystuff_t::stop_after_factor, 1,
     {"WARNING: StopAfterFactor must be 0, 1 or 2, set to 1 by default"}},
    {"StopAfterFactorNegative", "StopAfterFactor=-1\n", &mystuff_t::stop_after_factor, 1,
     {"WARNING: StopAfterFactor must be 0, 1 or 2, set to 1 by default"}},
    {"StopAfterFactorClass", "StopAfterFactor=2\n", &mystuff_t::stop_after_factor, 2, {}},
    {"PrintModeTwo", "PrintMode=2\n", &mystuff_t::print_mode, 0,
     {"WARNING: PrintMode must be 0 or 1, set to 0 by default"}},
    {"PrintModeCompact", "PrintMode=1\n", &mystuff_t::print_mode, 1, {}},
    {"AllowSleepTwo", "AllowSleep=2\n", &mystuff_t::allow_sleep, 0,
     {"WARNING: AllowSleep must be 0 or 1, set to 0 by default"}},
    {"AllowSleepOn", "AllowSleep=1\n", &mystuff_t::allow_sleep, 1, {}},
    {"TimeStampInResultsFive", "TimeStampInResults=5\n", &mystuff_t::timestamp_in_results, 0,
     {"WARNING: TimeStampInResults must be 0 or 1, set to 0 by default"}},
    {"TimeStampInResultsOn", "TimeStampInResults=1\n", &mystuff_t::timestamp_in_results, 1, {}},
};

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, ConfigBoundTest, ::testing::ValuesIn(BOUND_CASES),
                         [](const ::testing::TestParamInfo<bound_case>& info) { return info.param.name; });

// How a line is recognised, shown on SievePrimes: the file holds only the
// case's text, so an unrecognised line means the default and its warning.
struct syntax_case {
  const char* name;
  // The entire content of trifex.ini. Nothing is appended, so the other keys cause warnings of
  // their own, which the test ignores.
  const char* ini;
  // 25000 is the default and stands for a line that was not recognised. The recognised cases use
  // other numbers, so the two outcomes cannot be confused.
  int expected;
  // Whether some line counted as a setting of SievePrimes; if so, the "Cannot read" warning must
  // be absent.
  bool found;
};

// Derived like ConfigBoundTest, with the text of the file as the parameter.
class ConfigSyntaxTest : public ConfigFileTest, public ::testing::WithParamInterface<syntax_case> {};

TEST_P(ConfigSyntaxTest, SievePrimesLine) {
  const syntax_case& c = GetParam();
  const loaded r = load(std::string(c.ini));
  EXPECT_EQ(r.settings.sieve_primes, c.expected);
  // Tests for presence and absence with one comparison: the warning has to appear exactly when the
  // case expects no match.
  EXPECT_EQ(has_line(r.output, "WARNING: Cannot read SievePrimes from trifex.ini, using default value (25000)"),
            !c.found)
      << r.output;
}

// The key must start in the first column, match in case and be followed directly by the equals
// sign. After it, blanks and a plus sign are accepted, and reading stops at the first character
// that is no digit, so "30000primes" gives 30000. A line whose value is no number does not end the
// search: "many" is skipped and the next line supplies 40000. This differs from a number out of
// range, which is taken and repaired.
const syntax_case SYNTAX_CASES[] = {
    {"Plain", "SievePrimes=30000\n", 30000, true},
    {"LongerKeysDoNotMatch", "SievePrimesAdjust=0\nSievePrimesMin=3000\nSievePrimesMax=40000\n", 25000, false},
    {"LongerKeyBeforeTheKey", "SievePrimesMin=3000\nSievePrimes=30000\n", 30000, true},
    {"FirstLineWins", "SievePrimes=30000\nSievePrimes=40000\n", 30000, true},
    {"NonNumberIsPassedOver", "SievePrimes=many\nSievePrimes=40000\n", 40000, true},
    {"EmptyValueIsPassedOver", "SievePrimes=\nSievePrimes=40000\n", 40000, true},
    {"SpaceBeforeEquals", "SievePrimes =30000\n", 25000, false},
    {"SpaceBeforeKey", " SievePrimes=30000\n", 25000, false},
    {"CaseMatters", "sieveprimes=30000\n", 25000, false},
    {"CommentedOut", "# SievePrimes=30000\n;SievePrimes=40000\n", 25000, false},
    {"BlanksBeforeValue", "SievePrimes=  30000\n", 30000, true},
    {"PlusSign", "SievePrimes=+30000\n", 30000, true},
    {"TrailingComment", "SievePrimes=30000 # the usual\n", 30000, true},
    {"TrailingText", "SievePrimes=30000primes\n", 30000, true},
    {"CrLf", "# comment\r\nSievePrimes=30000\r\nNumStreams=4\r\n", 30000, true},
    {"LastLineWithoutNewline", "NumStreams=4\nSievePrimes=30000", 30000, true},
    {"EmptyFile", "", 25000, false},
};

INSTANTIATE_TEST_SUITE_P(Lines, ConfigSyntaxTest, ::testing::ValuesIn(SYNTAX_CASES),
                         [](const ::testing::TestParamInfo<syntax_case>& info) { return info.param.name; });

// Lines are matched whole, however long: a key that happens to start the
// hundredth column of a comment is no setting, and a long setting line is one.
TEST_F(ConfigFileTest, LongLinesAreMatchedWhole) {
  // The number sign and 98 blanks fill 99 columns, so the key starts in column 100. A reader that
  // took the file in pieces of 99 characters would see it at the start of a piece and store 30000.
  const loaded deep = load("#" + std::string(98, ' ') + "SievePrimes=30000\n");
  EXPECT_EQ(deep.settings.sieve_primes, 25000);

  // The same for text values, with 249 characters in front of the key.
  const loaded deep_text = load("#" + std::string(248, ' ') + "V5UserID=abc\n");
  EXPECT_EQ(deep_text.settings.v5_user_id, "");

  // The other direction: the setting stands at the start of a line of more than 200 characters,
  // and the length must not keep it from being recognised.
  const loaded long_setting = load("SievePrimes=30000" + std::string(200, ' ') + "# comment\n");
  EXPECT_EQ(long_setting.settings.sieve_primes, 30000);
}

TEST_F(ConfigFileTest, TextValues) {
  const std::string long_id(60, 'u');
  const std::string long_header(300, 'h');
  // Covers four rules in one file: an empty value is passed over in favour of a later line,
  // identity texts and progress texts have different maximum lengths, and a carriage return at the
  // end is not part of the value.
  const loaded r = load("V5UserID=\nV5UserID=abc\n"
                        "ComputerID=" + long_id + "\r\n"
                        "ProgressHeader=" + long_header + "\n"
                        "ProgressFormat=%p %M # keeps its comment\r\n");
  EXPECT_EQ(r.settings.v5_user_id, "abc");
  // 60 characters are cut to 49. The value is shortened and not rejected, and the listing below
  // shows the shortened text.
  EXPECT_EQ(r.settings.computer_id, long_id.substr(0, 49));
  // Progress texts may be longer, so 300 characters are cut to 249.
  EXPECT_EQ(r.settings.progress_header, long_header.substr(0, 249));
  // A number sign does not end a text value. In numeric lines a trailing comment does no harm
  // because reading stops after the digits; here it becomes part of the setting.
  EXPECT_EQ(r.settings.progress_format, "%p %M # keeps its comment");
  // A header that was cut still counts as specified, so the default must not be announced.
  EXPECT_FALSE(has_line(r.output, "WARNING, no ProgressHeader specified in trifex.ini, using default"));
  EXPECT_FALSE(has_line(r.output, "WARNING, no ProgressFormat specified in trifex.ini, using default"));
  EXPECT_TRUE(has_line(r.output, "  V5UserID                  abc"));
  EXPECT_TRUE(has_line(r.output, "  ComputerID                " + long_id.substr(0, 49)));
}

TEST_F(ConfigFileTest, EmptyTextValuesMeanNone) {
  // The line with just a carriage return after the equals sign must count as empty too; otherwise
  // the identity would be an invisible character.
  const loaded r = load("V5UserID=\nComputerID=\r\nProgressHeader=\nProgressFormat=\n");
  EXPECT_EQ(r.settings.v5_user_id, "");
  EXPECT_EQ(r.settings.computer_id, "");
  // An empty progress text is replaced by the default with a warning, whereas an empty identity is
  // a valid choice and is merely listed as (none).
  EXPECT_EQ(r.settings.progress_header, DEFAULT_HEADER);
  EXPECT_EQ(r.settings.progress_format, DEFAULT_FORMAT);
  EXPECT_TRUE(has_line(r.output, "  V5UserID                  (none)"));
  EXPECT_TRUE(has_line(r.output, "  ComputerID                (none)"));
  EXPECT_TRUE(has_line(r.output, "WARNING, no ProgressHeader specified in trifex.ini, using default"));
  EXPECT_TRUE(has_line(r.output, "WARNING, no ProgressFormat specified in trifex.ini, using default"));
}

TEST_F(ConfigFileTest, HostSieveLeavesDeviceSieveKeysUnread) {
  // Each of the three device values would cause a warning if it were read, so silence shows that
  // the keys were skipped. The SieveOnGPU=1 in VALID_INI comes later and has no effect.
  const loaded r = load("SieveOnGPU=0\nGPUSievePrimes=-1\nGPUSieveSize=1\nGPUSieveProcessSize=20\n" +
                        std::string(VALID_INI));
  EXPECT_EQ(r.settings.gpu_sieving, 0);
  EXPECT_EQ(r.settings.gpu_sieve_primes, 82486);
  // 64 * 1048576, the default. If the 1 in the file had been read, the minimum of 4 would have
  // been stored.
  EXPECT_EQ(r.settings.gpu_sieve_size, 67108864);
  // 16 * 1024. Reading the 20 would have led to the same number, so for this key the missing
  // warning is what tells the two apart.
  EXPECT_EQ(r.settings.gpu_sieve_processing_size, 16384);
  EXPECT_TRUE(warnings_of(r.output).empty()) << r.output;
  // No line of the listing may mention the device sieve, neither its three keys nor the line with
  // its state.
  EXPECT_EQ(r.output.find("GPU"), std::string::npos) << r.output;
}

// Listing lines that depend on the value.
struct listing_case {
  const char* lines;
  // The full line, including the blanks that align the values.
  const char* listed;
};

TEST_F(ConfigFileTest, ListingShowsFinalValues) {
  // The listing shows the value after repair, in the units of the file: GPUSieveProcessSize=20 is
  // listed as 16Ki. GridSize=-1 is listed as 0, although the stored setting for it is 131072. Some
  // numbers are shown as words, such as 0 for WorkFileAddDelay as disabled.
  const listing_case cases[] = {
      {"SievePrimes=1000\n", "  SievePrimes               2000"},
      {"GPUSieveSize=128\n", "  GPUSieveSize              128Mi bits"},
      {"GPUSieveProcessSize=20\n", "  GPUSieveProcessSize       16Ki bits"},
      {"Checkpoints=0\n", "  Checkpoints               disabled"},
      {"Checkpoints=1\n", "  Checkpoints               enabled"},
      {"CheckpointDelay=1000\n", "  CheckpointDelay           900s"},
      {"WorkFileAddDelay=0\n", "  WorkFileAddDelay          disabled"},
      {"WorkFileAddDelay=10\n", "  WorkFileAddDelay          30s"},
      {"Stages=0\n", "  Stages                    disabled"},
      {"StopAfterFactor=0\n", "  StopAfterFactor           disabled"},
      {"StopAfterFactor=2\n", "  StopAfterFactor           class"},
      {"PrintMode=1\n", "  PrintMode                 compact"},
      {"AllowSleep=1\n", "  AllowSleep                yes"},
      {"TimeStampInResults=1\n", "  TimeStampInResults        yes"},
      {"GridSize=-1\n", "  GridSize                  0"},
  };
  for (const listing_case& c : cases) {
    const loaded r = load(std::string(c.lines) + VALID_INI);
    EXPECT_TRUE(has_line(r.output, c.listed)) << c.lines << r.output;
  }
}

TEST_F(ConfigFileTest, ListingDependsOnVerbosity) {
  // The one value out of range gives a single warning, so the quiet run has something to print.
  const std::string ini = std::string("SievePrimes=1000\n") + VALID_INI;

  const loaded quiet = load(ini, 0);
  // At verbosity 0 the listing disappears with its heading and the empty line before it, but
  // warnings are still printed.
  EXPECT_EQ(quiet.output, "WARNING: Read SievePrimes=1000 from trifex.ini, using min value (2000)\n");

  const loaded normal = load(ini, 1);
  EXPECT_TRUE(has_line(normal.output, "Runtime options"));
  EXPECT_TRUE(has_line(normal.output, "  GPU Sieving               enabled"));
  EXPECT_TRUE(has_line(normal.output, "  SievePrimes               2000"));
  // VALID_INI sets both progress texts, so no warning mentions them either, and a plain search of
  // the whole output is enough.
  EXPECT_EQ(normal.output.find("ProgressHeader"), std::string::npos);
  EXPECT_EQ(normal.output.find("ProgressFormat"), std::string::npos);

  const loaded more = load(ini, 2);
  // The state line of level 1 is absent in this form at level 2, while the keys of the device
  // sieve are still listed.
  EXPECT_FALSE(has_line(more.output, "  GPU Sieving               enabled"));
  EXPECT_TRUE(has_line(more.output, "  GPUSievePrimes            82486"));
  EXPECT_TRUE(has_line(more.output, "  ProgressHeader            \"header\""));
  EXPECT_TRUE(has_line(more.output, "  ProgressFormat            \"format\""));
  // The progress texts follow the identity lines and precede AllowSleep.
  EXPECT_LT(more.output.find("  ComputerID"), more.output.find("  ProgressHeader"));
  // find returns the offset of the first occurrence, so comparing two offsets checks the order of
  // the lines.
  EXPECT_LT(more.output.find("  ProgressFormat"), more.output.find("  AllowSleep"));
}

TEST_F(ConfigFileTest, DefaultProgressTextsAreListedFromVerbosityTwo) {
  const loaded r = load(std::nullopt, 2);
  // The defaults are listed in quotes like texts from the file, in addition to the warnings that
  // announce them.
  EXPECT_TRUE(has_line(r.output, std::string("  ProgressHeader            \"") + DEFAULT_HEADER + "\""));
  EXPECT_TRUE(has_line(r.output, std::string("  ProgressFormat            \"") + DEFAULT_FORMAT + "\""));
}

TEST_F(ConfigFileTest, ReadersOnMissingFileLeaveValueAlone) {
  // The preset 7 shows that a failed read returns false without touching the caller's variable.
  int number = 7;
  EXPECT_FALSE(ini_read_int("no-such-file.ini", "SievePrimes", &number));
  EXPECT_EQ(number, 7);
  std::string text;
  EXPECT_FALSE(ini_read_string("no-such-file.ini", "V5UserID", &text, 50));
}

TEST_F(ConfigFileTest, ReadersOnAnyFileAndKey) {
  // Shows that the readers are not tied to trifex.ini or to the keys of the program. The three
  // lines cover a number, a text with a carriage return and an empty value.
  write("other.ini", "Alpha=12\nBeta=value\r\nGamma=\n");
  int number = 0;
  EXPECT_TRUE(ini_read_int("other.ini", "Alpha", &number));
  EXPECT_EQ(number, 12);
  // A key that is present with a text value counts as not found for the integer reader, and the 12
  // from the call before stays in place.
  EXPECT_FALSE(ini_read_int("other.ini", "Beta", &number));
  EXPECT_EQ(number, 12);
  std::string text;
  // The size includes room for a terminator, as with a character buffer, so 4 leaves three
  // characters of "value".
  EXPECT_TRUE(ini_read_string("other.ini", "Beta", &text, 4));
  EXPECT_EQ(text, "val");
  // For the string reader a key with an empty value gives the same result as a key that is
  // missing, which the next line tests.
  EXPECT_FALSE(ini_read_string("other.ini", "Gamma", &text, 50));
  EXPECT_FALSE(ini_read_string("other.ini", "Delta", &text, 50));
}

TEST_F(ConfigFileTest, AHugeLineIsPassedOverInBoundedMemory) {
  // A 64 MiB comment line between two settings, read by a child whose
  // address space may grow by 16 MiB only: the settings are read once, and
  // no line is ever held whole.
  const std::string huge(64u << 20, '#');
  // One setting stands before the huge line and two after it, so the reader has to get past it and
  // go on. The V5UserID value is 1000 number signs, which adds a long value that must be cut to
  // 49.
  write("trifex.ini", "SievePrimes=30000\n" + huge + "\nV5UserID=" + huge.substr(0, 1000) + "\nNumStreams=5\n");
  // The limit is set in a child because it applies to a whole process; in the parent it would also
  // bind the tests that follow.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves this block through _exit, so it does not return into the test framework, run
  // further tests or write out buffered output a second time.
  if (child == 0) {
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    // The first number in statm is the total size of the address space in pages.
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) ::_exit(2);
    std::fclose(statm);
    // The present size is the base, and it already contains the 64 MiB string inherited from the
    // parent. The extra 16 MiB are a quarter of the huge line, so a reader that stored the line
    // whole could not get the memory.
    const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (16u << 20);
    const struct rlimit bound = {limit, limit};
    // If the limit cannot be set, the run would prove nothing, so the child reports this as a
    // failure with its own code.
    if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(2);
    // Keys missing from the file cause warnings even at verbosity 0, and these should not mix with
    // the test output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(2);
    mystuff_t m;
    m.verbosity = 0;
    load_settings(&m);
    // Each expected value differs from its default, so none of them can be right by chance:
    // SievePrimes would be 25000, NumStreams 3 and the identity empty.
    const bool read_right = m.sieve_primes == 30000 && m.num_streams == 5 && m.v5_user_id == std::string(49, '#');
    ::_exit(read_right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status, so this is checked first and the message names
  // the signal.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  // 0 means that all three settings were right, 1 that at least one was wrong, and 2 that the
  // child could not prepare its limit or its output.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace trifex
