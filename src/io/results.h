// The results file: factor lines, overflow lines and result lines, appended
// to results.txt and shown on screen.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "driver/mystuff.h"
#include "kernels/wide_int.h"

namespace trifex {

// Where the reporters send their screen text, where they read the wall
// clock for the time stamp lines, and where warnings about unsaved results
// go besides the screen (optional). The default writes to stdout, reads
// std::time and warns on stderr too; tests substitute them.
struct results_output {
  std::function<void(std::string_view)> screen;
  std::function<std::time_t()> now;
  std::function<void(std::string_view)> error = {};

  static results_output standard();
};

// Reports factor `index` (0..9) of the class just finished, with its decimal
// text. Called once more after the factor lines, with the class's total
// factor count as index and factor_text nullptr, when that count is ten or
// more; the overflow line is written only when it is above ten.
// Returns false, after warning and setting mystuff->stage_results_unsaved
// (and run_results_lost), when a line meant for the results file could not be
// saved there. Once stage_results_unsaved is set, no further line of the stage
// goes to the file (they are still shown): the stage is done again and writes
// them then.
bool report_factor(mystuff_t* mystuff, int index, const char* factor_text);
bool report_factor(mystuff_t* mystuff, int index, const char* factor_text,
                   const results_output& out);

// The result line of the run over bit_min .. bit_max_stage; `factors` counts
// every factor of the run, including those carried over from a checkpoint.
// Returns false like report_factor.
bool write_result_line(mystuff_t* mystuff, int factors);
bool write_result_line(mystuff_t* mystuff, int factors, const results_output& out);

// The text of the result line (without user prefix and newline) of the run
// in `m` with `factors` factors, in its "(partially tested)" form when
// `partial` (used only when factors > 0).
std::string result_line_text(const mystuff_t& m, int factors, bool partial);

// Whether `resultfile` holds a line that is `text`, with or without a user
// prefix. Read in bounded memory; false when the file cannot be read.
bool results_file_holds(const std::string& resultfile, const std::string& text);

// Decimal digits of a value of up to 192 bits: no sign, no leading zeros, "0"
// for zero, at most 58 digits. `out` needs room for 59 characters.
void factor_to_decimal(const int192& value, char* out);

}  // namespace trifex
