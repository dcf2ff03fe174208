// The --timertest and --sleeptest diagnostic modes.
#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/timer.h"

namespace trifex {

// Reads the timer in a tight loop and sorts each reading by how it compares with the one before;
// the first is compared with 0, the start itself. The loop tests its condition last, so even a
// duration of 0 takes one reading. Without a positive step, smallest_step keeps its initial
// 1000000.
timer_step_stats measure_timer_steps(uint64_t duration_us) {
  timer_step_stats stats;
  timer_value start;
  timer_start(&start);
  uint64_t previous = 0;
  uint64_t elapsed = 0;
  do {
    elapsed = timer_elapsed_us(&start);
    ++stats.readings;
    if (elapsed == previous) {
      ++stats.zero_steps;
    } else if (elapsed < previous) {
      ++stats.negative_steps;
    } else {
      ++stats.positive_steps;
      const uint64_t step = elapsed - previous;
      stats.smallest_step = std::min(stats.smallest_step, step);
      stats.biggest_step = std::max(stats.biggest_step, step);
    }
    // Updated after negative steps too, so one backward jump is counted once and not again for
    // each reading until the time catches up.
    previous = elapsed;
  } while (elapsed < duration_us);
  return stats;
}

void print_timer_step_stats(const timer_step_stats& stats) {
  std::printf("  %llu time measurements within ten seconds\n", static_cast<unsigned long long>(stats.readings));
  std::printf("  negative steps: %llu\n", static_cast<unsigned long long>(stats.negative_steps));
  std::printf("  zero steps:     %llu\n", static_cast<unsigned long long>(stats.zero_steps));
  std::printf("  positive steps: %llu\n", static_cast<unsigned long long>(stats.positive_steps));
  std::printf("  smallest (non-zero) time step: %lluusec\n", static_cast<unsigned long long>(stats.smallest_step));
  std::printf("  biggest time step:             %lluusec\n", static_cast<unsigned long long>(stats.biggest_step));
}

void run_timer_test() {
  std::printf("checking timer functions\n");
  // Flushed first, because nothing more is printed for the next ten seconds.
  std::fflush(stdout);
  print_timer_step_stats(measure_timer_steps(10000000));
}

void run_sleep_test(unsigned long budget_us) {
  // Doubles from 1000 to 128000 microseconds, eight sizes in all.
  for (unsigned long request = 1000; request < 256000; request *= 2) {
    // With a budget of 1000000, the 1 ms sleep runs 1000 times and the 128 ms sleep 7 times. The
    // minimum of 1 keeps the average below from dividing by zero when the request exceeds the
    // budget.
    const unsigned long repeats = std::max(1UL, budget_us / request);
    uint64_t t_min = std::numeric_limits<uint64_t>::max();
    uint64_t t_max = 0;
    uint64_t t_sum = 0;
    for (unsigned long i = 0; i < repeats; ++i) {
      timer_value start;
      timer_start(&start);
      my_usleep(request);
      const uint64_t t = timer_elapsed_us(&start);
      t_min = std::min(t_min, t);
      t_max = std::max(t_max, t);
      t_sum += t;
    }
    std::printf("my_usleep(%6u): t_min = %6lluus, t_max = %6lluus, t_avg = %6lluus\n",
                static_cast<unsigned>(request), static_cast<unsigned long long>(t_min),
                static_cast<unsigned long long>(t_max), static_cast<unsigned long long>(t_sum / repeats));
    // Shows each size's line as soon as it is measured.
    std::fflush(stdout);
  }
}

void run_sleep_test() { run_sleep_test(1000000); }

}  // namespace trifex
