#include "driver/program.h"

#include <cstdio>

#include "driver/assignment_loop.h"
#include "driver/mystuff.h"
#include "driver/options.h"
#include "driver/selftest.h"
#include "driver/startup.h"
#include "io/add_file.h"
#include "io/config.h"
#include "io/directory_lock.h"
#include "kernels/params.h"
#include "platform/exit_status.h"
#include "platform/signals.h"
#include "platform/test_seams.h"
#include "sieve/gpusieve/gpusieve.h"
#include "sieve/host_sieve.h"

namespace trifex {

namespace {

// Releases what start-up created, in order, when the run ends normally.
// Fatal failures end the process with std::exit and release nothing.
class run_resources {
 public:
  explicit run_resources(mystuff_t* mystuff) : mystuff_(mystuff) {}
  run_resources(const run_resources&) = delete;
  run_resources& operator=(const run_resources&) = delete;
  ~run_resources() {
    release_streams_and_buffers(mystuff_);
    if (host_sieve_ready) host_sieve_release();
    if (gpusieve_ready) gpusieve_release(mystuff_);
  }
  bool host_sieve_ready = false;
  bool gpusieve_ready = false;

 private:
  mystuff_t* mystuff_;
};

}  // namespace

int run_program(int argc, const char* const* argv) {
  // Line by line also into a file or pipe, so that a log follows the run and
  // keeps what was printed when the process is killed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ignore_file_size_signal();
  mystuff_t mystuff;
  command_line cmd;

  const option_outcome options = parse_options(argc, argv, &mystuff, &cmd);
  if (options.exit_now) return options.exit_status;

  // A second program in this directory is refused before it reads or writes
  // anything. The full self-test touches no file but the settings and may
  // run beside a working program.
  directory_lock lock;
  if (mystuff.mode != MODE_SELFTEST_FULL) lock_working_directory(&lock);

  print_banner(mystuff.verbosity);
  load_settings(&mystuff);
  mystuff.addfile_delay = test_addfile_delay(mystuff.addfile_delay);
  check_runtime_versions(mystuff.verbosity);
  const device::properties props = select_device(cmd.device, &mystuff);
  size_grid(&mystuff, props);
  draw_selftest_offset(&mystuff);

  run_resources resources(&mystuff);
  create_streams_and_buffers(&mystuff);

  host_sieve_setup();
  resources.host_sieve_ready = true;
  if (mystuff.gpu_sieving == 1) {
    gpusieve_setup(&mystuff);
    resources.gpusieve_ready = true;
  }
  if (mystuff.verbosity >= 1) std::printf("\n");
  mystuff.sieve_primes_upper_limit = mystuff.sieve_primes_max;

  if (mystuff.mode == MODE_SELFTEST_FULL) {
    selftest(&mystuff, SELFTEST_FULL);  // its verdict is on screen; -st always ends with 0
    return 0;
  }
  mystuff.mode = MODE_SELFTEST_QUICK;
  std::printf("running a simple selftest...\n");
  if (selftest(&mystuff, SELFTEST_QUICK) != 0) return kExitFatalError;
  mystuff.mode = MODE_NORMAL;

  install_interrupt_handlers({&mystuff.quit, &mystuff.print_mode, &mystuff.run_results_lost});
  if (!cmd.use_worktodo) {
    mystuff.addfile_delay = 0;
    return run_command_line_assignment(&mystuff, cmd.exponent, cmd.bit_min, cmd.bit_max, run_tf_stage);
  }
  if (mystuff.addfile_delay != 0 &&
      process_add_file(mystuff.workfile, mystuff.addfile, &mystuff.addfile_state, mystuff.verbosity,
                       mystuff.addfile_delay) != 0) {
    mystuff.addfile_delay = 0;
  }
  return run_worktodo_assignments(&mystuff, run_tf_stage);
}

}  // namespace trifex
