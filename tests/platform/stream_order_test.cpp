// Stream semantics of the host device: order within a stream, the default
// stream as a barrier between all streams, stream queries, and destroying a
// stream with work in it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/device_compat.h"
#include "platform/device_buffers.h"

namespace trifex {
namespace {

using test::device_array;
using test::linear_launch;
using test::pinned_array;
using test::stream_handle;

// x -> x * mul + add: two steps in the wrong order give a different result.
__global__ void affine_step(unsigned* data, unsigned n, unsigned mul, unsigned add) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] = data[i] * mul + add + i;
}

void affine_step_reference(std::vector<unsigned>& data, unsigned mul, unsigned add) {
  for (unsigned i = 0; i < data.size(); ++i) data[i] = data[i] * mul + add + i;
}

// Many copies, fills and launches interleaved over several streams, with
// default-stream operations between them. Each buffer is written by its own
// stream and by default-stream work only, and read across streams only right
// after a default-stream operation, so every conflicting pair of operations
// is ordered by the rules and the result must equal running everything one
// after the other in the order it was queued.
TEST(StreamOrder, InterleavedWorkMatchesQueueOrder) {
  constexpr unsigned streams = 4, n = 3000, threads = 128, blocks = (n + threads - 1) / threads;
  constexpr int rounds = 40;
  std::vector<stream_handle> handles(streams);
  std::vector<std::unique_ptr<device_array<unsigned>>> buffers, snapshots;
  std::vector<std::vector<unsigned>> buffer_ref(streams, std::vector<unsigned>(n, 0)), snapshot_ref = buffer_ref;
  // Host sources of asynchronous copies must stay untouched until the copy has
  // run, so each copy gets its own pinned slice.
  pinned_array<unsigned> patterns(static_cast<size_t>(rounds) * streams * 4 * n);
  size_t next_pattern = 0;
  for (unsigned s = 0; s < streams; ++s) {
    buffers.push_back(std::make_unique<device_array<unsigned>>(n));
    snapshots.push_back(std::make_unique<device_array<unsigned>>(n));
    ASSERT_EQ(device::set_bytes(buffers[s]->get(), 0, buffers[s]->bytes()), device::success);
    ASSERT_EQ(device::set_bytes(snapshots[s]->get(), 0, snapshots[s]->bytes()), device::success);
  }

  std::mt19937 rng(20240611);
  auto stream_op = [&](unsigned s, device::stream_t stream) {
    unsigned* data = buffers[s]->get();
    switch (rng() % 4) {
      case 0:
      case 1: {
        const unsigned mul = rng() | 1u, add = rng();
        TRIFEX_LAUNCH(affine_step, linear_launch(blocks, threads, 0, stream), false, data, n, mul, add);
        affine_step_reference(buffer_ref[s], mul, add);
        break;
      }
      case 2: {
        const int value = static_cast<int>(rng() % 256);
        ASSERT_EQ(device::set_bytes_async(data, value, n * sizeof(unsigned), stream), device::success);
        std::fill(buffer_ref[s].begin(), buffer_ref[s].end(), 0x01010101u * static_cast<unsigned>(value));
        break;
      }
      case 3: {
        unsigned* src = patterns.get() + next_pattern;
        next_pattern += n;
        for (unsigned i = 0; i < n; ++i) src[i] = rng();
        ASSERT_EQ(device::copy_async(data, src, n * sizeof(unsigned), device::copy_kind::host_to_device, stream),
                  device::success);
        buffer_ref[s].assign(src, src + n);
        break;
      }
    }
  };

  for (int round = 0; round < rounds; ++round) {
    // Work on the streams' own buffers, interleaved.
    for (int k = 0; k < 24; ++k) {
      const unsigned s = rng() % streams;
      stream_op(s, handles[s].get());
    }
    // A default-stream operation on one buffer: ordered after all of the above.
    const unsigned target = rng() % streams;
    stream_op(target, nullptr);
    // Each stream snapshots its neighbour's buffer: allowed only because the
    // default-stream operation separates it from the neighbour's earlier work.
    for (unsigned s = 0; s < streams; ++s) {
      const unsigned from = (s + 1) % streams;
      ASSERT_EQ(device::copy_async(snapshots[s]->get(), buffers[from]->get(), n * sizeof(unsigned),
                                   device::copy_kind::device_to_device, handles[s].get()),
                device::success);
      snapshot_ref[s] = buffer_ref[from];
    }
    // Separates the snapshots from the next round's writes; alternately a
    // blocking fill and a default-stream launch.
    const unsigned fill_target = rng() % streams;
    if (round % 2 == 0) {
      ASSERT_EQ(device::set_bytes(buffers[fill_target]->get(), round, n * sizeof(unsigned)), device::success);
      std::fill(buffer_ref[fill_target].begin(), buffer_ref[fill_target].end(), 0x01010101u * round);
    } else {
      TRIFEX_LAUNCH(affine_step, linear_launch(blocks, threads), false, buffers[fill_target]->get(), n, 3u, 1u);
      affine_step_reference(buffer_ref[fill_target], 3u, 1u);
    }
  }
  ASSERT_EQ(device::get_last_error(), device::success);
  ASSERT_EQ(device::synchronize(), device::success);
  for (unsigned s = 0; s < streams; ++s) {
    EXPECT_EQ(buffers[s]->download(), buffer_ref[s]) << "buffer of stream " << s;
    EXPECT_EQ(snapshots[s]->download(), snapshot_ref[s]) << "snapshot of stream " << s;
  }
}

