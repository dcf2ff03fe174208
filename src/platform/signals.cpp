#include "platform/signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/exit_status.h"

namespace trifex {
namespace {

// The run that the signals stop, and the signal count. The handler may run on
// any thread of the process (the host device has workers), so the count is a
// lock-free atomic; *quit mirrors it for the readers.
interrupt_target target_of_signals;
std::atomic<int> signal_count{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

void say(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void on_interrupt(int signal_number) {
  const int saved_errno = errno;
  const interrupt_target& target = target_of_signals;
  if (target.print_mode != nullptr && *target.print_mode == 1) say("\n");
  const int count = signal_count.fetch_add(1) + 1;
  if (target.quit != nullptr) *target.quit = count;
  if (count == 1) {
    say(signal_number == SIGTERM ? "received signal \"SIGTERM\"\n" : "received signal \"SIGINT\"\n");
    say("trifex will exit once the current class is finished.\n");
    say("press ^C again to exit immediately\n");
    errno = saved_errno;
    return;
  }
  say("trifex will exit NOW!\n");
  ::_exit(target.run_results_lost != nullptr && *target.run_results_lost != 0 ? kExitResultsUnsaved : kExitFatalError);
}

void install_interrupt_handlers(const interrupt_target& target) {
  target_of_signals = target;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes carry on; the handler stays installed for
  // the next signal.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void ignore_file_size_signal() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace trifex
