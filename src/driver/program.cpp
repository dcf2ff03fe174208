#include "driver/program.h"

#include <cstdio>

#include "driver/mystuff.h"
#include "driver/options.h"
#include "driver/stage_split.h"
#include "driver/startup.h"
#include "driver/tf.h"
#include "driver/work_estimate.h"
#include "io/config.h"
#include "kernels/params.h"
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

// The command-line assignment, stage by stage. Returns the exit status.
int run_command_line_assignment(mystuff_t* mystuff, const command_line& cmd) {
  mystuff->exponent = cmd.exponent;
  mystuff->bit_min = cmd.bit_min;
  mystuff->bit_max_assignment = cmd.bit_max;
  if (mystuff->verbosity >= 1) {
    std::printf("got assignment: exp=%u bit_min=%d bit_max=%d (%.2f GHz-days)\n", mystuff->exponent,
                mystuff->bit_min, mystuff->bit_max_assignment,
                ghzdays_estimate(mystuff->exponent, mystuff->bit_min, mystuff->bit_max_assignment));
  }
  if (mystuff->gpu_sieving == 1 && mystuff->exponent < mystuff->gpu_sieve_min_exp) {
    std::printf("ERROR: GPU sieve requested but current settings don't allow exponents below\n");
    std::printf("       %u. You can decrease the value of GPUSievePrimes in trifex.ini \n",
                mystuff->gpu_sieve_min_exp);
    std::printf("       lower this limit.\n");
    return 1;
  }
  mystuff->bit_max_stage =
      first_stage_bit_max(mystuff->exponent, mystuff->bit_min, mystuff->bit_max_assignment, mystuff->stages);

  while (mystuff->quit == 0) {
    const int r = tf(mystuff, 0, 0, 0);
    if (r == RET_FATAL_ERROR) return 1;
    if (r == RET_QUIT_REQUESTED) break;
    if (mystuff->stop_after_factor > 0 && r > 0) mystuff->bit_max_stage = mystuff->bit_max_assignment;
    mystuff->bit_min = mystuff->bit_max_stage;
    mystuff->bit_max_stage += 1;
    if (mystuff->bit_max_stage > mystuff->bit_max_assignment) break;
  }
  return 0;
}

}  // namespace

int run_program(int argc, const char* const* argv) {
  mystuff_t mystuff;
  command_line cmd;

  const option_outcome options = parse_options(argc, argv, &mystuff, &cmd);
  if (options.exit_now) return options.exit_status;

  print_banner(mystuff.verbosity);
  load_settings(&mystuff);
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
    std::printf("ERROR: the builtin selftest is not available in this version of trifex.\n");
    return 0;
  }

  if (cmd.use_worktodo) {
    std::printf("ERROR: reading assignments from \"%s\" is not available in this version of trifex;\n",
                mystuff.workfile.c_str());
    std::printf("       give the assignment on the command line with -tf <exp> <min> <max>.\n");
    return 0;
  }
  mystuff.addfile_delay = 0;
  return run_command_line_assignment(&mystuff, cmd);
}

}  // namespace trifex
