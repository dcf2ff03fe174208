// Fiber stacks of one worker, kept for reuse: a block of n threads needs n
// stacks at once, and the next block takes the same ones again, so a worker
// maps at most as many stacks as the largest block it ever ran.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/context/stack_context.hpp>

namespace trifex::hostdev {

class fiber_stack_pool {
 public:
  // mapped_counter is increased for every stack that has to be mapped.
  explicit fiber_stack_pool(std::atomic<std::uint64_t>& mapped_counter);
  ~fiber_stack_pool();
  fiber_stack_pool(const fiber_stack_pool&) = delete;
  fiber_stack_pool& operator=(const fiber_stack_pool&) = delete;

  boost::context::stack_context take();
  void give_back(const boost::context::stack_context& stack) noexcept;

  // Usable bytes of each stack (a guard page below them is extra).
  static std::size_t stack_size();

 private:
  std::vector<boost::context::stack_context> free_;
  std::atomic<std::uint64_t>& mapped_counter_;
};

// The stack allocator handed to boost::context::fiber: a handle on the pool.
struct pooled_fiber_stack {
  fiber_stack_pool* pool;

  boost::context::stack_context allocate() { return pool->take(); }
  void deallocate(boost::context::stack_context& stack) noexcept { pool->give_back(stack); }
};

}  // namespace trifex::hostdev
