// Runs the threads of one block as cooperative fibers on the calling worker,
// so that __syncthreads() is a real barrier: the block runs in rounds, each
// live thread running until it reaches the next barrier or its end; the next
// round starts when all of them have. A thread that has ended thus counts as
// arrived at every later barrier. Within a round the threads run in the order
// of the block schedule (block_schedule.h): by default x fastest, then y,
// then z.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <boost/context/fiber.hpp>

#include "platform/host/block_schedule.h"
#include "platform/host/device_thread.h"
#include "platform/host/fiber_stack_pool.h"
#include "platform/host/grid_launch.h"

namespace trifex::hostdev {

class fiber_block_runner {
 public:
  fiber_block_runner(std::atomic<std::uint64_t>& stacks_mapped, const block_schedule& schedule);

  // Runs block linear_block of the launch; expects tls_block to be set for it.
  void run(const grid_launch& launch, std::uint64_t linear_block);

  struct thread_state {
    boost::context::fiber context;    // the suspended device thread; empty once it has ended
    boost::context::fiber scheduler;  // seen from inside the thread: where a barrier returns to
    uint3 thread_idx{0, 0, 0};
  };

 private:
  bool resume(thread_state& thread);
  // Calls visit for every thread of the block in the schedule's order of
  // round `round`.
  template <typename Visit>
  void for_each_in_round(std::uint64_t linear_block, unsigned round, Visit&& visit);

  fiber_stack_pool stacks_;
  const block_schedule& schedule_;
  std::vector<thread_state> threads_;  // reused by every block of this worker
  std::vector<unsigned> order_;        // the order of one round, when not in order
};

}  // namespace trifex::hostdev
