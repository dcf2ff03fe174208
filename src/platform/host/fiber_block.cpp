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

fiber_block_runner::fiber_block_runner(std::atomic<std::uint64_t>& stacks_mapped, const block_schedule& schedule)
    : stacks_(stacks_mapped), schedule_(schedule) {}

// Switches to the thread; false once it has ended.
bool fiber_block_runner::resume(thread_state& thread) {
  tls_thread_idx = thread.thread_idx;
  tls_running_thread = &thread;
  thread.context = std::move(thread.context).resume();
  tls_running_thread = nullptr;
  return static_cast<bool>(thread.context);
}

template <typename Visit>
void fiber_block_runner::for_each_in_round(std::uint64_t linear_block, unsigned round, Visit&& visit) {
  if (schedule_.in_order()) {
    for (thread_state& thread : threads_) visit(thread);
    return;
  }
  schedule_.order_of(static_cast<unsigned>(threads_.size()), linear_block, round, order_);
  for (const unsigned i : order_) visit(threads_[i]);
}

void fiber_block_runner::run(const grid_launch& launch, std::uint64_t linear_block) {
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
  for_each_in_round(linear_block, 0, [&](thread_state& thread) {
    thread.context = boost::context::fiber(std::allocator_arg, pooled_fiber_stack{&stacks_},
                                           [&body, &thread](boost::context::fiber&& scheduler) {
                                             thread.scheduler = std::move(scheduler);
                                             body();
                                             return std::move(thread.scheduler);
                                           });
    if (resume(thread)) ++live;
  });
  for (unsigned round = 1; live > 0; ++round) {
    for_each_in_round(linear_block, round, [&](thread_state& thread) {
      if (thread.context && !resume(thread)) --live;
    });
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
