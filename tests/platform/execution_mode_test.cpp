// How the host device runs a block: a plain loop over its threads when the
// kernel has no barriers, fibers with pooled stacks when it has.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/device.h"
#include "platform/device_compat.h"
#include "platform/device_buffers.h"
#include "platform/host/device_thread.h"
#include "platform/host/execution_stats.h"

namespace trifex {
namespace {

using test::device_array;
using test::linear_launch;

__global__ void add_index(unsigned* out) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  out[i] += i;
}

__global__ void add_index_after_barrier(unsigned* out) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  __syncthreads();
  out[i] += i;
}

TEST(ExecutionMode, OnlyKernelsWithBarriersRunAsFibers) {
  constexpr unsigned blocks = 24, threads = 256;
  device_array<unsigned> out(blocks * threads);
  ASSERT_EQ(device::set_bytes(out.get(), 0, out.bytes()), device::success);

  const hostdev::execution_counters before = hostdev::read_execution_counters();
  TRIFEX_LAUNCH(add_index, linear_launch(blocks, threads), false, out.get());
  ASSERT_EQ(device::synchronize(), device::success);
  const hostdev::execution_counters after_loop = hostdev::read_execution_counters();
  EXPECT_EQ(after_loop.loop_blocks - before.loop_blocks, blocks);
  EXPECT_EQ(after_loop.fiber_blocks, before.fiber_blocks);
  EXPECT_EQ(after_loop.fiber_stacks, before.fiber_stacks);

  TRIFEX_LAUNCH(add_index_after_barrier, linear_launch(blocks, threads), true, out.get());
  ASSERT_EQ(device::synchronize(), device::success);
  const hostdev::execution_counters after_fibers = hostdev::read_execution_counters();
  EXPECT_EQ(after_fibers.fiber_blocks - after_loop.fiber_blocks, blocks);
  EXPECT_EQ(after_fibers.loop_blocks, after_loop.loop_blocks);

  const std::vector<unsigned> got = out.download();
  for (unsigned i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], 2 * i);
}

// A body that handles several lanes runs once per group of consecutive
// threads in x, with threadIdx.x the group's first; the other indices as
// usual.
TEST(ExecutionMode, LaneGroupsRunOncePerGroup) {
  constexpr unsigned blocks = 5, bx = 8, by = 3, bz = 2, lanes = 4;
  constexpr unsigned per_block = bx * by * bz;
  device_array<unsigned> out(blocks * per_block);
  ASSERT_EQ(device::set_bytes(out.get(), 0, out.bytes()), device::success);
  device::launch_config config;
  config.grid = {blocks, 1, 1};
  config.block = {bx, by, bz};
  unsigned* const d = out.get();
  hostdev::launch_kernel(config, false, lanes, [d] {
    const unsigned first = blockIdx.x * per_block + (threadIdx.z * by + threadIdx.y) * bx + threadIdx.x;
    for (unsigned l = 0; l < lanes; ++l) d[first + l] += 1u + (threadIdx.x % lanes == 0 ? 0u : 100u);
  });
  ASSERT_EQ(device::synchronize(), device::success);
  for (const unsigned v : out.download()) ASSERT_EQ(v, 1u);
}

// The same through TRIFEX_LAUNCH_LANES, whichever lane count this build has.
__global__ void add_index_lanes(unsigned* out) {
  const unsigned first = blockIdx.x * blockDim.x + threadIdx.x;
  for (unsigned l = 0; l < TRIFEX_LANES; ++l) out[first + l] += first + l;
}

TEST(ExecutionMode, KernelWithLanesCoversEveryThread) {
  constexpr unsigned blocks = 7, threads = 256;
  device_array<unsigned> out(blocks * threads);
  ASSERT_EQ(device::set_bytes(out.get(), 0, out.bytes()), device::success);
  TRIFEX_LAUNCH_LANES(add_index_lanes, linear_launch(blocks, threads), out.get());
  ASSERT_EQ(device::synchronize(), device::success);
  const std::vector<unsigned> got = out.download();
  for (unsigned i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i);
}

