// Where the device-sieve kernels find their candidates: the survivors of the
// sieve's bit array.
//
// Block b of a launch owns bits b * bits_to_process .. (b + 1) *
// bits_to_process - 1 of the chunk; bit j stands for
// k = k_base + j * NUM_CLASSES, and bit j is bit (j % 32) of word j / 32.
// The block first collects the indices of its set bits in shared memory
// (create_k_deltas), then its threads test them side by side, so that every
// thread has work however the survivors lie in the array.
//
// Shared memory (gs_shared_memory.h): the static `bitcount` table (one
// 16-bit running count per thread, 512 bytes) and the dynamic `k_deltas`
// array of one collection round, 4 bytes per survivor. The kernel collects
// in rounds when a block holds more survivors than a round takes, so no
// setting and no bit pattern can make it write past its memory, and the
// host launches it with just that round.
#pragma once

#include <cstdint>

#include "kernels/factor_kernels.h"
#include "kernels/gs_shared_memory.h"
#include "kernels/int_ops.cuh"
#include "kernels/k_base.h"
#include "kernels/params.h"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

#if defined(TRIFEX_HOST_NATIVE_ARITHMETIC) && !defined(__CUDACC__)
#include "kernels/host_native/set_bits.h"
#include "kernels/host_native_shell.h"
#endif

namespace trifex::gs {

// Words of the bit array a block owns. bits_to_process is a multiple of
// 8192 (8, 16, 24 or 32 Ki bits), so every thread has one to four words:
// thread t the words t, t + blockDim.x, ..., which keeps neighbouring
// threads on neighbouring words (coalesced reads on the device).
//
// bitcount[t] becomes the number of set bits in the words of threads
// 0 .. t (an inclusive running count; at most 32768, so 16 bits suffice),
// and the total is returned to every thread. Barriers inside: all threads of
// the block must call it.
__device__ __forceinline__ uint32_t count_k_deltas(const uint32_t* words, uint32_t word_count,
                                                   uint16_t* bitcount) {
  const unsigned t = threadIdx.x;
  const unsigned threads = blockDim.x;
  uint32_t own = 0;
  for (uint32_t w = t; w < word_count; w += threads) own += static_cast<uint32_t>(__popc(words[w]));
  bitcount[t] = static_cast<uint16_t>(own);
  __syncthreads();
  // Running counts in segments of 16 threads, then across the segment
  // ends, then the segments' starts added in: four barriers in all, where
  // a tree over 256 entries would need sixteen.
  constexpr unsigned kSegment = 16;
  const unsigned segments = (threads + kSegment - 1) / kSegment;
  if (t < segments) {
    const unsigned end = (t + 1) * kSegment < threads ? (t + 1) * kSegment : threads;
    uint32_t sum = 0;
    for (unsigned i = t * kSegment; i < end; ++i) {
      sum += bitcount[i];
      bitcount[i] = static_cast<uint16_t>(sum);
    }
  }
  __syncthreads();
  if (t == 0) {
    for (unsigned s = 1; s < segments; ++s) {
      const unsigned last = (s + 1) * kSegment < threads ? (s + 1) * kSegment - 1 : threads - 1;
      bitcount[last] = static_cast<uint16_t>(bitcount[last] + bitcount[s * kSegment - 1]);
    }
  }
  __syncthreads();
  const unsigned segment = t / kSegment;
  const bool segment_end = t == threads - 1 || t % kSegment == kSegment - 1;
  const uint32_t before = segment > 0 && !segment_end ? bitcount[segment * kSegment - 1] : 0u;
  __syncthreads();
  bitcount[t] = static_cast<uint16_t>(bitcount[t] + before);
  __syncthreads();
  return bitcount[threads - 1];
}

// Writes the survivors with rank first .. first + capacity - 1 (rank: the
// order of the threads' words, bits from low to high) into k_deltas, as the
// bit index within the chunk (block_first_bit + index in the block): the
// k offset in steps of NUM_CLASSES. bitcount must hold count_k_deltas'
// running counts. Ends with a barrier, after which k_deltas is complete.
__device__ __forceinline__ void create_k_deltas(const uint32_t* words, uint32_t word_count, int32_t* k_deltas,
                                                const uint16_t* bitcount, uint32_t block_first_bit,
                                                uint32_t first, uint32_t capacity) {
  const unsigned t = threadIdx.x;
  const unsigned threads = blockDim.x;
  uint32_t rank = t > 0 ? bitcount[t - 1] : 0u;
  const uint32_t end = bitcount[t];
  if (end > first && rank < first + capacity) {
    for (uint32_t w = t; w < word_count && rank < first + capacity; w += threads) {
      uint32_t bits = words[w];
      while (bits != 0u) {
        const uint32_t b = static_cast<uint32_t>(__ffs(static_cast<int>(bits))) - 1u;
        bits &= bits - 1u;
        if (rank >= first && rank < first + capacity) {
          k_deltas[rank - first] = static_cast<int32_t>(block_first_bit + w * 32u + b);
        }
        ++rank;
      }
    }
  }
  __syncthreads();
}

// The candidate source of the device-sieve kernels: the block's survivors,
// collected round by round, handed out in groups of L (TRIFEX_LANES: 1 on a
// GPU) to each thread. test(offsets, count) gets the k offsets (in steps of
// NUM_CLASSES from k_base) of one group; a group that runs out repeats its
// first offset in the empty lanes, which are tested but never recorded.
// Barriers inside: every thread of the block must call for_each_group.
struct device_sieve_source {
  const uint32_t* bit_array;
  uint32_t bits_to_process;
  int32_t* k_deltas;   // the block's dynamic shared memory
  uint16_t* bitcount;  // THREADS_PER_BLOCK entries of static shared memory