// Holds its stream until the test opens the gate; the kernel itself marks
// that it ran.
__global__ void wait_for_gate(unsigned* gate, unsigned* ran) {
  while (atomicAdd(gate, 0u) == 0) {
  }
  atomicExch(ran, 1u);
}

__global__ void add_to_word(unsigned* word, unsigned value) { atomicAdd(word, value); }

void open_gate(unsigned* gate) { __atomic_store_n(gate, 1u, __ATOMIC_RELEASE); }

TEST(StreamOrder, QueryReportsPendingWorkUntilItHasRun) {
  stream_handle a, b;
  device_array<unsigned> words(4);  // gate, ran, target, spare
  ASSERT_EQ(device::set_bytes(words.get(), 0, words.bytes()), device::success);
  unsigned* const gate = words.get();
  unsigned* const ran = words.get() + 1;
  unsigned* const target = words.get() + 2;
  pinned_array<unsigned> pattern(1);
  pattern[0] = 1000;

  EXPECT_EQ(device::stream_query(a.get()), device::success);
  TRIFEX_LAUNCH(wait_for_gate, linear_launch(1, 1, 0, a.get()), false, gate, ran);
  ASSERT_EQ(device::copy_async(target, pattern.get(), sizeof(unsigned), device::copy_kind::host_to_device, a.get()),
            device::success);
  EXPECT_EQ(device::stream_query(a.get()), device::error_not_ready);
  EXPECT_EQ(device::stream_query(b.get()), device::success);

  // Default-stream work waits for stream a; later work on b waits for it.
  TRIFEX_LAUNCH(add_to_word, linear_launch(1, 1), false, target, 20u);
  TRIFEX_LAUNCH(add_to_word, linear_launch(1, 1, 0, b.get()), false, target, 3u);
  EXPECT_EQ(device::stream_query(b.get()), device::error_not_ready);
  EXPECT_EQ(device::stream_query(nullptr), device::error_not_ready);
  EXPECT_EQ(device::stream_query(a.get()), device::error_not_ready);
  // A query that finds work pending is an answer, not an error.
  EXPECT_EQ(device::peek_last_error(), device::success);

  open_gate(gate);
  ASSERT_EQ(device::synchronize(), device::success);
  EXPECT_EQ(device::stream_query(a.get()), device::success);
  EXPECT_EQ(device::stream_query(b.get()), device::success);
  EXPECT_EQ(device::stream_query(nullptr), device::success);
  const std::vector<unsigned> got = words.download();
  EXPECT_EQ(got[1], 1u);
  // The copy (1000) ran before both additions, not after either.
  EXPECT_EQ(got[2], 1023u);
}

