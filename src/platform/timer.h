// The microsecond timer behind every time measurement of a run, the sleep
// used while waiting for the device, and the two diagnostic modes that
// measure both.
#pragma once

#include <cstdint>

namespace trifex {

// A point in time of the monotonic counter: whole seconds and the
// microseconds within them. The origin is arbitrary, so values are only
// compared with each other.
struct timer_value {
  int32_t sec;
  int32_t usec;
};

// Fills *t with the current time; a null t is accepted and left alone.
void timer_start(timer_value* t);

// Microseconds since *t was filled; 0 for a null t or a t that lies ahead.
uint64_t timer_elapsed_us(const timer_value* t);

// Sleeps microseconds / 1000 whole milliseconds; a request below one
// millisecond only gives up the rest of the time slice.
void my_usleep(unsigned long microseconds);

// --timertest: reads the timer for ten seconds and reports its steps.
void run_timer_test();

// --sleeptest: measures my_usleep for 1 ms to 128 ms, about a second each.
void run_sleep_test();

// What run_timer_test measures, for a chosen duration.
struct timer_step_stats {
  uint64_t readings = 0;
  uint64_t negative_steps = 0;
  uint64_t zero_steps = 0;
  uint64_t positive_steps = 0;
  uint64_t smallest_step = 1000000;  // smallest positive step, microseconds
  uint64_t biggest_step = 0;
};
timer_step_stats measure_timer_steps(uint64_t duration_us);
void print_timer_step_stats(const timer_step_stats& stats);

// run_sleep_test with budget_us instead of one second per sleep size: each
// size d is measured max(1, budget_us / d) times.
void run_sleep_test(unsigned long budget_us);

}  // namespace trifex