  template <int L, typename Test>
  __device__ __forceinline__ void for_each_group(Test&& test) const {
    const uint32_t word_count = bits_to_process / 32u;
    const uint32_t block_first_bit = blockIdx.x * bits_to_process;
    const uint32_t* words = bit_array + block_first_bit / 32u;
    const uint32_t capacity = round_capacity(bits_to_process);
    const uint32_t total = count_k_deltas(words, word_count, bitcount);
    const uint32_t stride = blockDim.x * static_cast<uint32_t>(L);
    for (uint32_t first = 0; first < total; first += capacity) {
      create_k_deltas(words, word_count, k_deltas, bitcount, block_first_bit, first, capacity);
      const uint32_t n = total - first < capacity ? total - first : capacity;
      for (uint32_t i = threadIdx.x * static_cast<uint32_t>(L); i < n; i += stride) {
        uint32_t offsets[L];
        TRIFEX_UNROLL
        for (int l = 0; l < L; ++l) {
          const uint32_t e = i + static_cast<uint32_t>(l) < n ? i + static_cast<uint32_t>(l) : i;
          offsets[l] = static_cast<uint32_t>(k_deltas[e]);
        }
        const uint32_t left = n - i;
        test(offsets, left < static_cast<uint32_t>(L) ? static_cast<int>(left) : L);
      }
      // The next round overwrites k_deltas.
      __syncthreads();
    }
  }

  // Queues a kernel with the device-sieve parameter list (exponent, k_base,
  // bit_array, bits_to_process, shiftcount, b_preinit, res[, bit_max64]);
  // its blocks meet at barriers.
  template <typename... BitMax64>
  static void launch(void (*kernel)(uint32_t, int96, const uint32_t*, uint32_t, int, int192, uint32_t*, BitMax64...),
                     const device::launch_config& config, const factor_kernel_args& a) {
    static_assert(sizeof...(BitMax64) <= 1, "bit_max64 is the only extra parameter");
    const int96 k_base = encode_k_base96(a.k_base);
    const int192 b_preinit{a.b_preinit[0], a.b_preinit[1], a.b_preinit[2],
                           a.b_preinit[3], a.b_preinit[4], a.b_preinit[5]};
    if constexpr (sizeof...(BitMax64) == 0) {
      TRIFEX_LAUNCH(kernel, config, true, a.exponent, k_base, a.bit_array, a.bits_to_process, a.shiftcount,
                    b_preinit, a.res);
    } else {
      TRIFEX_LAUNCH(kernel, config, true, a.exponent, k_base, a.bit_array, a.bits_to_process, a.shiftcount,
                    b_preinit, a.res, a.bit_max64);
    }
  }
};

}  // namespace trifex::gs

// The body of every device-sieve kernel (the shared arrays must be declared in
// the kernel itself): static shared memory for the running counts, the
// dynamic shared memory for the block's survivors, and the shell of its
// host-sieve twin with the arithmetic of that twin. Expects the kernel
// parameters exponent, k_base, bit_array, bits_to_process, shiftcount,
// b_preinit and res, and factor_kernel_shell.cuh.
#define TRIFEX_GS_BODY(arith)                                                               \
  __shared__ uint16_t bitcount[::trifex::gs::GS_STATIC_SHARED_BYTES / sizeof(uint16_t)];    \
  TRIFEX_DYNAMIC_SHARED(int32_t, k_deltas);                                                \
  const ::trifex::gs::device_sieve_source source{bit_array, bits_to_process, k_deltas, bitcount}; \
  factor_kernel_body<arith>(exponent, k_base, source, shiftcount, b_preinit, res)

// Declares the static shared memory of TRIFEX_GS_BODY for a kernel defined
// with it.
#define TRIFEX_GS_KERNEL_SHARED(kernel) TRIFEX_STATIC_SHARED_BYTES(kernel, ::trifex::gs::GS_STATIC_SHARED_BYTES)

#if defined(TRIFEX_HOST_NATIVE_ARITHMETIC) && !defined(__CUDACC__)
namespace trifex::host_native_shell {

// The host-native shell hands the block's bits straight to the factor test,
// which decodes them in ascending order: one call per block needs no
// collection in shared memory and no barriers.
template <>
struct block_offsets<gs::device_sieve_source> {
  template <int WORD_BITS>
  static void test_block(const factor_kernel_args& args, unsigned block, unsigned,
                         const shell_line<WORD_BITS>& line) {
    const uint32_t first_bit = block * args.bits_to_process;
    const uint32_t* words = args.bit_array + first_bit / 32u;
    const uint32_t word_count = args.bits_to_process / 32u;
    if (word_count == 0) return;
    if (line.wraps_by(first_bit + args.bits_to_process - 1u)) {
      host_native::for_each_bits_chunk<host_native::scalar_bit_decoder>(
          words, word_count, first_bit,
          [&](const uint32_t* offsets, int n) { test_wrapped(line, args.exponent, offsets, n, args.res); });
      return;
    }
    block_recorder<WORD_BITS> recorder{line, args.res};
    host_native::find_divisors_in_bits(args.exponent, line.line, words, word_count, first_bit,
                                       &block_recorder<WORD_BITS>::found, &recorder);
  }
};

}  // namespace trifex::host_native_shell
#endif
