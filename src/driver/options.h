// Command-line options: parsed left to right, acted on as they are met.
#pragma once

#include <cstdint>

#include "driver/mystuff.h"

namespace trifex {

// Values the program entry keeps outside the run state record.
struct command_line {
  int device = 0;
  bool use_worktodo = true;  // false once -tf was given
  uint32_t exponent = 1;
  int bit_min = -1;
  int bit_max = -1;
};

struct option_outcome {
  bool exit_now = false;  // -h, --timertest, --sleeptest or an option error
  int exit_status = 0;
};

// Parses argv into mystuff (verbosity, mode, selftest_kind) and cmd. Prints
// the help text, runs the timer/sleep test modes and prints option errors
// itself; the caller only ends the program when told to.
option_outcome parse_options(int argc, const char* const* argv, mystuff_t* mystuff, command_line* cmd);

void print_help(const char* program_name);

}  // namespace trifex
