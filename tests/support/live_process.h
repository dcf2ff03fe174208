// A program of the project running in the background: its output can be
// watched while it runs, and it can be sent signals.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/process_runner.h"

namespace trifex::test {

class live_process {
 public:
  // Starts `program` in `working_dir` with stdout and stderr on one pipe.
  live_process(const std::string& program, const std::vector<std::string>& args, const std::string& working_dir,
               const std::vector<std::string>& extra_env = {});
  // Kills the process if it still runs.
  ~live_process();
  live_process(const live_process&) = delete;
  live_process& operator=(const live_process&) = delete;

  // Reads output until `needle` has appeared `count` times (true) or the
  // process ended or `timeout_ms` passed (false).
  bool wait_for(const std::string& needle, int count = 1, int timeout_ms = 60000);
  // Reads output for `ms` milliseconds at most (less when the process ends).
  void read_for(int ms);
  void send(int signal_number) const;
  // Reads the rest of the output and waits for the end.
  process_result finish();
  const std::string& output() const { return output_; }

 private:
  // One poll of the pipe; false once the pipe is closed.
  bool read_some(int timeout_ms);

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

}  // namespace trifex::test
