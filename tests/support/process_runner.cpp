/*
 * Starts programs with fork and exec, collects their output and exit status, and manages temporary
 * directories. The spawn function hands its caller both a pipe end to close and a pid to reap; the
 * blocking runner does both itself. Each scratch directory object owns one directory, and file
 * names passed to it are relative to that directory.
 */
#include "support/process_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace trifex::test {

int spawn_with_output_pipe(const std::string& program, const std::vector<std::string>& args,
                           const std::string& working_dir, const std::vector<std::string>& extra_env, pid_t* pid) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  *pid = fork();
  if (*pid < 0) throw std::runtime_error("fork failed");
  if (*pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    // The duplicates keep the pipe open; a leftover original would stay open in the new program
    // too.
    close(fds[1]);
    // The directory changes before execv, so a relative program path is resolved against
    // working_dir. _exit skips the exit handlers and stdio buffers copied from the parent; the
    // caller sees status 127.
    if (chdir(working_dir.c_str()) != 0) _exit(127);
    // putenv keeps the pointer instead of copying, so the strings must live until execv replaces
    // the process image.
    for (const std::string& e : extra_env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held this write end, its reads could never reach end of file.
  close(fds[1]);
  return fds[0];
}

process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const std::string& working_dir, const std::vector<std::string>& extra_env) {
  pid_t pid = 0;
  const int out = spawn_with_output_pipe(program, args, working_dir, extra_env, &pid);
  process_result result;
  char buf[4096];
  ssize_t n;
  while ((n = read(out, buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
  // Output is drained before waiting, because a child blocked on a full pipe would never exit.
  close(out);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  // A child killed by SIGKILL, signal 9, reports 137.
  if (WIFSIGNALED(status)) result.exit_status = 128 + WTERMSIG(status);
  return result;
}

scratch_dir::scratch_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "trifex-test-XXXXXX").string();
  // mkdtemp replaces the trailing X characters in place, so tmpl then holds the real path.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

scratch_dir::~scratch_dir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void scratch_dir::write_file(const std::string& name, const std::string& content) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary);
  out << content;
}

std::string scratch_dir::read_file(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool scratch_dir::exists(const std::string& name) const { return std::filesystem::exists(path_ + "/" + name); }

}  // namespace trifex::test
