// Where a benchmark sees the time of the host-native shell go, without a
// profiler: when switched on (only the benchmarks do), the device-sieve
// shell adds the ticks of its blocks, the batches and the factor test's
// groups to process-wide totals. Off, it costs one relaxed load per chunk.
#pragma once

#include <atomic>
#include <cstdint>

namespace trifex::host_native {

struct stage_ticks {
  uint64_t block = 0;     // whole find_divisors_in_bits calls: decoding, batching, test and recording
  uint64_t batching = 0;  // choosing the form of each chunk
  uint64_t test = 0;      // the groups of the factor test
};

// A cheap clock (the time-stamp counter on x86-64, else steady_clock in
// nanoseconds); stage_tick_seconds converts.
uint64_t stage_tick();
double stage_tick_seconds(uint64_t ticks);

void set_stage_clock(bool on);
bool stage_clock_on();
void add_stage_ticks(const stage_ticks& ticks);
stage_ticks stage_ticks_total();  // since the clock was last switched on

}  // namespace trifex::host_native
