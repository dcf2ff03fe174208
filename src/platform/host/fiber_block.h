// Runs the threads of one block as cooperative fibers on the calling worker,
// so that __syncthreads() is a real barrier: the block runs in rounds, each
// live thread running until it reaches the next barrier or its end; the next
// round starts when all of them have. A thread that has ended thus counts as
// arrived at every later barrier.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <boost/context/fiber.hpp>

#include "platform/host/device_thread.h"
#include "platform/host/fiber_stack_pool.h"
#include "platform/host/grid_launch.h"

namespace trifex::hostdev {

class fiber_block_runner {
 public:
  explicit fiber_block_runner(std::atomic<std::uint64_t>& stacks_mapped);

  // Expects tls_block to be set for the block.
  void run(const grid_launch& launch);

  struct thread_state {
    boost::context::fiber context;    // the suspended device thread; empty once it has ended
    boost::context::fiber scheduler;  // seen from inside the thread: where a barrier returns to
    uint3 thread_idx{0, 0, 0};
  };

 private:
  bool resume(thread_state& thread);

  fiber_stack_pool stacks_;
  std::vector<thread_state> threads_;  // reused by every block of this worker
};

}  // namespace trifex::hostdev