__global__ void store_after_gate(unsigned* gate, unsigned* out, unsigned value) {
  while (atomicAdd(gate, 0u) == 0) {
  }
  out[blockIdx.x * blockDim.x + threadIdx.x] = value;
}

TEST(StreamOrder, LaunchArgumentsAreTakenWhenQueued) {
  // The grid runs only after the caller has changed its variable; it must
  // still see the value at launch, and the argument is evaluated once, not
  // once per device thread.
  constexpr unsigned blocks = 4, threads = 64;
  stream_handle s;
  device_array<unsigned> gate(1), out(blocks * threads);
  ASSERT_EQ(device::set_bytes(gate.get(), 0, gate.bytes()), device::success);
  unsigned value = 5;
  int evaluations = 0;
  auto current_value = [&] {
    ++evaluations;
    return value;
  };
  TRIFEX_LAUNCH(store_after_gate, linear_launch(blocks, threads, 0, s.get()), false, gate.get(), out.get(),
                current_value());
  value = 6;
  open_gate(gate.get());
  ASSERT_EQ(device::synchronize(), device::success);
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(out.download(), std::vector<unsigned>(blocks * threads, 5u));
}

TEST(StreamOrder, BlockingCopyWaitsForAllEarlierWork) {
  stream_handle a;
  device_array<unsigned> words(2);
  ASSERT_EQ(device::set_bytes(words.get(), 0, words.bytes()), device::success);
  TRIFEX_LAUNCH(wait_for_gate, linear_launch(1, 1, 0, a.get()), false, words.get(), words.get() + 1);
  TRIFEX_LAUNCH(add_to_word, linear_launch(1, 1, 0, a.get()), false, words.get() + 1, 41u);
  // The blocking copy below cannot return before the gate opens, so it is
  // opened from another thread.
  std::thread opener([&] { open_gate(words.get()); });
  unsigned result = 0;
  ASSERT_EQ(device::copy(&result, words.get() + 1, sizeof result, device::copy_kind::device_to_host),
            device::success);
  opener.join();
  EXPECT_EQ(result, 42u);
}

// Enough work that a destroy which did not wait would return long before it
// has all run.
__global__ void count_slowly(unsigned* counter, unsigned rounds) {
  for (unsigned r = 0; r < rounds; ++r) atomicAdd(counter, 1u);
}

TEST(StreamOrder, DestroyWaitsForPendingWork) {
  device_array<unsigned> counter(1);
  ASSERT_EQ(device::set_bytes(counter.get(), 0, counter.bytes()), device::success);
  stream_handle s;
  constexpr unsigned launches = 20, blocks = 16, threads = 64, rounds = 200;
  for (unsigned i = 0; i < launches; ++i) {
    TRIFEX_LAUNCH(count_slowly, linear_launch(blocks, threads, 0, s.get()), false, counter.get(), rounds);
  }
  ASSERT_EQ(s.destroy(), device::success);
  // Read without any device call that would synchronise first.
  EXPECT_EQ(__atomic_load_n(counter.get(), __ATOMIC_ACQUIRE), launches * blocks * threads * rounds);
}

