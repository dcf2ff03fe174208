#include "driver/tf.h"

#include <cstdio>

#include "driver/kernel_table.h"
#include "driver/time_report.h"
#include "io/add_file.h"
#include "io/checkpoint.h"
#include "io/results.h"
#include "kernels/class_pipeline.h"
#include "kernels/params.h"
#include "platform/device.h"
#include "platform/timer.h"
#include "search/bit_levels.h"
#include "search/class_filter.h"
#include "search/work_estimate.h"
#include "sieve/host_sieve.h"

namespace trifex {

namespace {

// The add-file check interval spans stages, so its timer lives as long as
// the process. Until it is first started, the next check is due at once.
timer_value addfile_timer{0, 0};
bool addfile_timer_started = false;

bool addfile_check_due(int delay_seconds) {
  return !addfile_timer_started || timer_elapsed_us(&addfile_timer) / 1000000 >= static_cast<uint64_t>(delay_seconds);
}

// The expected factor 2*k*p + 1 (< 2^96) in the three words the kernel
// family records, most significant first.
void expected_factor_words(uint32_t exponent, uint64_t k, bool words24, uint32_t out[3]) {
  const unsigned __int128 q = static_cast<unsigned __int128>(k) * exponent * 2 + 1;
  if (words24) {
    out[0] = static_cast<uint32_t>(q >> 48);
    out[1] = static_cast<uint32_t>((q >> 24) & 0xFFFFFF);
    out[2] = static_cast<uint32_t>(q & 0xFFFFFF);
  } else {
    out[0] = static_cast<uint32_t>(q >> 64);
    out[1] = static_cast<uint32_t>(q >> 32);
    out[2] = static_cast<uint32_t>(q);
  }
}

// A checkpoint with every class of its stage done stands for the finished
// stage only when the stage's result line is in the results file: the
// program stopped between saving that line and moving the assignment file
// past the stage. Otherwise its result line was never written (or the stage
// is assigned anew after the checkpoint outlived it), and reporting its
// factors at once would give a result line without its factor lines above it.
bool checkpoint_stands_in(const mystuff_t& m, uint64_t k_min, int last_class, int factors) {
  for (int c = last_class + 1; c < NUM_CLASSES; ++c) {
    if (class_allowed(m.exponent, k_min, c)) return true;
  }
  return results_file_holds(m.resultfile, result_line_text(m, factors, false));
}

int selftest_verdict(const mystuff_t* mystuff, uint64_t k_hint, int kernel) {
  const uint32_t* res = mystuff->h_RES;
  const int reported = static_cast<int>(res[0]);
  if (reported == 0) {
    std::printf("ERROR: selftest failed for %s%u\n", "M", mystuff->exponent);
    std::printf("  no factor found\n");
    return 1;
  }
  uint32_t expected[3];
  expected_factor_words(mystuff->exponent, k_hint, kernel_uses_24bit_words(kernel), expected);
  const int stored = reported < MAX_FACTORS_PER_CLASS ? reported : MAX_FACTORS_PER_CLASS;
  int matches = 0;
  for (int i = 0; i < stored; ++i) {
    if (res[1 + 3 * i] == expected[0] && res[2 + 3 * i] == expected[1] && res[3 + 3 * i] == expected[2]) {
      ++matches;
    }
  }
  if (matches == 1) {
    if (mystuff->mode == MODE_SELFTEST_FULL) std::printf("selftest for %s%u passed!\n", "M", mystuff->exponent);
    return 0;
  }
  std::printf("ERROR: selftest failed for %s%u!\n", "M", mystuff->exponent);
  std::printf("  expected result: %08X %08X %08X\n", expected[0], expected[1], expected[2]);
  for (int i = 0; i < stored; ++i) {
    std::printf("  reported result: %08X %08X %08X\n", res[1 + 3 * i], res[2 + 3 * i], res[3 + 3 * i]);
  }
  return 2;
}

}  // namespace

void narrow_to_selftest_window(uint64_t k_hint, uint64_t window, int selftest_offset, uint64_t* k_min,
                               uint64_t* k_max) {
  // Unsigned arithmetic with wrap-around on purpose: for tiny k the start
  // wraps below zero and the stage's own lower limit is kept.
  const uint64_t start = k_hint - static_cast<uint64_t>(selftest_offset) - (k_hint % window) - 2 * window;
  const uint64_t end = start + 4 * window;
  if (start <= k_hint && start > *k_min) *k_min = start;
  if (end >= k_hint && (end < *k_max || *k_max < *k_min)) *k_max = end;
}

int tf(mystuff_t* mystuff, int class_hint, uint64_t k_hint, int kernel) {
  mystuff->header_countdown = 0;
  mystuff->class_counter = 0;
  int factor_total = 0;
  int restart_classes = 0;
  int last_class = NUM_CLASSES - 1;

  mystuff->ghz_days = ghzdays_estimate(mystuff->exponent, mystuff->bit_min, mystuff->bit_max_stage);
  if (mystuff->mode != MODE_SELFTEST_QUICK) {
    std::printf("Starting trial factoring %s%u from 2^%d to 2^%d (%.2f GHz-days)\n", "M", mystuff->exponent,
                mystuff->bit_min, mystuff->bit_max_stage, mystuff->ghz_days);
  }
  if (static_cast<unsigned>(mystuff->mode) > 2u) {
    std::printf("ERROR, invalid mode for tf(): %d\n", mystuff->mode);
    return -1;
  }

  timer_value call_timer;
  timer_value checkpoint_timer;
  timer_start(&call_timer);
  timer_start(&checkpoint_timer);
  // Only a normal run takes part in the add-file checks: the start-up
  // self-test runs before the start-up check and must not count as one.
  if (mystuff->mode == MODE_NORMAL && mystuff->addfile_state == -1) {
    mystuff->addfile_state = 0;
    timer_start(&addfile_timer);
    addfile_timer_started = true;
  }

  uint64_t k_min = k_at_bit_level(mystuff->exponent, mystuff->bit_min);
  uint64_t k_max = k_at_bit_level(mystuff->exponent, mystuff->bit_max_stage);
  const bool selftest = mystuff->mode != MODE_NORMAL;
  if (selftest) {
    const uint64_t window = mystuff->selftest_kind == 2 ? SELFTEST_WINDOW_WIDE : SELFTEST_WINDOW;
    narrow_to_selftest_window(k_hint, window, mystuff->selftest_offset, &k_min, &k_max);
  }
  k_min -= k_min % NUM_CLASSES;

  if (mystuff->mode != MODE_SELFTEST_QUICK &&
      (mystuff->verbosity >= 2 || (mystuff->mode == MODE_NORMAL && mystuff->verbosity >= 1))) {
    std::printf(" k_min =  %llu\n", static_cast<unsigned long long>(k_min));
    if (k_hint != 0) std::printf(" k_hint = %llu\n", static_cast<unsigned long long>(k_hint));
    std::printf(" k_max =  %llu\n", static_cast<unsigned long long>(k_max));
  }

  if (kernel == 0) kernel = choose_kernel(mystuff);
  mystuff->kernel_name = kernel_name(kernel);
  if (mystuff->mode != MODE_SELFTEST_QUICK && mystuff->verbosity >= 1) {
    std::printf("Using GPU kernel \"%s\"\n", mystuff->kernel_name.c_str());
  }

  if (mystuff->mode == MODE_NORMAL) mystuff->stage_results_unsaved = false;
  int first_class = 0;
  if (selftest) {
    first_class = last_class = class_hint % NUM_CLASSES;
  }
  const bool use_checkpoints = mystuff->mode == MODE_NORMAL && mystuff->checkpoints == 1;
  int resumed_class = -1;
  int resumed_factors = 0;
  bool resumed = !selftest && use_checkpoints &&
                 load_checkpoint(mystuff->exponent, mystuff->bit_min, mystuff->bit_max_stage, &resumed_class,
                                 &resumed_factors) == 1;
  if (resumed && !checkpoint_stands_in(*mystuff, k_min, resumed_class, resumed_factors)) {
    remove_checkpoint(mystuff->exponent);
    resumed = false;
    resumed_class = -1;
    resumed_factors = 0;
  }
  if (resumed) {
    std::printf("\nfound a valid checkpoint file!\n");
    if (mystuff->verbosity >= 1) {
      std::printf("  last finished class was: %d\n", resumed_class);
      std::printf("  found %d factor(s) already\n\n", resumed_factors);
    } else {
      std::printf("\n");
    }
    first_class = resumed_class + 1;
    factor_total = resumed_factors;
    for (int c = 0; c < first_class; ++c) {
      if (class_allowed(mystuff->exponent, k_min, c)) ++mystuff->class_counter;
    }
    restart_classes = mystuff->class_counter;
  }

  int last_done = -1;          // the last class processed in this call
  int checkpointed_class = -1; // the class of the last checkpoint written
  for (int c = first_class; c <= last_class; ++c) {
    if (!class_allowed(mystuff->exponent, k_min, c)) continue;
    mystuff->class_number = c;
    if (mystuff->quit != 0) {
      if (mystuff->print_mode == 1) std::printf("\n");
      return RET_QUIT_REQUESTED;
    }
    if (!kernel_uses_device_sieve(kernel)) host_sieve_prepare_class(mystuff->exponent, k_min + c, mystuff->sieve_primes);
    mystuff->class_counter += 1;

    int found = 0;
    if (kernel >= 1 && kernel <= 9) {
      found = process_class(k_min + c, k_max, mystuff, kernel);
    } else if (kernel_uses_device_sieve(kernel)) {
      found = process_class_gs(k_min + c, k_max, mystuff, kernel);
    } else {
      std::printf("ERROR: Unknown kernel selected (%d)!\n", kernel);
      return RET_FATAL_ERROR;
    }

    const device::error_t err = device::get_last_error();
    if (err != device::success) {
      std::printf("ERROR: cudaGetLastError() returned %d: %s\n", err, device::error_string(err));
      // A stop request promised to finish this class first; say that it
      // will not be, rather than leave the promise standing.
      if (mystuff->quit != 0) std::printf("ERROR: the current class cannot be finished, trifex exits without it.\n");
      return RET_FATAL_ERROR;
    }
    factor_total += found;
    last_done = c;

    if (mystuff->mode == MODE_NORMAL) {
      // Once a result of this stage failed to reach the results file, the
      // checkpoint stays at the last class before it, so that a restart
      // redoes the lost work.
      if (use_checkpoints && !mystuff->stage_results_unsaved &&
          (found > 0 || mystuff->quit != 0 ||
           timer_elapsed_us(&checkpoint_timer) / 1000000 >= static_cast<uint64_t>(mystuff->checkpoint_delay))) {
        timer_start(&checkpoint_timer);
        save_checkpoint(mystuff->exponent, mystuff->bit_min, mystuff->bit_max_stage, c, factor_total);
        checkpointed_class = c;
      }
      if (mystuff->addfile_delay > 0 && addfile_check_due(mystuff->addfile_delay)) {
        timer_start(&addfile_timer);
        addfile_timer_started = true;
        if (process_add_file(mystuff->workfile, mystuff->addfile, &mystuff->addfile_state, mystuff->verbosity,
                             mystuff->addfile_delay) != 0) {
          mystuff->addfile_delay = 0;
        }
      }
      if (mystuff->stop_after_factor >= 2 && factor_total > 0 && c != last_class) {
        std::fflush(nullptr);
        break;
      }
    }
    std::fflush(nullptr);
  }

  // The finished stage goes on record before its result line. The checkpoint
  // is removed only after the assignment file no longer holds the stage
  // (the assignment loop's job), so a restart after a kill in between finds
  // the stage done and only repeats its result line.
  if (use_checkpoints && !mystuff->stage_results_unsaved && last_done >= 0 && checkpointed_class != last_done) {
    save_checkpoint(mystuff->exponent, mystuff->bit_min, mystuff->bit_max_stage, last_done, factor_total);
  }
  if (mystuff->mode != MODE_SELFTEST_QUICK && mystuff->print_mode == 1) std::printf("\n");
  write_result_line(mystuff, factor_total);

  int result = factor_total;
  if (selftest) result = selftest_verdict(mystuff, k_hint, kernel);

  if (mystuff->mode != MODE_SELFTEST_QUICK) {
    const uint64_t elapsed_ms = timer_elapsed_us(&call_timer) / 1000;
    std::printf("%s", time_report(elapsed_ms, restart_classes).c_str());
  }
  std::fflush(nullptr);
  return result;
}

}  // namespace trifex