// Groups that do not divide block.x, and lanes of a kernel with barriers
// (whose fibers are single threads), are invalid configurations.
TEST(ExecutionMode, LaneGroupsMustFitTheBlock) {
  unsigned ran = 0;
  unsigned* const flag = &ran;
  struct bad {
    unsigned block_x;
    unsigned lanes;
    bool barriers;
  };
  for (const bad b : {bad{6, 4, false}, bad{256, 3, false}, bad{256, 2, true}, bad{256, 0, false}}) {
    hostdev::launch_kernel(linear_launch(2, b.block_x), b.barriers, b.lanes, [flag] { ++*flag; });
    EXPECT_EQ(device::get_last_error(), device::error_invalid_configuration)
        << "block.x " << b.block_x << ", lanes " << b.lanes << (b.barriers ? ", barriers" : "");
  }
  ASSERT_EQ(device::synchronize(), device::success);
  EXPECT_EQ(ran, 0u);
}

TEST(ExecutionMode, FiberStacksAreReusedAcrossBlocksAndLaunches) {
  device::properties props;
  ASSERT_EQ(device::get_device_properties(&props, 0), device::success);
  constexpr unsigned blocks = 64, threads = 256, launches = 8;
  device_array<unsigned> out(blocks * threads);
  ASSERT_EQ(device::set_bytes(out.get(), 0, out.bytes()), device::success);

  const hostdev::execution_counters before = hostdev::read_execution_counters();
  for (unsigned i = 0; i < launches; ++i) {
    TRIFEX_LAUNCH(add_index_after_barrier, linear_launch(blocks, threads), true, out.get());
  }
  ASSERT_EQ(device::synchronize(), device::success);
  const hostdev::execution_counters after = hostdev::read_execution_counters();
  EXPECT_EQ(after.fiber_blocks - before.fiber_blocks, blocks * launches);
  // About one block's worth of stacks per worker, however many blocks ran
  // (stacks mapped by earlier tests count towards the same bound). One more
  // per worker is allowed: with some fiber back ends the stack of the last
  // thread to end comes back only at the next switch.
  const unsigned long long workers = props.multiprocessor_count;
  EXPECT_LE(after.fiber_stacks, workers * (1024 + 1));
  EXPECT_LE(after.fiber_stacks - before.fiber_stacks, workers * (threads + 1));
}

__global__ void barrier_in_plain_kernel(unsigned* out) {
  out[threadIdx.x] = 1;
  __syncthreads();
}

TEST(ExecutionModeDeathTest, BarrierInKernelLaunchedWithoutBarriersAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        device_array<unsigned> out(32);
        TRIFEX_LAUNCH(barrier_in_plain_kernel, linear_launch(1, 32), false, out.get());
        device::synchronize();
      },
      "__syncthreads\\(\\) called in a kernel launched without barriers");
}

TEST(ExecutionModeDeathTest, BarrierOutsideAKernelAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(__syncthreads(), "__syncthreads\\(\\) called outside a running kernel");
}

// Uses the device only from its destructor, which runs at exit after the
// runtime has stopped its workers (it was constructed before the runtime).
struct device_user_at_exit {
  ~device_user_at_exit() {
    device::stream_t stream = nullptr;
    unsigned* out = nullptr;
    if (device::stream_create(&stream) != device::success) return;
    if (device::malloc_device(reinterpret_cast<void**>(&out), 64 * sizeof(unsigned)) != device::success) return;
    device::set_bytes_async(out, 0, 64 * sizeof(unsigned), stream);
    TRIFEX_LAUNCH(add_index_after_barrier, linear_launch(2, 32, 0, stream), true, out);
    TRIFEX_LAUNCH(add_index, linear_launch(2, 32, 0, stream), false, out);
    unsigned last = 0;
    device::copy(&last, out + 63, sizeof last, device::copy_kind::device_to_host);
    device::stream_destroy(stream);
    device::free_device(out);
    std::fprintf(stderr, "device work at exit gave %u\n", last);
  }
};

TEST(ExecutionModeDeathTest, DeviceWorksInStaticDestructorsAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static device_user_at_exit user;
        device_array<unsigned> warm_up(1);  // the runtime starts after `user` exists
        device::synchronize();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "device work at exit gave 126");
}

}  // namespace
}  // namespace trifex
