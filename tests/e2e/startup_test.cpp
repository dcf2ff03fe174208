// Start-up of both deliverables on the host device: options, banner,
// settings listing, device information and the exit statuses.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/run_settings.h"

namespace trifex::test {
namespace {

// Runs the two built programs as child processes in a scratch directory and compares exit status
// and output with text spelled out here. kDeliverables holds what differs between the builds, and
// the instantiation at the end runs every TEST_P once per entry. Tests start the program through
// Startup::run(), which by default writes the settings file first. Full start-up output is put
// together from expected_startup(), kQuickSelftestLines and no_work_lines(), in that order, and
// compared by expect_matches(). The listing in expected_startup() mirrors the values in kQuietIni,
// so the two have to change together.
struct deliverable {
  const char* path;
  // Both lines are stored whole, with indent, column padding and newline, because
  // expected_startup() inserts them as they are.
  const char* more_classes_line;
  const char* sieve_size_line;
};

const deliverable kDeliverables[] = {
    {TRIFEX_BIN, "  MORE_CLASSES              disabled\n", "  SIEVE_SIZE                230945bits\n"},
    {TRIFEX_MC_BIN, "  MORE_CLASSES              enabled\n", "  SIEVE_SIZE                193154bits\n"},
};

// Settings that let a run start on the host device without warnings; the
// smallest grids keep the quick self-test of every start cheap.
const char* kQuietIni =
    "SievePrimes=25000\nSievePrimesAdjust=1\nSievePrimesMin=2000\nSievePrimesMax=200000\n"
    "NumStreams=3\nCPUStreams=3\nGridSize=0\nSieveOnGPU=0\nCheckpoints=1\nCheckpointDelay=30\n"
    "WorkFileAddDelay=600\nStages=1\nStopAfterFactor=1\nPrintMode=0\nV5UserID=\nComputerID=\n"
    "ProgressHeader=Date   Time     Pct    ETA | Exponent    Bits | GHz-d/day    Sieve     Wait\n"
    "ProgressFormat=%d %T  %p %e | %M %l-%u |   %g  %s  %W%%\n"
    "AllowSleep=0\nTimeStampInResults=0\n";

class Startup : public ::testing::TestWithParam<deliverable> {
 protected:
  // Writes kQuietIni anew on every call, over any trifex.ini already there. A test that needs
  // other settings writes its own file and passes false for with_ini.
  process_result run(const std::vector<std::string>& args, bool with_ini = true) {
    if (with_ini) dir_.write_file("trifex.ini", kQuietIni);
    return run_process(GetParam().path, args, dir_.path(), kEnv);
  }
  scratch_dir dir_;
};

std::string help_text(const std::string& program) {
  return "trifex v0.21 - trial factoring of Mersenne numbers\n\n"
         "Usage: " + program + " [options]\n"
         "  -h                     display this help and exit\n"
         "  -d <device number>     specify the device number used by this program\n"
         "  -tf <exp> <min> <max>  trial factor M<exp> from 2^<min> to 2^<max> and exit\n"
         "                         instead of parsing the worktodo file\n"
         "  -st                    run builtin selftest and exit\n"
         "  -st2                   same as -st but extended range for k_min/m_max\n"
         "  -v <number>            set verbosity (min = 0, default = 1, more = 2, max/debug = 3)\n"
         "\n"
         "options for debuging purposes\n"
         "  --timertest            run test of timer functions and exit\n"
         "  --sleeptest            run test of sleep functions and exit\n";
}

// Options are handled from left to right: -h ends the run before the malformed -tf behind it is
// looked at, and the valid -v and -d before it leave no trace in the output.
TEST_P(Startup, HelpAfterOtherOptionsPrintsOnlyTheHelp) {
  const process_result r = run({"-v", "2", "-d", "0", "-h", "-tf", "garbage"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.output, help_text(GetParam().path));
}

TEST_P(Startup, InvalidAssignmentBeforeHelpEndsWithStatusOne) {
  // 100001 = 11 * 9091 is composite. The assignment is checked as soon as -tf is read, so the run
  // ends with status 1 and the later -h prints nothing.
  const process_result r = run({"-tf", "100001", "60", "61", "-h"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.output,
            "WARNING: exponent is not prime!\n"
            "         Ignoring TF M100001 from 2^60 to 2^61!\n");
}

struct option_error {
  std::vector<std::string> args;
  std::string message;
};

TEST_P(Startup, OptionErrorsPrintTheirMessageAndExitOne) {
  // Numbers have to be whole and in range: "1x" and "6x" fail on the trailing letter, 4294967296
  // is 2^32 and one too large for 32 bits, and a negative exponent is refused instead of wrapping
  // round. 96 is the first bit_max past the limit of 95. The reversed range 61 to 60 runs at
  // verbosity 0 with no message expected, so the exit status alone shows that it was refused.
  const std::vector<option_error> cases = {
      {{"-d"}, "ERROR: no device number specified for option \"-d\"\n"},
      {{"-d", "x"}, "ERROR: can't parse <device number> for option \"-d\"\n"},
      {{"-d", "1x"}, "ERROR: can't parse <device number> for option \"-d\"\n"},
      {{"-d", "99999999999"}, "ERROR: can't parse <device number> for option \"-d\"\n"},
      {{"-tf"}, "ERROR: missing parameters for option \"-tf\"\n"},
      {{"-tf", "66362159", "60"}, "ERROR: missing parameters for option \"-tf\"\n"},
      {{"-tf", "abc", "60", "61"}, "ERROR: can't parse parameter <exp> for option \"-tf\"\n"},
      {{"-tf", "-66362159", "60", "61"}, "ERROR: can't parse parameter <exp> for option \"-tf\"\n"},
      {{"-tf", "4294967296", "60", "61"}, "ERROR: can't parse parameter <exp> for option \"-tf\"\n"},
      {{"-tf", "66362159", "6x", "61"}, "ERROR: can't parse parameter <min> for option \"-tf\"\n"},
      {{"-tf", "66362159", "60", ""}, "ERROR: can't parse parameter <max> for option \"-tf\"\n"},
      {{"-tf", "66362159", "60", "96"},
       "WARNING: bit_max > 95 is not supported!\n         Ignoring TF M66362159 from 2^60 to 2^96!\n"},
      {{"-v", "0", "-tf", "66362159", "61", "60"}, ""},
      {{"-v"}, "ERROR: no verbosity level specified for option \"-v\"\n"},
      {{"-v", "high"}, "ERROR: can't parse verbosity level for option \"-v\"\n"},
  };
  for (const option_error& c : cases) {
    std::string joined;
    // The quotes make an empty argument visible in a failure message, as in the case with "" for
    // <max>.
    for (const std::string& a : c.args) joined += "'" + a + "' ";
    const process_result r = run(c.args);
    EXPECT_EQ(r.exit_status, 1) << joined;
    EXPECT_EQ(r.output, c.message) << joined;
  }
}

TEST_P(Startup, UnknownDeviceFailsSelection) {
  const process_result r = run({"-d", "3"});
  EXPECT_EQ(r.exit_status, 1);
  // Searches for a part of the output, because start-up text may come before it, and stops after
  // "101: " so that the wording of the runtime's error text is left open.
  EXPECT_NE(r.output.find("cudaSetDevice(3) failed\n  cudaGetLastError() returned 101: "), std::string::npos)
      << r.output;
}

// Everything start-up prints on the host device with quiet settings; the
// device name and clock depend on the machine.
std::string expected_startup(const deliverable& d, int verbosity) {
  // The banner is all that verbosity 0 shows; everything else hangs on the two thresholds below.
  // Levels 2 and 3 give the same text.
  std::string s = "trifex v0.21 (64bit built)\n\n";
  if (verbosity >= 1) {
    s += "Compiletime options\n"
         "  THREADS_PER_BLOCK         256\n"
         "  SIEVE_SIZE_LIMIT          32kiB\n";
    s += d.sieve_size_line;
    s += "  SIEVE_SPLIT               250\n";
    s += d.more_classes_line;
    // Several settings are shown as words and not as the number in kQuietIni: StopAfterFactor=1
    // becomes "bitlevel", PrintMode=0 becomes "full", CheckpointDelay=30 becomes "30s" and an
    // empty V5UserID becomes "(none)". SieveOnGPU is set there too but has no line in this
    // listing.
    s += "\nRuntime options\n"
         "  SievePrimes               25000\n"
         "  SievePrimesAdjust         1\n"
         "  SievePrimesMin            2000\n"
         "  SievePrimesMax            200000\n"
         "  NumStreams                3\n"
         "  CPUStreams                3\n"
         "  GridSize                  0\n"
         "  Checkpoints               enabled\n"
         "  CheckpointDelay           30s\n"
         "  WorkFileAddDelay          600s\n"
         "  Stages                    enabled\n"
         "  StopAfterFactor           bitlevel\n"
         "  PrintMode                 full\n"
         "  V5UserID                  (none)\n"
         "  ComputerID                (none)\n";
    // These two lines belong between ComputerID and AllowSleep, which is why the listing is split
    // here and not extended at its end.
    if (verbosity >= 2) {
      s += "  ProgressHeader            \"Date   Time     Pct    ETA | Exponent    Bits | GHz-d/day    Sieve     Wait\"\n"
           "  ProgressFormat            \"%d %T  %p %e | %M %l-%u |   %g  %s  %W%%\"\n";
    }
    s += "  AllowSleep                no\n"
         "  TimeStampInResults        no\n";
    s += "\nCUDA version info\n"
         "  binary compiled for CUDA  1.0\n"
         "  CUDA runtime version      1.0\n"
         "  CUDA driver version       1.0\n"
         "\nCUDA device info\n"
         "  name                      host processor@NAME@\n"
         "  compute capability        7.5\n"
         "  max threads per block     1024\n"
         "  max shared memory per MP  65536 byte\n"
         "  number of multiprocessors 2\n"
         "  clock rate (CUDA cores)   @MHZ@MHz\n"
         "  memory clock rate:        0MHz\n"
         "  memory bus width:         0 bit\n"
         "\nAutomatic parameters\n"
         "  threads per grid          131072\n";
    if (verbosity >= 2) s += "  random selftest offset    @OFFSET@\n";
    s += "\n";
  }
  return s;
}

// Compares with the expectation, where @NAME@, @MHZ@ and @OFFSET@ stand for
// the machine-dependent parts.
void expect_matches(const std::string& actual, const std::string& expected) {
  // Translates the expected text into one regular expression, left to right. A placeholder becomes
  // a character class and anything else stands for itself, so "@MHZ@MHz" turns into "[0-9]+MHz".
  std::string pattern;
  for (size_t i = 0; i < expected.size();) {
    // The count passed to compare() and the step of i must both equal the placeholder's length.
    // Near the end of the text compare() takes just the characters left, so a short remainder is
    // unequal and nothing is read past the end. The name pattern excludes newlines and so cannot
    // swallow the lines below it.
    if (expected.compare(i, 6, "@NAME@") == 0) {
      pattern += "[^\n]*";
      i += 6;
    } else if (expected.compare(i, 5, "@MHZ@") == 0) {
      pattern += "[0-9]+";
      i += 5;
    } else if (expected.compare(i, 8, "@OFFSET@") == 0) {
      pattern += "[0-9]+";
      i += 8;
    } else {
      const char c = expected[i++];
      // The listing is full of characters with a meaning in a regular expression, such as the bars
      // and dots in the progress header and the parentheses in "(64bit built)". Without the
      // backslash they would match something else or make the pattern invalid.
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
      pattern += c;
    }
  }
  // regex_match() has to cover the whole output, so an extra or missing line fails as well as a
  // changed one.
  EXPECT_TRUE(std::regex_match(actual, std::regex(pattern))) << "actual:\n" << actual << "\nexpected:\n" << expected;
}

// What a run without worktodo.txt prints after start-up (the add-file check
// speaks from verbosity 2 on).
std::string no_work_lines(int verbosity) {
  // The std::string around the conditional is needed: its branches are character pointers, and +
  // cannot join those to another literal.
  return std::string(verbosity >= 2 ? "checking for \"worktodo.add\"... not found\n" : "") +
         "Can't open workfile worktodo.txt\n"
         "ERROR: get_next_assignment(): can't open \"worktodo.txt\"\n";
}

// The quick self-test runs at every start and prints only its verdict.
const std::string kQuickSelftestLines =
    "running a simple selftest...\n"
    "Selftest statistics\n"
    "  number of tests           55\n"
    "  successfull tests         55\n"
    "\n"
    "selftest PASSED!\n\n";

TEST_P(Startup, BannerSettingsAndDeviceInfo) {
  // Neither option exists, and the exact comparison shows that both are passed over without a
  // message. With no -v given, the listing is that of verbosity 1. A missing worktodo.txt still
  // ends with status 0.
  const process_result r = run({"-x", "--unknown"});
  EXPECT_EQ(r.exit_status, 0);
  expect_matches(r.output, expected_startup(GetParam(), 1) + kQuickSelftestLines + no_work_lines(1));
}

TEST_P(Startup, VerbosityAboveThreeIsClampedWithAWarning) {
  const process_result r = run({"-v", "7"});
  EXPECT_EQ(r.exit_status, 0);
  // The warning comes ahead of the banner because options are read before anything is printed.
  expect_matches(r.output, "WARNING: maximum verbosity level is 3\n" + expected_startup(GetParam(), 3) + kQuickSelftestLines + no_work_lines(3));
}

TEST_P(Startup, VerbosityBelowZeroIsClampedWithAWarning) {
  // "-2" is taken as the value of -v even though it starts with a dash. The misspelt word in the
  // expected warning is the program's own text and has to match it letter for letter.
  const process_result r = run({"-v", "-2"});
  EXPECT_EQ(r.exit_status, 0);
  expect_matches(r.output, "WARNING: minumum verbosity level is 0\n" + expected_startup(GetParam(), 0) + kQuickSelftestLines + no_work_lines(0));
}

TEST_P(Startup, DeviceSieveRefusesExponentsBelowItsLargestPrime) {
  dir_.write_file("trifex.ini", "SieveOnGPU=1\nGPUSievePrimes=82486\n");
  // 1055143 is one below the limit of 1055144 in the message, so this checks the boundary itself.
  // Passing false keeps run() from replacing the file above with kQuietIni, which would turn
  // SieveOnGPU off.
  const process_result r = run({"-v", "0", "-tf", "1055143", "60", "61"}, false);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.output.find("ERROR: GPU sieve requested but current settings don't allow exponents below\n"
                          "       1055144. You can decrease the value of GPUSievePrimes in trifex.ini \n"
                          "       lower this limit.\n"),
            std::string::npos)
      << r.output;
}

TEST_P(Startup, SleepTestPrintsEightLines) {
  // The sleep test ends the program by itself: the -h behind it must add nothing, which the empty
  // remainder at the end confirms.
  const process_result r = run({"--sleeptest", "-h"});
  EXPECT_EQ(r.exit_status, 0);
  const std::regex line("my_usleep\\( *[0-9]+\\): t_min = +[0-9]+us, t_max = +[0-9]+us, t_avg = +[0-9]+us\n");
  std::string rest = r.output;
  const int sizes[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000};
  for (int d : sizes) {
    const size_t nl = rest.find('\n');
    // Has to stop the test: with npos, nl + 1 wraps to 0 and the lines below would cut nothing
    // off.
    ASSERT_NE(nl, std::string::npos) << r.output;
    const std::string l = rest.substr(0, nl + 1);
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "my_usleep(%6d)", d);
    // rfind() with position 0 tests for a prefix. The width of 6 pads 1000 to "my_usleep(  1000)",
    // so the column alignment is checked too.
    EXPECT_EQ(l.rfind(prefix, 0), 0u) << l;
    rest = rest.substr(nl + 1);
  }
  EXPECT_EQ(rest, "");
}

INSTANTIATE_TEST_SUITE_P(BothDeliverables, Startup, ::testing::ValuesIn(kDeliverables),
                         [](const ::testing::TestParamInfo<deliverable>& info) {
                           // Names the tests by position in kDeliverables; if the entries are
                           // reordered, these names have to follow.
                           return info.index == 0 ? std::string("trifex") : std::string("moreclasses");
                         });

}  // namespace
}  // namespace trifex::test
