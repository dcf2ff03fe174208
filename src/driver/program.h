// The whole run: start-up, the work, the release.
#pragma once

namespace trifex {

// Returns the process exit status (fatal start-up failures end the process
// from where they happen).
int run_program(int argc, const char* const* argv);

}  // namespace trifex
