// The progress line: one status line per processed class in the layout of
// the ProgressFormat setting, below the ProgressHeader title.
#pragma once

#include <ctime>
#include <functional>
#include <string_view>

#include "driver/mystuff.h"

namespace trifex {

// Where show_progress sends its text (the status line in pieces of at most
// 255 characters) and where it reads the wall clock for the d and T
// placeholders. The default writes to stdout and reads std::time; tests
// substitute both.
struct progress_output {
  std::function<void(std::string_view)> write;
  std::function<std::time_t()> now;

  static progress_output standard();
};

// Prints the header when it is due and the status line of the class just
// finished. Prints nothing in the silent start-up self-test.
void show_progress(mystuff_t* mystuff);
void show_progress(mystuff_t* mystuff, const progress_output& out);

}  // namespace trifex
