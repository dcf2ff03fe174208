// The benchmark clock of the host-native shell (stage_clock.h).
#include "kernels/host_native/stage_clock.h"

#include <chrono>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace trifex::host_native {

namespace {

// Process-wide by nature: one switch and one set of totals for all workers.
std::atomic<bool> clock_on{false};
std::atomic<uint64_t> block_total{0}, batching_total{0}, test_total{0}, candidates_total{0}, timed_total{0};

uint64_t steady_nanoseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Ticks per second, measured once against steady_clock over 20 ms.
double ticks_per_second() {
#if defined(__x86_64__)
  static const double rate = [] {
    const uint64_t n0 = steady_nanoseconds();
    const uint64_t t0 = __rdtsc();
    while (steady_nanoseconds() - n0 < 20000000u) {
    }
    const uint64_t n1 = steady_nanoseconds();
    const uint64_t t1 = __rdtsc();
    return static_cast<double>(t1 - t0) * 1e9 / static_cast<double>(n1 - n0);
  }();
  return rate;
#else
  return 1e9;
#endif
}

// Each block adds twice (its own ticks, then its chunks' counts), every
// worker to the same lines: the fields a call leaves at zero are not written.
void add_if_any(std::atomic<uint64_t>& total, uint64_t value) {
  if (value != 0) total.fetch_add(value, std::memory_order_relaxed);
}

}  // namespace

uint64_t stage_tick() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return steady_nanoseconds();
#endif
}

double stage_tick_seconds(uint64_t ticks) { return static_cast<double>(ticks) / ticks_per_second(); }

void set_stage_clock(bool on) {
  if (on) {
    ticks_per_second();
    block_total = 0;
    batching_total = 0;
    test_total = 0;
    candidates_total = 0;
    timed_total = 0;
  }
  clock_on.store(on, std::memory_order_relaxed);
}

bool stage_clock_on() { return clock_on.load(std::memory_order_relaxed); }

void add_stage_ticks(const stage_ticks& ticks) {
  add_if_any(block_total, ticks.block);
  add_if_any(batching_total, ticks.batching);
  add_if_any(test_total, ticks.test);
  add_if_any(candidates_total, ticks.candidates);
  add_if_any(timed_total, ticks.timed_candidates);
}

stage_ticks stage_ticks_total() {
  stage_ticks t;
  t.block = block_total.load(std::memory_order_relaxed);
  t.batching = batching_total.load(std::memory_order_relaxed);
  t.test = test_total.load(std::memory_order_relaxed);
  t.candidates = candidates_total.load(std::memory_order_relaxed);
  t.timed_candidates = timed_total.load(std::memory_order_relaxed);
  if (t.timed_candidates != 0 && t.candidates != t.timed_candidates) {
    const double scale = static_cast<double>(t.candidates) / static_cast<double>(t.timed_candidates);
    t.batching = static_cast<uint64_t>(static_cast<double>(t.batching) * scale);
    t.test = static_cast<uint64_t>(static_cast<double>(t.test) * scale);
  }
  return t;
}

}  // namespace trifex::host_native
