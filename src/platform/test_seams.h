// Seams for the end-to-end tests, set through the environment. They exist
// so that the tests can reach moments and timings a real run reaches only
// by chance or after minutes; an ordinary run never sets them.
//
//   TRIFEX_TEST_KILL_AT=<point>        the process kills itself (SIGKILL) on
//                                      reaching the named point
//   TRIFEX_TEST_ADDFILE_DELAY=<1..29>  seconds between checks for the
//                                      add-file, below the settings' minimum
#pragma once

#include <string>

namespace trifex {

// Ends the process with SIGKILL when TRIFEX_TEST_KILL_AT names `point`.
// Points: "before-rename:<file name>" in every crash-safe file replacement,
// after the temporary file is synced; "before-checkpoint-removal" after a
// stage's assignment line was rewritten.
void test_kill_point(const std::string& point);

// The add-file check interval TRIFEX_TEST_ADDFILE_DELAY asks for, or
// `configured` when it is unset, not a number of 1 to 29, or the feature is
// off (`configured` 0).
int test_addfile_delay(int configured);

}  // namespace trifex
