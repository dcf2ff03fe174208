// The exit statuses the program ends with, for the driver that decides them
// and the interrupt handler that ends the process itself.
#pragma once

namespace trifex {

// Every fatal failure: a start-up failure, a failed start-up self-test, a
// device error during the work, a second stop signal.
constexpr int kExitFatalError = 1;

// A factor or result line could not be saved to the results file (the work
// is then kept to be done again), however the run ended: a stop request or a
// fatal error after the loss included.
constexpr int kExitResultsUnsaved = 2;

}  // namespace trifex