TEST(StreamOrder, StreamsAreIndependentOfEachOther) {
  // Work on one stream held by the gate must not hold up another stream; the
  // held kernel occupies a worker, so this needs a second one.
  device::properties props;
  ASSERT_EQ(device::get_device_properties(&props, 0), device::success);
  if (props.multiprocessor_count < 2) GTEST_SKIP() << "needs at least two workers";
  stream_handle held, free_running;
  device_array<unsigned> words(3);
  ASSERT_EQ(device::set_bytes(words.get(), 0, words.bytes()), device::success);
  TRIFEX_LAUNCH(wait_for_gate, linear_launch(1, 1, 0, held.get()), false, words.get(), words.get() + 1);
  TRIFEX_LAUNCH(add_to_word, linear_launch(1, 1, 0, free_running.get()), false, words.get() + 2, 7u);
  // Only the gate opener can free the held stream, so waiting for the other
  // one's word is safe; the bounded loop keeps a broken runtime from hanging.
  bool seen = false;
  for (int i = 0; i < 200000 && !seen; ++i) {
    seen = device::stream_query(free_running.get()) == device::success;
    if (!seen) std::this_thread::yield();
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(device::stream_query(held.get()), device::error_not_ready);
  open_gate(words.get());
  ASSERT_EQ(device::synchronize(), device::success);
  EXPECT_EQ(words.download()[2], 7u);
}

TEST(WaitForAnyStream, ReturnsWhenOneStreamIsFreeWhileAnotherIsHeld) {
  device::properties props;
  ASSERT_EQ(device::get_device_properties(&props, 0), device::success);
  if (props.multiprocessor_count < 2) GTEST_SKIP() << "needs at least two workers";
  stream_handle held, free_running;
  device_array<unsigned> words(3);
  ASSERT_EQ(device::set_bytes(words.get(), 0, words.bytes()), device::success);
  TRIFEX_LAUNCH(wait_for_gate, linear_launch(1, 1, 0, held.get()), false, words.get(), words.get() + 1);
  TRIFEX_LAUNCH(count_slowly, linear_launch(8, 64, 0, free_running.get()), false, words.get() + 2, 100u);
  const device::stream_t both[] = {held.get(), free_running.get()};
  ASSERT_EQ(device::wait_for_any_stream(both, 2), device::success);
  EXPECT_EQ(device::stream_query(free_running.get()), device::success);
  EXPECT_EQ(__atomic_load_n(words.get() + 2, __ATOMIC_ACQUIRE), 8u * 64u * 100u);
  EXPECT_EQ(device::stream_query(held.get()), device::error_not_ready);
  open_gate(words.get());
  ASSERT_EQ(device::synchronize(), device::success);
}

TEST(WaitForAnyStream, BlocksUntilTheWorkHasRun) {
  stream_handle s;
  device_array<unsigned> words(2);
  ASSERT_EQ(device::set_bytes(words.get(), 0, words.bytes()), device::success);
  TRIFEX_LAUNCH(wait_for_gate, linear_launch(1, 1, 0, s.get()), false, words.get(), words.get() + 1);
  TRIFEX_LAUNCH(add_to_word, linear_launch(1, 1, 0, s.get()), false, words.get() + 1, 41u);
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    open_gate(words.get());
  });
  const device::stream_t one[] = {s.get()};
  ASSERT_EQ(device::wait_for_any_stream(one, 1), device::success);
  // Read without a device call that would synchronise first.
  EXPECT_EQ(__atomic_load_n(words.get() + 1, __ATOMIC_ACQUIRE), 42u);
  opener.join();
}

TEST(WaitForAnyStream, IdleAndInvalidStreamsAnswerAtOnce) {
  stream_handle idle;
  const device::stream_t idle_and_default[] = {idle.get(), nullptr};
  EXPECT_EQ(device::wait_for_any_stream(idle_and_default, 2), device::success);
  EXPECT_EQ(device::wait_for_any_stream(idle_and_default + 1, 1), device::success);

  int not_a_stream = 0;
  const device::stream_t with_unknown[] = {idle.get(), reinterpret_cast<device::stream_t>(&not_a_stream)};
  EXPECT_EQ(device::wait_for_any_stream(with_unknown, 2), device::error_invalid_resource_handle);
  EXPECT_EQ(device::get_last_error(), device::error_invalid_resource_handle);
  EXPECT_EQ(device::wait_for_any_stream(idle_and_default, 0), device::error_invalid_value);
  EXPECT_EQ(device::wait_for_any_stream(nullptr, 1), device::error_invalid_value);
  EXPECT_EQ(device::get_last_error(), device::error_invalid_value);
}

}  // namespace
}  // namespace trifex
