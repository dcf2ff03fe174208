// Counters of how the host device ran its blocks, for tests and benchmarks:
// they show which launches paid for fibers and that fiber stacks are reused.
#pragma once

#include <atomic>
#include <cstdint>

namespace trifex::hostdev {

// Owned by the runtime; updated by the workers.
struct execution_stats {
  std::atomic<std::uint64_t> loop_blocks{0};   // blocks run as a plain loop over their threads
  std::atomic<std::uint64_t> fiber_blocks{0};  // blocks run as one fiber per thread
  std::atomic<std::uint64_t> fiber_stacks{0};  // fiber stacks ever mapped, all workers together
};

struct execution_counters {
  std::uint64_t loop_blocks = 0;
  std::uint64_t fiber_blocks = 0;
  std::uint64_t fiber_stacks = 0;
};

// A snapshot of the process-wide counters.
execution_counters read_execution_counters();

}  // namespace trifex::hostdev
