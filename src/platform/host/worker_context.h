// What one worker thread keeps between the blocks it runs: its dynamic shared
// memory and its fiber stacks. A block runs entirely on one worker, so the
// static shared memory of device code (a thread-local per worker) and these
// buffers belong to exactly one block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/host/block_schedule.h"
#include "platform/host/execution_stats.h"
#include "platform/host/fiber_block.h"
#include "platform/host/grid_launch.h"

namespace trifex::hostdev {

class worker_context {
 public:
  explicit worker_context(execution_stats& stats, const block_schedule& schedule = block_schedule_setting());
  ~worker_context() { publish_counts(); }
  worker_context(const worker_context&) = delete;
  worker_context& operator=(const worker_context&) = delete;

  // Runs every thread of block linear_block (x fastest, then y, then z,
  // unless the schedule orders them otherwise).
  void run_block(const grid_launch& launch, std::uint64_t linear_block);

  // Adds the blocks run since the last call to the shared counters: once per
  // claim of blocks, not once per block, which would make every worker
  // write the same cache line at every block.
  void publish_counts();

 private:
  unsigned char* dynamic_shared(std::size_t bytes);

  execution_stats& stats_;
  std::uint64_t loop_blocks_ = 0;   // not yet published
  std::uint64_t fiber_blocks_ = 0;  // not yet published
  const block_schedule& schedule_;
  fiber_block_runner fibers_;
  std::vector<unsigned> order_;  // the order of a loop block's thread groups, when not in order
  std::unique_ptr<unsigned char[]> shared_;
  std::size_t shared_size_ = 0;
};

}  // namespace trifex::hostdev
