// The block schedules of the host device: the orders they give, that a block
// runs in that order between barriers (fibers) and as a loop (no barriers),
// and that a kernel missing a barrier fails under them while it passes in
// the host device's usual order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/block_schedule.h"
#include "platform/host/device_thread.h"
#include "platform/host/execution_stats.h"
#include "platform/host/grid_launch.h"
#include "platform/host/worker_context.h"

namespace trifex {
namespace {

using hostdev::block_schedule;
using kind = block_schedule::kind;

block_schedule schedule_of(kind mode, std::uint64_t seed = 0) {
  block_schedule s;
  s.mode = mode;
  s.seed = seed;
  return s;
}

std::vector<unsigned> order_of(const block_schedule& s, unsigned n, std::uint64_t block, unsigned round) {
  std::vector<unsigned> order;
  s.order_of(n, block, round, order);
  return order;
}

TEST(BlockSchedule, ParsesReverseAndSeededShuffleOnly) {
  struct parse_case {
    const char* text;
    std::optional<kind> mode;
    std::uint64_t seed;
  };
  const parse_case cases[] = {
      {"reverse", kind::reverse, 0},
      {"shuffle:0", kind::shuffle, 0},
      {"shuffle:12345", kind::shuffle, 12345},
      {"shuffle:18446744073709551615", kind::shuffle, 18446744073709551615ull},
      {"", std::nullopt, 0},
      {"in-order", std::nullopt, 0},
      {"Reverse", std::nullopt, 0},
      {"reverse:1", std::nullopt, 0},
      {"shuffle", std::nullopt, 0},
      {"shuffle:", std::nullopt, 0},
      {"shuffle:-1", std::nullopt, 0},
      {"shuffle:7x", std::nullopt, 0},
      {"shuffle:99999999999999999999", std::nullopt, 0},
  };
  for (const parse_case& c : cases) {
    const std::optional<block_schedule> got = hostdev::parse_block_schedule(c.text);
    ASSERT_EQ(got.has_value(), c.mode.has_value()) << '"' << c.text << '"';
    if (!got) continue;
    EXPECT_EQ(got->mode, *c.mode) << c.text;
    EXPECT_EQ(got->seed, c.seed) << c.text;
  }
}

TEST(BlockSchedule, OrdersArePermutationsThatShuffleVaryByRoundBlockAndSeed) {
  constexpr unsigned n = 256;
  std::vector<unsigned> ascending(n);
  std::iota(ascending.begin(), ascending.end(), 0u);
  std::vector<unsigned> descending(ascending.rbegin(), ascending.rend());

  EXPECT_EQ(order_of(schedule_of(kind::in_order), n, 3, 1), ascending);
  EXPECT_EQ(order_of(schedule_of(kind::reverse), n, 3, 1), descending);

  const block_schedule shuffled = schedule_of(kind::shuffle, 7);
  std::vector<unsigned> first_threads;
  for (unsigned round = 0; round < 16; ++round) {
    std::vector<unsigned> order = order_of(shuffled, n, 5, round);
    EXPECT_EQ(order, order_of(shuffled, n, 5, round)) << "reproducible from seed, block and round";
    first_threads.push_back(order.front());
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, ascending) << "round " << round;
  }
  // Which thread runs first after a barrier changes from round to round.
  std::sort(first_threads.begin(), first_threads.end());
  EXPECT_GT(std::unique(first_threads.begin(), first_threads.end()) - first_threads.begin(), 8);

  EXPECT_NE(order_of(shuffled, n, 5, 0), order_of(shuffled, n, 6, 0));
  EXPECT_NE(order_of(shuffled, n, 5, 0), order_of(schedule_of(kind::shuffle, 8), n, 5, 0));
  EXPECT_EQ(order_of(shuffled, 1, 5, 0), std::vector<unsigned>{0});
  EXPECT_TRUE(order_of(shuffled, 0, 5, 0).empty());
}

// One block run directly on a worker context with the given schedule.
struct block_run {
  hostdev::execution_stats stats;
  hostdev::grid_launch launch;

