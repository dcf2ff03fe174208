/*
 * Runs the blocks of a launch one at a time: run_block works out a block's indices, dimensions and
 * shared memory, then either hands it to the fibers or calls the thread body in a loop. The body
 * takes no arguments, so the block and thread position are set in the thread-locals tls_block and
 * tls_thread_idx first. Finished blocks are tallied in plain members until publish_counts moves
 * them to the shared counters.
 */
#include "platform/host/worker_context.h"

#include "platform/host/device_thread.h"

namespace trifex::hostdev {

// Device code may place any type in dynamic shared memory.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "dynamic shared memory must be 16-byte aligned");

worker_context::worker_context(execution_stats& stats, const block_schedule& schedule)
    : stats_(stats), schedule_(schedule), fibers_(stats.fiber_stacks, schedule) {}

unsigned char* worker_context::dynamic_shared(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  // Sized exactly to the launch, so that memory checkers see overruns.
  if (bytes != shared_size_) {
    // The new bytes are uninitialised, and a later request of the same size gets them back as the
    // last block left them.
    shared_.reset(new unsigned char[bytes]);
    shared_size_ = bytes;
  }
  return shared_.get();
}

void worker_context::publish_counts() {
  // Skipping a zero count spares the shared counter a write.
  if (loop_blocks_ != 0) stats_.loop_blocks.fetch_add(loop_blocks_, std::memory_order_relaxed);
  if (fiber_blocks_ != 0) stats_.fiber_blocks.fetch_add(fiber_blocks_, std::memory_order_relaxed);
  loop_blocks_ = fiber_blocks_ = 0;
}

void worker_context::run_block(const grid_launch& launch, std::uint64_t linear_block) {
  const std::uint64_t gx = launch.grid.x;
  const std::uint64_t gy = launch.grid.y;
  block_context block;
  // In a 4 x 3 x 2 grid, block 17 is x = 17 % 4 = 1, y = 4 % 3 = 1, z = 17 / 12 = 1.
  block.block_idx = {static_cast<unsigned>(linear_block % gx), static_cast<unsigned>(linear_block / gx % gy),
                     static_cast<unsigned>(linear_block / (gx * gy))};
  block.block_dim = {launch.block.x, launch.block.y, launch.block.z};
  block.grid_dim = {launch.grid.x, launch.grid.y, launch.grid.z};
  block.dynamic_shared = dynamic_shared(launch.shared_bytes);

  tls_block = &block;
  if (launch.uses_barriers) {
    fibers_.run(launch, linear_block);
    ++fiber_blocks_;
  } else {
    // Without barriers every thread (or group of lanes) runs to its end in
    // turn: no stacks, no switches.
    if (schedule_.in_order()) {
      for (unsigned z = 0; z < launch.block.z; ++z) {
        for (unsigned y = 0; y < launch.block.y; ++y) {
          for (unsigned x = 0; x < launch.block.x; x += launch.lanes) {
            tls_thread_idx = {x, y, z};
            launch.thread_body();
          }
        }
      }
    } else {
      // Rounded up: 10 threads in a row with 4 lanes make 3 groups, starting at x = 0, 4 and 8.
      const unsigned per_row = (launch.block.x + launch.lanes - 1) / launch.lanes;
      const unsigned per_plane = per_row * launch.block.y;
      schedule_.order_of(per_plane * launch.block.z, linear_block, 0, order_);
      for (const unsigned group : order_) {
        tls_thread_idx = {group % per_row * launch.lanes, group / per_row % launch.block.y, group / per_plane};
        launch.thread_body();
      }
    }
    ++loop_blocks_;
  }
  // The block is a local of this call, so the pointer must not outlive it.
  tls_block = nullptr;
  tls_thread_idx = {0, 0, 0};
}

}  // namespace trifex::hostdev
