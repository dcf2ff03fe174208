#include "platform/host/fiber_block.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace trifex::hostdev {

namespace {

// The device thread running on this worker when it runs a block as fibers.
thread_local fiber_block_runner::thread_state* tls_running_thread = nullptr;

}  // namespace

fiber_block_runner::fiber_block_runner(std::atomic<std::uint64_t>& stacks_mapped) : stacks_(stacks_mapped) {}

// Switches to the thread; false once it has ended.
bool fiber_block_runner::resume(thread_state& thread) {
  tls_thread_idx = thread.thread_idx;
  tls_running_thread = &thread;
  thread.context = std::move(thread.context).resume();
  tls_running_thread = nullptr;
  return static_cast<bool>(thread.context);
}

void fiber_block_runner::run(const grid_launch& launch) {
  const unsigned n = launch.threads_per_block();
  threads_.resize(n);  // never while fibers run: they hold pointers into it
  unsigned i = 0;
  for (unsigned z = 0; z < launch.block.z; ++z) {
    for (unsigned y = 0; y < launch.block.y; ++y) {
      for (unsigned x = 0; x < launch.block.x; ++x) threads_[i++].thread_idx = {x, y, z};
    }
  }

  // First round: each fiber is created just before it first runs, so a
  // thread that ends before any barrier returns its stack for the next one.
  const std::function<void()>& body = launch.thread_body;
  unsigned live = 0;
  for (thread_state& thread : threads_) {
    thread.context = boost::context::fiber(std::allocator_arg, pooled_fiber_stack{&stacks_},
                                           [&body, &thread](boost::context::fiber&& scheduler) {
                                             thread.scheduler = std::move(scheduler);
                                             body();
                                             return std::move(thread.scheduler);
                                           });
    if (resume(thread)) ++live;
  }
  while (live > 0) {
    for (thread_state& thread : threads_) {
      if (thread.context && !resume(thread)) --live;
    }
  }
}

void syncthreads() {
  fiber_block_runner::thread_state* const self = tls_running_thread;
  if (self == nullptr) {
    std::fprintf(stderr, tls_block == nullptr
                             ? "host device: __syncthreads() called outside a running kernel\n"
                             : "host device: __syncthreads() called in a kernel launched without barriers "
                               "(launch it with uses_barriers = true)\n");
    std::abort();
  }
  self->scheduler = std::move(self->scheduler).resume();
}

}  // namespace trifex::hostdev
