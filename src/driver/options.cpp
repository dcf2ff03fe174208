/*
 * Turns the command line into settings in one pass from left to right, writing run-wide values to
 * mystuff and the device and -tf values to cmd. Numbers go through two strict parsers that accept
 * a text only as a whole, so "12x" is an error and not 12. The first error, help request or
 * timer/sleep test ends the pass, and later arguments are not looked at. Because options act as
 * they are met, their order can matter: -tf is checked with the verbosity set so far.
 */
#include "driver/options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/assignment_check.h"
#include "kernels/params.h"
#include "platform/timer.h"

namespace trifex {

namespace {

// Base 10, the whole text, no range error. Values that do not fit in an int
// are range errors too (they could only be truncated).
bool parse_int(const char* text, int* out) {
  // Needed because strtol converts nothing in an empty text and leaves end at the terminator,
  // which would pass the test below as a valid 0.
  if (*text == '\0') return false;
  // strtol sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // Both range tests are needed: where long has 64 bits, 3000000000 converts without ERANGE and
  // only the INT_MAX comparison refuses it; where long has 32 bits, only ERANGE shows the
  // overflow.
  if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// Unsigned 32 bits; a leading minus sign would wrap around, so it is refused.
bool parse_uint32(const char* text, uint32_t* out) {
  // strtoull skips leading blanks itself, so the sign has to be looked for behind them.
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // The range test below can't replace the minus check: strtoull turns "-18446744073709551615"
  // into 1, which would pass as a small exponent.
  if (*p == '\0' || *p == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // 4294967295 is the largest value accepted; 4294967296 fits the 64-bit result and is refused by
  // the last comparison.
  if (*end != '\0' || errno == ERANGE || v > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Each caller prints its own message first; this only tells the program to end with status 1.
option_outcome fail() { return option_outcome{true, 1}; }

}  // namespace

void print_help(const char* program_name) {
  std::printf("trifex v%s - trial factoring of Mersenne numbers\n\n", TRIFEX_VERSION);
  std::printf("Usage: %s [options]\n", program_name);
  std::printf("  -h                     display this help and exit\n");
  std::printf("  -d <device number>     specify the device number used by this program\n");
  std::printf("  -tf <exp> <min> <max>  trial factor %s<exp> from 2^<min> to 2^<max> and exit\n", "M");
  std::printf("                         instead of parsing the worktodo file\n");
  std::printf("  -st                    run builtin selftest and exit\n");
  std::printf("  -st2                   same as -st but extended range for k_min/m_max\n");
  std::printf("  -v <number>            set verbosity (min = 0, default = 1, more = 2, max/debug = 3)\n");
  std::printf("\n");
  std::printf("options for debuging purposes\n");
  std::printf("  --timertest            run test of timer functions and exit\n");
  std::printf("  --sleeptest            run test of sleep functions and exit\n");
}

option_outcome parse_options(int argc, const char* const* argv, mystuff_t* mystuff, command_line* cmd) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-h") == 0) {
      print_help(argv[0]);
      return option_outcome{true, 0};
    } else if (std::strcmp(arg, "-d") == 0) {
      if (i + 1 >= argc) {
        std::printf("ERROR: no device number specified for option \"-d\"\n");
        return fail();
      }
      // The next argument is taken as the value whatever it looks like, so "-d -1" stores -1 and
      // does not treat -1 as an option.
      if (!parse_int(argv[++i], &cmd->device)) {
        std::printf("ERROR: can't parse <device number> for option \"-d\"\n");
        return fail();
      }
    } else if (std::strcmp(arg, "-tf") == 0) {
      // All three operands must exist: for "prog -tf 1 2 3" argc is 5 and i is 1, so i + 3 = 4 is
      // the last valid index.
      if (i + 3 >= argc) {
        std::printf("ERROR: missing parameters for option \"-tf\"\n");
        return fail();
      }
      if (!parse_uint32(argv[i + 1], &cmd->exponent)) {
        std::printf("ERROR: can't parse parameter <exp> for option \"-tf\"\n");
        return fail();
      }
      if (!parse_int(argv[i + 2], &cmd->bit_min)) {
        std::printf("ERROR: can't parse parameter <min> for option \"-tf\"\n");
        return fail();
      }
      if (!parse_int(argv[i + 3], &cmd->bit_max)) {
        std::printf("ERROR: can't parse parameter <max> for option \"-tf\"\n");
        return fail();
      }
      // Steps over the operands; the loop's own ++i then moves on to the next option.
      i += 3;
      // A -v that follows -tf comes too late to change what this check prints.
      if (!check_assignment(cmd->exponent, cmd->bit_min, cmd->bit_max, mystuff->verbosity)) return fail();
      cmd->use_worktodo = false;
    } else if (std::strcmp(arg, "-st") == 0) {
      // run_program looks at this mode before use_worktodo, so a -tf on the same command line is
      // checked but not run. When both -st and -st2 are given, the last one sets selftest_kind.
      mystuff->mode = MODE_SELFTEST_FULL;
      mystuff->selftest_kind = 1;
    } else if (std::strcmp(arg, "-st2") == 0) {
      mystuff->mode = MODE_SELFTEST_FULL;
      mystuff->selftest_kind = 2;
    } else if (std::strcmp(arg, "--timertest") == 0) {
      run_timer_test();
      return option_outcome{true, 0};
    } else if (std::strcmp(arg, "--sleeptest") == 0) {
      run_sleep_test();
      return option_outcome{true, 0};
    } else if (std::strcmp(arg, "-v") == 0) {
      if (i + 1 >= argc) {
        std::printf("ERROR: no verbosity level specified for option \"-v\"\n");
        return fail();
      }
      int level = 0;
      if (!parse_int(argv[++i], &level)) {
        std::printf("ERROR: can't parse verbosity level for option \"-v\"\n");
        return fail();
      }
      // An out-of-range level is corrected with a warning, not refused: "-v 7" continues with 3
      // and "-v -2" with 0.
      if (level > 3) {
        std::printf("WARNING: maximum verbosity level is 3\n");
        level = 3;
      } else if (level < 0) {
        std::printf("WARNING: minumum verbosity level is 0\n");
        level = 0;
      }
      mystuff->verbosity = level;
    }
    // Anything else is ignored without a message.
  }
  return option_outcome{};
}

}  // namespace trifex
