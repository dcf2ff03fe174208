// The run state record: everything one run of the program knows. The program
// entry owns the single instance; functions that need more than a few of its
// values receive a pointer to it.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "kernels/params.h"
#include "platform/device.h"

namespace trifex {

// Run modes.
constexpr int MODE_NORMAL = 0;
constexpr int MODE_SELFTEST_QUICK = 1;  // silent start-up self-test
constexpr int MODE_SELFTEST_FULL = 2;   // -st / -st2

// Device-sieve values the entry stores before reading the configuration.
constexpr int GPU_SIEVE_SIZE_DEFAULT = 64 * 1024 * 1024;  // bits
constexpr int GPU_SIEVE_PRIMES_DEFAULT = 82486;
constexpr int GPU_SIEVE_PROCESS_SIZE_DEFAULT = 16 * 1024;  // bits

struct mystuff_t {
  // Device resources (the first num_streams / num_streams + cpu_streams are valid).
  device::stream_t stream[NUM_STREAMS_MAX] = {};
  uint32_t* h_ktab[NUM_STREAMS_MAX + CPU_STREAMS_MAX] = {};
  uint32_t* d_ktab[NUM_STREAMS_MAX] = {};
  uint32_t* h_RES = nullptr;
  uint32_t* d_RES = nullptr;

  // Current assignment and stage.
  uint32_t exponent = 0;
  int bit_min = -1;
  int bit_max_assignment = -1;
  int bit_max_stage = -1;

  // Host sieve.
  int sieve_primes = 25000;
  int sieve_primes_adjust = 1;
  int sieve_primes_upper_limit = 200000;
  int sieve_primes_min = 2000;
  int sieve_primes_max = 200000;

  // File names.
  std::string workfile = "worktodo.txt";
  std::string addfile = "worktodo.add";
  std::string resultfile = "results.txt";

  // Streams, grid and device facts.
  int num_streams = 3;
  int cpu_streams = 3;
  int compcap_major = 0;
  int compcap_minor = 0;
  int max_shared_memory_per_mp = 0;

  // Work control.
  int checkpoints = 1;
  int checkpoint_delay = 30;
  int mode = MODE_NORMAL;
  int stages = 1;
  int stop_after_factor = 1;
  int threads_per_grid_max = 1048576;
  int threads_per_grid = 0;
  int addfile_delay = 600;
  int addfile_state = -1;

  // Device sieve.
  int gpu_sieving = 0;
  int gpu_sieve_size = GPU_SIEVE_SIZE_DEFAULT;
  int gpu_sieve_primes = GPU_SIEVE_PRIMES_DEFAULT;
  int gpu_sieve_processing_size = GPU_SIEVE_PROCESS_SIZE_DEFAULT;
  uint32_t gpu_sieve_min_exp = 0;
  uint32_t* d_sieve_bits = nullptr;
  unsigned char* d_pinfo = nullptr;
  int* d_rowinfo = nullptr;

  // Output and run control.
  int print_mode = 0;
  int allow_sleep = 0;
  int timestamp_in_results = 0;
  // Set when a factor or result line of the current stage could not be
  // written to the results file; the stage's work must then be redone.
  // tf clears it when a stage starts.
  bool stage_results_unsaved = false;
  // Set with it and never cleared: some result of this run is lost, which
  // the exit status reports on every way out (a second signal included, so
  // the interrupt handler reads it).
  volatile std::sig_atomic_t run_results_lost = 0;
  // Raised by the interrupt handler, tested between classes.
  volatile std::sig_atomic_t quit = 0;
  int verbosity = 1;
  int selftest_kind = 0;
  int selftest_offset = 0;
  std::string progress_header;
  std::string progress_format;

  // Statistics of the class processed last.
  int class_number = 0;
  int grid_count = 0;
  uint64_t class_time = 1;  // milliseconds, at least 1
  float cpu_wait = -1.0f;   // percent; -1 = too few grids, -2 = device sieve
  int header_countdown = 0;
  int class_counter = 0;
  double ghz_days = 0.0;
  std::string kernel_name;

  // Identity for the results file.
  std::string v5_user_id;
  std::string computer_id;
};

}  // namespace trifex
