// The orderly stop on SIGINT and SIGTERM: the first signal asks the run to
// stop after the class in progress, the second ends the process at once.
// And SIGXFSZ, which must not end the process in the middle of a write.
#pragma once

#include <csignal>

namespace trifex {

// What of the run state the handler reads and writes: the stop count the
// run tests between classes, the progress layout (a compact line is ended
// first) and whether a result of the run was lost (the exit status of a
// forced end says so). All must outlive the handlers.
struct interrupt_target {
  volatile std::sig_atomic_t* quit = nullptr;
  const int* print_mode = nullptr;
  const volatile std::sig_atomic_t* run_results_lost = nullptr;
};

// Stores the process-wide reference to the run state and makes on_interrupt
// the handler of SIGINT and SIGTERM.
void install_interrupt_handlers(const interrupt_target& target);

// Counts the signal in *quit and prints the stop messages. Only
// async-signal-safe calls: the texts go out with write(2), and the second
// signal ends the process with _exit, which skips every destructor and
// atexit handler (the host device's teardown among them). Its status is
// kExitFatalError, or kExitResultsUnsaved once a result of the run could not
// be saved.
void on_interrupt(int signal_number);

// A write beyond the file size limit (ulimit -f) then fails with EFBIG, and
// the writer can take back what it began, instead of the process dying with
// a torn line in results.txt.
void ignore_file_size_signal();

}  // namespace trifex
