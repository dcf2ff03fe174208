#include <algorithm>
#include <cstdio>

#include "driver/kernel_table.h"
#include "io/progress.h"
#include "io/results.h"
#include "kernels/class_pipeline.h"
#include "kernels/exponent_preprocess.h"
#include "kernels/factor_kernels.h"
#include "kernels/params.h"
#include "kernels/result_buffer.h"
#include "platform/device.h"
#include "platform/timer.h"
#include "sieve/host_sieve.h"

namespace trifex {

void tune_sieve_primes(mystuff_t* mystuff) {
  if (mystuff->cpu_wait < 0.0f || mystuff->sieve_primes_adjust != 1) return;
  // The device waits for the host below 2 % idle time, the host for the
  // device above 6 %: spend more or less host time on sieving.
  if (mystuff->cpu_wait > 6.0f && mystuff->sieve_primes < mystuff->sieve_primes_upper_limit &&
      mystuff->mode != MODE_SELFTEST_QUICK) {
    mystuff->sieve_primes = std::min(mystuff->sieve_primes * 9 / 8, mystuff->sieve_primes_upper_limit);
  }
  if (mystuff->cpu_wait < 2.0f && mystuff->sieve_primes > mystuff->sieve_primes_min &&
      mystuff->mode != MODE_SELFTEST_QUICK) {
    mystuff->sieve_primes = std::max(mystuff->sieve_primes * 7 / 8, mystuff->sieve_primes_min);
  }
}

void report_class_factors(mystuff_t* mystuff, bool words24, int count) {
  // A device error still pending may have kept the result buffer from being
  // cleared or copied back, so its words may be an earlier class's. tf ends
  // the run on that error before the class is checkpointed, and a restart
  // tests the class again: nothing is lost by reporting nothing here, while
  // a stale factor would go into the results file for good.
  if (device::peek_last_error() != device::success) return;
  for (int i = 0; i < count && i < MAX_FACTORS_PER_CLASS; ++i) {
    const int96 q = decode_factor(mystuff->h_RES, i, words24);
    char text[64];
    factor_to_decimal(int192{q.d0, q.d1, q.d2, 0, 0, 0}, text);
    report_factor(mystuff, i, text);
  }
  if (count >= MAX_FACTORS_PER_CLASS) report_factor(mystuff, count, nullptr);
}

int process_class(uint64_t k_start, uint64_t k_max, mystuff_t* mystuff, int kernel_id) {
  timer_value class_timer;
  timer_value sieve_timer;
  timer_start(&class_timer);

  const int num_streams = mystuff->num_streams;
  const int cpu_streams = mystuff->cpu_streams;
  const int threads_per_grid = mystuff->threads_per_grid;

  // Every h_ktab buffer is held either by one stream (the one it was last
  // copied to) or by the host; a stream gives its buffer back only once all
  // its queued work is done, so the host never overwrites a buffer that an
  // asynchronous copy may still read.
  int stream_ktab[NUM_STREAMS_MAX];
  int cpu_ktab[CPU_STREAMS_MAX];
  uint64_t cpu_ktab_k[CPU_STREAMS_MAX] = {};
  for (int i = 0; i < num_streams; ++i) stream_ktab[i] = i;
  for (int j = 0; j < cpu_streams; ++j) cpu_ktab[j] = num_streams + j;
  int ktab_ready = 0;
  uint64_t k_next = k_start;
  uint32_t sleep_us = 1000;
  uint64_t wait_us = 0;
  int block_count = 0;

  const kernel_info& kernel = kernel_info_for(kernel_id);
  factor_kernel_args args;
  args.exponent = mystuff->exponent;
  compute_b_preinit(mystuff->exponent, mystuff->bit_min, kernel.word_bits, &args.shiftcount, args.b_preinit);
  args.res = mystuff->d_RES;
  args.bit_max64 = mystuff->bit_min - 63;
  device::launch_config config;
  config.grid.x = static_cast<unsigned>((threads_per_grid + THREADS_PER_BLOCK - 1) / THREADS_PER_BLOCK);
  config.block.x = THREADS_PER_BLOCK;
  const std::size_t ktab_bytes = static_cast<std::size_t>(threads_per_grid) * sizeof(uint32_t);

  // On the default stream, so it completes before any stream work below.
  bool class_failed = device::set_bytes_async(mystuff->d_RES, 0, sizeof(uint32_t), nullptr) != device::success;
  // A query answer that is neither "finished" nor "not ready" counts as busy
  // the first time; the second in a class ends it, so that a device that
  // keeps failing (a kernel fault poisons every later call) cannot keep the
  // loop waiting for a stream that never becomes free.
  int error_answers = 0;
  timer_start(&sieve_timer);

  while (!class_failed) {
    if (k_next <= k_max && ktab_ready < cpu_streams) {
      sleep_us = 1000;
      // The first blocks of a class fill the pipeline; waiting there says
      // nothing about the balance between host and device.
      if (block_count > num_streams) wait_us += timer_elapsed_us(&sieve_timer);
      const int b = cpu_ktab[ktab_ready];
      host_sieve_fill_ktab(threads_per_grid, mystuff->h_ktab[b], mystuff->sieve_primes);
      const uint32_t last_offset = mystuff->h_ktab[b][threads_per_grid - 1];
      ++block_count;
      cpu_ktab_k[ktab_ready] = k_next;
      ++ktab_ready;
      k_next += (static_cast<uint64_t>(last_offset) + 1) * NUM_CLASSES;
      timer_start(&sieve_timer);
    } else if (k_next > k_max && ktab_ready <= 0) {
      break;
    } else if (mystuff->allow_sleep == 1) {
      my_usleep(sleep_us);
      sleep_us = std::min<uint32_t>(sleep_us * 3 / 2, 500000);
    } else {
      // Nothing to sieve now, and filled buffers wait for a stream: block
      // until one is free rather than spin (on the host device a spinning
      // thread takes a core from the workers). A failing stream ends the
      // wait at once; its query below tells.
      device::wait_for_any_stream(mystuff->stream, num_streams);
    }

    for (int i = 0; i < num_streams && ktab_ready > 0; ++i) {
      const device::error_t answer = device::stream_query(mystuff->stream[i]);
      if (answer == device::error_not_ready) continue;
      if (answer != device::success) {
        if (++error_answers < 2) continue;
        class_failed = true;
        break;
      }
      const int j = ktab_ready - 1;
      const int b = cpu_ktab[j];
      const uint64_t k = cpu_ktab_k[j];
      --ktab_ready;
      cpu_ktab[j] = stream_ktab[i];
      stream_ktab[i] = b;
      // A copy or launch the device refused would leave the class with
      // candidates nobody tested: the class ends there. (An error still
      // pending from a busy answer above hides a launch's own; the class is
      // then lost anyway, tf ends the run on that error.)
      const bool clean_before = device::peek_last_error() == device::success;
      if (device::copy_async(mystuff->d_ktab[i], mystuff->h_ktab[b], ktab_bytes, device::copy_kind::host_to_device,
                             mystuff->stream[i]) != device::success) {
        class_failed = true;
        break;
      }
      config.stream = mystuff->stream[i];
      args.k_base = k;
      args.k_tab = mystuff->d_ktab[i];
      kernel.launch(config, args);
      if (clean_before && device::peek_last_error() != device::success) {
        class_failed = true;
        break;
      }
    }
  }

  // Also after a failure: the host buffers must not be reused or freed while
  // a copy may still read them.
  if (device::synchronize() != device::success) std::printf("per class final cudaThreadSynchronize failed!\n");
  // The class did not finish, or its results cannot be read: no progress
  // line, no factors. The error stays pending, so tf ends the run on it and
  // records nothing of this class.
  if (class_failed ||
      device::copy(mystuff->h_RES, mystuff->d_RES, RESULT_BUFFER_BYTES, device::copy_kind::device_to_host) !=
          device::success) {
    return 0;
  }

  mystuff->grid_count = block_count;
  mystuff->class_time = timer_elapsed_us(&class_timer) / 1000;
  if (mystuff->class_time == 0) mystuff->class_time = 1;
  mystuff->cpu_wait = block_count > 2 * num_streams
                          ? static_cast<float>(wait_us) / (static_cast<float>(mystuff->class_time) * 10.0f)
                          : -1.0f;

  show_progress(mystuff);
  tune_sieve_primes(mystuff);

  const int count = static_cast<int>(mystuff->h_RES[0]);
  report_class_factors(mystuff, kernel.word_bits == 24, count);
  return count;
}

}  // namespace trifex
