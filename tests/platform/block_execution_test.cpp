// Kernels that depend on the block model of the host device: shared memory
// per block, barriers across all threads of a block, threads that end before
// a barrier, and the indices every thread sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/device.h"
#include "platform/device_compat.h"
#include "platform/device_buffers.h"

namespace trifex {
namespace {

using test::device_array;
using test::linear_launch;

// Sizes the shared array, the static byte count and the host's expected histogram alike, so the
// three stay in step when it changes.
constexpr unsigned histogram_bins = 16;

// Inclusive prefix sum of each block's slice (dynamic shared memory, a
// barrier per step) and a histogram of all values (shared atomics merged
// into global ones).
__global__ void scan_and_histogram(const unsigned* in, unsigned n, unsigned* prefix, unsigned* histogram) {
  // One set of bins per block, shared by its threads; `scratch` below gets its length from the
  // launch instead, one word per thread.
  __shared__ unsigned bins[histogram_bins];
  TRIFEX_DYNAMIC_SHARED(unsigned, scratch);
  const unsigned t = threadIdx.x;
  const unsigned i = blockIdx.x * blockDim.x + t;
  const unsigned v = i < n ? in[i] : 0u;
  // The threads split the bins by stride, so each bin is cleared exactly once for any block size:
  // a lone thread clears all 16, while in a block of 33 the threads from 16 up clear none.
  for (unsigned b = t; b < histogram_bins; b += blockDim.x) bins[b] = 0;
  scratch[t] = v;
  // Bins must be zero and `scratch` filled before any thread counts into them or reads a
  // neighbour's slot.
  __syncthreads();
  // Threads past the end of the input count nothing, but they stay for every barrier and carry a
  // zero through the scan.
  if (i < n) atomicAdd(&bins[v % histogram_bins], 1u);
  // After the step with a given offset, `scratch[t]` sums the last 2 * offset values up to t.
  // Values 1, 2, 3, 4 become 1, 3, 5, 7 after offset 1 and 1, 3, 6, 10 after offset 2.
  for (unsigned offset = 1; offset < blockDim.x; offset *= 2) {
    // The neighbour's value is copied before the barrier because that thread overwrites its slot
    // right after it; the second barrier then completes all updates before the next step reads
    // them.
    const unsigned add = t >= offset ? scratch[t - offset] : 0u;
    __syncthreads();
    scratch[t] += add;
    __syncthreads();
  }
  if (i < n) prefix[i] = scratch[t];
  __syncthreads();
  // The same stride gives each bin to one thread of the block, but other blocks add to the same
  // global bins at the same time, hence the atomic.
  for (unsigned b = t; b < histogram_bins; b += blockDim.x) atomicAdd(&histogram[b], bins[b]);
}
TRIFEX_STATIC_SHARED_BYTES(scan_and_histogram, histogram_bins * sizeof(unsigned));

// A linear congruential sequence with 32-bit wraparound: the same seed gives the same values. Seed
// 0 starts with 1013904223, whose top 12 bits are 966. Values below 4096 keep the sum of a
// 1024-thread block far from overflow.
std::vector<unsigned> sample_values(unsigned n, unsigned seed) {
  std::vector<unsigned> values(n);
  uint32_t x = seed;
  for (unsigned& v : values) {
    x = x * 1664525u + 1013904223u;
    v = x >> 20;  // 0 .. 4095
  }
  return values;
}

// {7, 33, 5} gives 7 * 33 - 5 = 226 values, so the last block has 28 threads with a value and 5
// without.
struct scan_shape {
  unsigned blocks;
  unsigned threads;
  unsigned missing;  // the last block has this many threads without a value
};

class ScanAndHistogram : public ::testing::TestWithParam<scan_shape> {};

TEST_P(ScanAndHistogram, MatchesSequentialResult) {
  const scan_shape shape = GetParam();
  const unsigned n = shape.blocks * shape.threads - shape.missing;
  const std::vector<unsigned> in = sample_values(n, shape.blocks * 7919u + shape.threads);

  std::vector<unsigned> expected_prefix(n);
  std::vector<unsigned> expected_histogram(histogram_bins, 0);
  for (unsigned i = 0; i < n; ++i) {
    // The sum restarts at the first thread of each block, which also keeps index 0 from reading
    // before the array.
    expected_prefix[i] = in[i] + (i % shape.threads == 0 ? 0u : expected_prefix[i - 1]);
    ++expected_histogram[in[i] % histogram_bins];
  }

  device_array<unsigned> d_in(n), d_prefix(n), d_histogram(histogram_bins);
  d_in.upload(in);
  // The kernel only adds to the histogram, so it must start at zero; the prefix array needs no
  // clearing because all n entries are written.
  ASSERT_EQ(device::set_bytes(d_histogram.get(), 0, d_histogram.bytes()), device::success);
  const auto config = linear_launch(shape.blocks, shape.threads, shape.threads * sizeof(unsigned));
  TRIFEX_LAUNCH(scan_and_histogram, config, true, d_in.get(), n, d_prefix.get(), d_histogram.get());
  ASSERT_EQ(device::get_last_error(), device::success);
  ASSERT_EQ(device::synchronize(), device::success);

  EXPECT_EQ(d_prefix.download(), expected_prefix);
  EXPECT_EQ(d_histogram.download(), expected_histogram);
}

// One thread skips the scan loop entirely, 1024 take ten steps, and 33 is no power of two. With
// two threads, fewer than the bins, each clears and merges eight of them.
INSTANTIATE_TEST_SUITE_P(GridShapes, ScanAndHistogram,
                         ::testing::Values(scan_shape{1, 1, 0}, scan_shape{1, 1024, 0}, scan_shape{7, 33, 5},
                                           scan_shape{64, 256, 0}, scan_shape{3, 2, 1}));

// Several grids with the same kernel at once on different streams: static
// and dynamic shared memory must still belong to one block at a time.
TEST(BlockExecution, ConcurrentGridsKeepSharedMemoryApart) {
  constexpr unsigned streams = 4, blocks = 32, threads = 128, n = blocks * threads;
  std::vector<test::stream_handle> handles(streams);
  std::vector<std::vector<unsigned>> inputs;
  // Each stream has its own global buffers, so the grids have only shared memory through which to
  // disturb each other.
  std::vector<std::unique_ptr<device_array<unsigned>>> d_in, d_prefix, d_histogram;
  for (unsigned s = 0; s < streams; ++s) {
    // Different seeds give the streams different inputs, so values mixed in from another grid can
    // show up in the results.
    inputs.push_back(sample_values(n, 100 + s));
    d_in.push_back(std::make_unique<device_array<unsigned>>(n));
    d_prefix.push_back(std::make_unique<device_array<unsigned>>(n));
    d_histogram.push_back(std::make_unique<device_array<unsigned>>(histogram_bins));
    d_in[s]->upload(inputs[s]);
    ASSERT_EQ(device::set_bytes(d_histogram[s]->get(), 0, d_histogram[s]->bytes()), device::success);
  }
  for (unsigned s = 0; s < streams; ++s) {
    const auto config = linear_launch(blocks, threads, threads * sizeof(unsigned), handles[s].get());
    TRIFEX_LAUNCH(scan_and_histogram, config, true, d_in[s]->get(), n, d_prefix[s]->get(), d_histogram[s]->get());
  }
  // The one wait comes after all launches; waiting inside the loop would finish each grid before
  // the next began and remove the overlap under test.
  ASSERT_EQ(device::synchronize(), device::success);
  for (unsigned s = 0; s < streams; ++s) {
    std::vector<unsigned> expected_prefix(n);
    std::vector<unsigned> expected_histogram(histogram_bins, 0);
    for (unsigned i = 0; i < n; ++i) {
      expected_prefix[i] = inputs[s][i] + (i % threads == 0 ? 0u : expected_prefix[i - 1]);
      ++expected_histogram[inputs[s][i] % histogram_bins];
    }
    EXPECT_EQ(d_prefix[s]->download(), expected_prefix) << "stream " << s;
    EXPECT_EQ(d_histogram[s]->download(), expected_histogram) << "stream " << s;
  }
}

// Odd threads end before the barriers; the even ones must still pass both
// and see what the odd ones wrote before leaving.
__global__ void pair_sums_with_early_exit(unsigned* out) {
  // Room for 1024 threads, the largest block launched below; a larger block would index past the
  // end.
  __shared__ unsigned values[1024];
  const unsigned t = threadIdx.x;
  values[t] = 3 * t + 1;
  if (t % 2 == 1) return;
  __syncthreads();
  // The last thread of an odd-sized block has no right neighbour and adds 0. Otherwise the slot
  // read belongs to an odd thread that has already returned.
  const unsigned partner = t + 1 < blockDim.x ? values[t + 1] : 0u;
  // No value changes after the first barrier, so this one orders no data; it makes the even
  // threads meet again with the odd ones gone.
  __syncthreads();
  out[blockIdx.x * blockDim.x + t] = partner + values[t];
}
TRIFEX_STATIC_SHARED_BYTES(pair_sums_with_early_exit, 1024 * sizeof(unsigned));

TEST(BlockExecution, ThreadsThatEndEarlyCountAsArrived) {
  for (const unsigned threads : {1u, 2u, 33u, 1024u}) {
    constexpr unsigned blocks = 3;
    device_array<unsigned> out(blocks * threads);
    // Odd threads write no output, so their slots must still hold this fill pattern; the largest
    // real sum, 3067 + 3070 = 6137, cannot be mistaken for it.
    ASSERT_EQ(device::set_bytes(out.get(), 0xFF, out.bytes()), device::success);
    TRIFEX_LAUNCH(pair_sums_with_early_exit, linear_launch(blocks, threads), true, out.get());
    ASSERT_EQ(device::synchronize(), device::success);
    const std::vector<unsigned> got = out.download();
    for (unsigned i = 0; i < got.size(); ++i) {
      const unsigned t = i % threads;
      // Thread 0 with a neighbour gives 1 + 4 = 5; thread 32 of 33 has none and gives 97.
      const unsigned expected = t % 2 == 1 ? 0xFFFFFFFFu : 3 * t + 1 + (t + 1 < threads ? 3 * (t + 1) + 1 : 0u);
      ASSERT_EQ(got[i], expected) << "threads " << threads << " index " << i;
    }
  }
}

// Every thread records the indices it sees; with barriers it records them
// again after each of two barriers, which must not change them.
constexpr unsigned index_words = 9;

// Each thread owns three consecutive records, one per round, ordered by block and then thread with
// x running fastest. In a 3x2x2 grid of 4x2x3 blocks, block (1,0,0), thread (2,1,0) has linear
// indices 1 and 6, so round 1 starts at word (24 + 6) * 27 + 9 = 819.
__device__ void record_indices(unsigned* out, unsigned round) {
  const unsigned block_linear = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
  const unsigned thread_linear = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
  const unsigned threads = blockDim.x * blockDim.y * blockDim.z;
  unsigned* r = out + (static_cast<size_t>(block_linear) * threads + thread_linear) * index_words * 3 +
                round * index_words;
  r[0] = threadIdx.x;
  r[1] = threadIdx.y;
  r[2] = threadIdx.z;
  r[3] = blockIdx.x;
  r[4] = blockIdx.y;
  r[5] = blockIdx.z;
  // Three extents packed into one word, as the host does for its expectation: a 4x2x3 block gives
  // 40203.
  r[6] = blockDim.x * 10000 + blockDim.y * 100 + blockDim.z;
  r[7] = gridDim.x * 10000 + gridDim.y * 100 + gridDim.z;
  r[8] = 1;
}

// Writes the same three records as the barrier kernel, so one host check serves both.
__global__ void indices_without_barrier(unsigned* out) {
  for (unsigned round = 0; round < 3; ++round) record_indices(out, round);
}

__global__ void indices_across_barriers(unsigned* out) {
  record_indices(out, 0);
  __syncthreads();
  record_indices(out, 1);
  __syncthreads();
  record_indices(out, 2);
}

struct index_case {
  device::extent3 grid;
  device::extent3 block;
  bool barriers;
};

class ThreadIndices : public ::testing::TestWithParam<index_case> {};

TEST_P(ThreadIndices, EveryThreadSeesItsOwnIndices) {
  const index_case c = GetParam();
  const unsigned blocks = c.grid.x * c.grid.y * c.grid.z;
  const unsigned threads = c.block.x * c.block.y * c.block.z;
  device_array<unsigned> out(static_cast<size_t>(blocks) * threads * index_words * 3);
  ASSERT_EQ(device::set_bytes(out.get(), 0, out.bytes()), device::success);
  device::launch_config config;
  config.grid = c.grid;
  config.block = c.block;
  if (c.barriers) {
    TRIFEX_LAUNCH(indices_across_barriers, config, true, out.get());
  } else {
    // The launch flag is false here, the one kernel in these tests without a barrier, and true for
    // the others.
    TRIFEX_LAUNCH(indices_without_barrier, config, false, out.get());
  }
  ASSERT_EQ(device::synchronize(), device::success);
  const std::vector<unsigned> got = out.download();
  size_t r = 0;
  // The nesting must follow the linear order of `record_indices`, x innermost and rounds last,
  // because `r` simply advances one record at a time.
  for (unsigned bz = 0; bz < c.grid.z; ++bz)
    for (unsigned by = 0; by < c.grid.y; ++by)
      for (unsigned bx = 0; bx < c.grid.x; ++bx)
        for (unsigned tz = 0; tz < c.block.z; ++tz)
          for (unsigned ty = 0; ty < c.block.y; ++ty)
            for (unsigned tx = 0; tx < c.block.x; ++tx)
              for (unsigned round = 0; round < 3; ++round, r += index_words) {
                const std::vector<unsigned> expected = {tx, ty, tz, bx, by, bz,
                                                        c.block.x * 10000 + c.block.y * 100 + c.block.z,
                                                        c.grid.x * 10000 + c.grid.y * 100 + c.grid.z, 1};
                const std::vector<unsigned> record(got.begin() + r, got.begin() + r + index_words);
                ASSERT_EQ(record, expected) << "block " << bx << "," << by << "," << bz << " thread " << tx << ","
                                            << ty << "," << tz << " round " << round;
              }
}

// The shapes run from a single thread to 1024 in a 32x32 block and 64 along z alone; the last two
// grids have 2100 blocks each, one without barriers and one with.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ThreadIndices,
    ::testing::Values(index_case{{1, 1, 1}, {1, 1, 1}, false}, index_case{{1, 1, 1}, {1, 1, 1}, true},
                      index_case{{3, 2, 2}, {4, 2, 3}, false}, index_case{{3, 2, 2}, {4, 2, 3}, true},
                      index_case{{2, 1, 1}, {32, 32, 1}, true}, index_case{{1, 3, 1}, {1, 1, 64}, true},
                      // Grids of many more blocks than workers, which take them several at a time.
                      index_case{{700, 3, 1}, {2, 1, 1}, false}, index_case{{7, 300, 1}, {1, 2, 1}, true}));

}  // namespace
}  // namespace trifex
