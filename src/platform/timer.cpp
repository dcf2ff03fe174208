/*
 * Turns the steady clock into second and microsecond pairs, and measures intervals by taking a
 * second reading and subtracting.
 */
#include "platform/timer.h"

#include <chrono>
#include <thread>

namespace trifex {
namespace {

using counter_clock = std::chrono::steady_clock;
static_assert(counter_clock::is_steady, "the timer needs a monotonic counter");
// The remainder in timer_start is below the frequency, so its product with 1000000 stays under
// 10^19, which fits in 64 unsigned bits.
static_assert(counter_clock::period::num == 1 && counter_clock::period::den <= 10000000000000LL,
              "counter ticks must be a whole fraction of a second, fine enough for the microsecond "
              "conversion not to overflow");

// The counter frequency in ticks per second, read on first use and then
// kept for the whole process.
uint64_t counter_frequency() {
  static const uint64_t frequency = static_cast<uint64_t>(counter_clock::period::den);
  return frequency;
}

}  // namespace

void timer_start(timer_value* t) {
  const uint64_t frequency = counter_frequency();
  if (t == nullptr) return;
  const auto count = counter_clock::now().time_since_epoch().count();
  const uint64_t ticks = count > 0 ? static_cast<uint64_t>(count) : 0;
  t->sec = static_cast<int32_t>(ticks / frequency);
  t->usec = static_cast<int32_t>((ticks % frequency) * 1000000 / frequency);
}

uint64_t timer_elapsed_us(const timer_value* t) {
  if (t == nullptr) return 0;
  timer_value now;
  timer_start(&now);
  // Widened before multiplying, since 32 bits would overflow after about 2147 seconds.
  const int64_t elapsed = (static_cast<int64_t>(now.sec) * 1000000 + now.usec) -
                          (static_cast<int64_t>(t->sec) * 1000000 + t->usec);
  return elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
}

void my_usleep(unsigned long microseconds) {
  // Rounds down: 1999 becomes a sleep of 1 ms, and 999 only yields.
  const unsigned long milliseconds = microseconds / 1000;
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

}  // namespace trifex
