/*
 * Follows a child process through the read end of its output pipe. Both waiting calls and finish()
 * read through read_some(), which appends to output_ and sets fd_ to -1 once the pipe ends.
 * finish() reaps the child and resets pid_, after which send() and the destructor no longer signal
 * it.
 */
#include "support/live_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/text_parts.h"

namespace trifex::test {

live_process::live_process(const std::string& program, const std::vector<std::string>& args,
                           const std::string& working_dir, const std::vector<std::string>& extra_env) {
  fd_ = spawn_with_output_pipe(program, args, working_dir, extra_env, &pid_);
}

live_process::~live_process() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

bool live_process::read_some(int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // A timeout also returns true because the pipe is still open, so finish() keeps looping through
  // silent seconds.
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  char buf[4096];
  const ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  output_.append(buf, static_cast<size_t>(n));
  return true;
}

bool live_process::wait_for(const std::string& needle, int count, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Counts over everything read since the start, so a needle that arrived during an earlier call
  // counts too.
  while (occurrences(output_, needle) < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return occurrences(output_, needle) >= count;
  }
  return true;
}

void live_process::read_for(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return;
  }
}

void live_process::send(int signal_number) const {
  if (pid_ > 0) kill(pid_, signal_number);
}

process_result live_process::finish() {
  // Drain before waitpid: a child blocked on a full pipe would never exit.
  while (read_some(1000)) {
  }
  process_result result;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  // Death by SIGKILL (9) gives 137, as in a shell.
  if (WIFSIGNALED(status)) result.exit_status = 128 + WTERMSIG(status);
  result.output = output_;
  return result;
}

}  // namespace trifex::test
