// The orderly stop on SIGINT and SIGTERM: the first signal asks the run to
// stop after the class in progress, the second ends the process at once.
#pragma once

#include "driver/mystuff.h"

namespace trifex {

// Stores the process-wide reference to the run state record and makes
// on_interrupt the handler of SIGINT and SIGTERM.
void install_interrupt_handlers(mystuff_t* mystuff);

// Counts the signal in mystuff->quit and prints the stop messages. Only
// async-signal-safe calls: the texts go out with write(2), and the second
// signal ends the process with _exit(1), which skips every destructor and
// atexit handler (the host device's teardown among them).
void on_interrupt(int signal_number);

}  // namespace trifex
