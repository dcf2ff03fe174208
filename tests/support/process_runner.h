// Runs a program of the project in a directory and collects what it printed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace trifex::test {

// Starts program in working_dir with extra_env added, its standard output and
// standard error on one pipe; returns the pipe's read end and sets *pid.
int spawn_with_output_pipe(const std::string& program, const std::vector<std::string>& args,
                           const std::string& working_dir, const std::vector<std::string>& extra_env, pid_t* pid);

struct process_result {
  int exit_status = -1;  // exit code, or 128 + signal number
  std::string output;    // standard output and standard error, interleaved
};

process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const std::string& working_dir,
                           const std::vector<std::string>& extra_env = {});

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  void write_file(const std::string& name, const std::string& content) const;
  std::string read_file(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace trifex::test