  block_run(device::extent3 block, bool barriers, unsigned lanes, std::function<void()> body) {
    launch.grid = {4, 1, 1};
    launch.block = block;
    launch.uses_barriers = barriers;
    launch.lanes = lanes;
    launch.thread_body = std::move(body);
  }
  void run(const block_schedule& schedule, std::uint64_t linear_block) {
    hostdev::worker_context worker(stats, schedule);
    worker.run_block(launch, linear_block);
  }
};

unsigned linear_thread() {
  const hostdev::uint3 t = hostdev::tls_thread_idx;
  const hostdev::dim3 d = hostdev::tls_block->block_dim;
  return (t.z * d.y + t.y) * d.x + t.x;
}

const block_schedule kSchedules[] = {schedule_of(kind::in_order), schedule_of(kind::reverse),
                                     schedule_of(kind::shuffle, 1), schedule_of(kind::shuffle, 2)};

TEST(BlockSchedule, FibersRunEachRoundInTheScheduledOrder) {
  constexpr unsigned kRounds = 3;
  const device::extent3 shape{8, 3, 2};
  constexpr unsigned n = 8 * 3 * 2;
  for (const block_schedule& schedule : kSchedules) {
    std::vector<std::vector<unsigned>> ran(kRounds);
    block_run block(shape, true, 1, [&ran] {
      for (unsigned round = 0; round < kRounds; ++round) {
        ran[round].push_back(linear_thread());
        if (round + 1 < kRounds) hostdev::syncthreads();
      }
    });
    block.run(schedule, 2);
    for (unsigned round = 0; round < kRounds; ++round) {
      EXPECT_EQ(ran[round], order_of(schedule, n, 2, round))
          << "mode " << static_cast<int>(schedule.mode) << " seed " << schedule.seed << " round " << round;
    }
  }
}

TEST(BlockSchedule, LoopBlocksRunTheirThreadGroupsInTheScheduledOrder) {
  constexpr unsigned lanes = 4;
  const device::extent3 shape{8, 3, 2};
  constexpr unsigned groups = 8 / lanes * 3 * 2;
  for (const block_schedule& schedule : kSchedules) {
    std::vector<unsigned> ran;
    block_run block(shape, false, lanes, [&ran] { ran.push_back(linear_thread() / lanes); });
    block.run(schedule, 1);
    EXPECT_EQ(ran, order_of(schedule, groups, 1, 0))
        << "mode " << static_cast<int>(schedule.mode) << " seed " << schedule.seed;
    EXPECT_EQ(block.stats.loop_blocks.load(), 1u);
  }
}

// Each thread publishes a value in shared memory and reads its neighbour's:
// correct only when a barrier separates the write from the read, whichever
// thread runs first.
TEST(BlockSchedule, AMissingBarrierFailsUnderEveryScheduleButTheUsualOrder) {
  constexpr unsigned n = 64;
  for (const bool with_barrier : {true, false}) {
    for (const block_schedule& schedule : kSchedules) {
      std::vector<unsigned> shared(n, 0), seen(n, 0);
      block_run block({n, 1, 1}, true, 1, [&] {
        const unsigned t = linear_thread();
        shared[t] = t + 1;
        if (with_barrier) hostdev::syncthreads();
        seen[t] = t > 0 ? shared[t - 1] : 0u;
      });
      block.run(schedule, 0);
      bool all_right = true;
      for (unsigned t = 1; t < n; ++t) all_right = all_right && seen[t] == t;
      EXPECT_EQ(all_right, with_barrier || schedule.in_order())
          << (with_barrier ? "with" : "without") << " barrier, mode " << static_cast<int>(schedule.mode)
          << " seed " << schedule.seed;
    }
  }
}

}  // namespace
}  // namespace trifex
