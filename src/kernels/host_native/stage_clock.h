// Where a benchmark sees the time of the host-native shell go, without a
// profiler: when switched on (only the benchmarks do), the device-sieve
// shell adds the ticks of its blocks, the batches and the factor test's
// groups to process-wide totals. Off, it costs one relaxed load per block.
//
// A read of the clock costs about 9 ns in a virtual machine, so timing the
// batch and the test of every chunk of 256 candidates (three reads) took 2 %
// off the rate being measured. Whole blocks are timed; the batches and the
// test only in one chunk of kSampleEvery, and the totals scale those up by
// the candidates of all chunks.
#pragma once

#include <atomic>
#include <cstdint>

namespace trifex::host_native {

struct stage_ticks {
  uint64_t block = 0;     // whole find_divisors_in_bits calls: decoding, batching, test and recording
  uint64_t batching = 0;  // choosing the form of each chunk (of the timed chunks only until totalled)
  uint64_t test = 0;      // the groups of the factor test (likewise)
  uint64_t candidates = 0;        // in all chunks
  uint64_t timed_candidates = 0;  // in the chunks whose batching and test were timed
};

constexpr uint32_t kSampleEvery = 16;

// Which chunks of one block get timed: every kSampleEvery-th, from a phase
// that the block's first offset spreads over all positions (so that the
// first chunk of a block, the one that meets its words cold, is not always
// the one timed).
class stage_sample {
 public:
  explicit stage_sample(uint32_t first_offset) : countdown_((first_offset * 2654435761u) >> 28) {}
  // Counts the chunk's n candidates; true when this chunk is to be timed.
  bool take(int n) {
    ticks.candidates += static_cast<uint64_t>(n);
    if (countdown_ != 0) {
      --countdown_;
      return false;
    }
    countdown_ = kSampleEvery - 1;
    ticks.timed_candidates += static_cast<uint64_t>(n);
    return true;
  }
  stage_ticks ticks;

 private:
  uint32_t countdown_;
};
static_assert(kSampleEvery == 16, "the phase takes the top four bits of a 32-bit hash");

// A cheap clock (the time-stamp counter on x86-64, else steady_clock in
// nanoseconds); stage_tick_seconds converts.
uint64_t stage_tick();
double stage_tick_seconds(uint64_t ticks);

void set_stage_clock(bool on);
bool stage_clock_on();
void add_stage_ticks(const stage_ticks& ticks);
// Since the clock was last switched on; batching and test scaled from the
// timed chunks to all candidates.
stage_ticks stage_ticks_total();

}  // namespace trifex::host_native
