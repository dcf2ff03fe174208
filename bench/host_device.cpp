// Costs of the host device itself: queueing and finishing a launch, running a
// thread as a plain loop iteration or as a fiber, and a fiber switch at a
// barrier. Run with TRIFEX_HOST_WORKERS to vary the pool.
#include <chrono>
#include <cstdio>

#include "platform/device.h"
#include "platform/device_compat.h"

namespace {

using trifex::device::launch_config;

__global__ void empty_kernel() {}

// Each thread carries acc across every barrier, so its state has to survive the switch. With
// barriers at 0 the loop is skipped and acc stays the thread index, which leaves only the cost of
// running the thread.
__global__ void barrier_kernel(unsigned* sink, unsigned barriers) {
  unsigned acc = threadIdx.x;
  for (unsigned i = 0; i < barriers; ++i) {
    acc = acc * 3 + i;
    __syncthreads();
  }
  if (acc == 0xFFFFFFFFu) *sink = acc;  // keeps the loop
}

launch_config shape(unsigned blocks, unsigned threads) {
  launch_config config;
  config.grid = {blocks, 1, 1};
  config.block = {threads, 1, 1};
  return config;
}

// Wall time of one call. Launches are queued, so f must end with synchronize() or only the
// queueing is timed.
template <typename F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  trifex::device::properties props;
  trifex::device::get_device_properties(&props, 0);
  std::printf("%s, %d workers\n", props.name.c_str(), props.multiprocessor_count);

  unsigned* sink = nullptr;
  trifex::device::malloc_device(reinterpret_cast<void**>(&sink), sizeof(unsigned));
  // Warm-up: workers started, fiber stacks mapped.
  TRIFEX_LAUNCH(barrier_kernel, shape(4 * props.multiprocessor_count, 256), true, sink, 1u);
  trifex::device::synchronize();

  constexpr int launches = 20000;
  // Synchronizing inside the loop makes each launch finish before the next is queued, so this is
  // the full round trip.
  const double round_trip = seconds([] {
    for (int i = 0; i < launches; ++i) {
      TRIFEX_LAUNCH(empty_kernel, shape(1, 1), false);
      trifex::device::synchronize();
    }
  });
  std::printf("launch + synchronize, 1 thread:      %8.2f us\n", round_trip / launches * 1e6);

  // One synchronize() after all launches spreads the final wait over 20000 of them.
  const double queued = seconds([] {
    for (int i = 0; i < launches; ++i) TRIFEX_LAUNCH(empty_kernel, shape(1, 1), false);
    trifex::device::synchronize();
  });
  std::printf("queued launch, 1 thread:             %8.2f us\n", queued / launches * 1e6);

  // 2048 * 256 = 524288 threads per launch, enough to make the launch's own cost small in the
  // per-thread figures.
  constexpr unsigned blocks = 2048, threads = 256;
  const double loop = seconds([] {
    TRIFEX_LAUNCH(empty_kernel, shape(blocks, threads), false);
    trifex::device::synchronize();
  });
  const double total_threads = static_cast<double>(blocks) * threads;
  std::printf("thread without barriers (loop):      %8.2f ns\n", loop / total_threads * 1e9);

  // Also the baseline that is subtracted from the barrier run below.
  const double fibers = seconds([&] {
    TRIFEX_LAUNCH(barrier_kernel, shape(blocks, threads), true, sink, 0u);
    trifex::device::synchronize();
  });
  std::printf("thread with barriers (fiber, 0 hit): %8.2f ns\n", fibers / total_threads * 1e9);

  constexpr unsigned barriers = 32;
  const double switching = seconds([&] {
    TRIFEX_LAUNCH(barrier_kernel, shape(blocks, threads), true, sink, barriers);
    trifex::device::synchronize();
  });
  // Wall time times workers gives worker time, shared among 524288 * 32 = 16777216 barrier waits:
  // a difference of 0.1 s on 4 workers is about 23.8 ns each.
  std::printf("barrier per thread (2 switches):     %8.2f ns  (wall time per worker)\n",
              (switching - fibers) * props.multiprocessor_count / (total_threads * barriers) * 1e9);

  // Every launch that was handed sink has been synchronized by now.
  trifex::device::free_device(sink);
  return 0;
}
