// The host-only shell of every kernel id when the host device runs the
// host-native arithmetic (TRIFEX_HOST_ARITHMETIC=native): the same
// candidates as the kernel, the same verdicts, the same result-buffer words,
// but one call per block that hands all of the block's q to
// host_native::find_divisors at once. Included by factor_kernel_shell.cuh in
// host-device builds only; a GPU always runs the kernels themselves.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kernels/factor_kernels.h"
#include "kernels/host_native/host_native.h"
#include "kernels/host_sieve_source.cuh"
#include "kernels/params.h"
#include "kernels/record_factor.cuh"
#include "platform/device_compat.h"
#include "platform/host/device_thread.h"

namespace trifex::host_native_shell {

using u128 = unsigned __int128;

// Candidates per find_divisors call.
constexpr int kChunk = 256;

// Where a block's candidates are, for each candidate source:
// for_each_chunk(args, block, threads, test) calls test(offsets, n) with
// n <= kChunk offsets at a time until the block's candidates are done. The
// device-sieve source adds its own specialisation (the set bits of the
// block's bits_to_process bits, in ascending order).
template <typename Source>
struct block_offsets;

template <>
struct block_offsets<host_sieve_source> {
  template <typename Test>
  static void for_each_chunk(const factor_kernel_args& args, unsigned block, unsigned threads, Test&& test) {
    const uint32_t* first = args.k_tab + static_cast<std::size_t>(block) * threads;
    for (unsigned i = 0; i < threads; i += kChunk) {
      test(first + i, static_cast<int>(std::min<unsigned>(kChunk, threads - i)));
    }
  }
};

// q = 2 (k_base + offset NUM_CLASSES) exponent + 1 in three words of
// WORD_BITS, exactly as the portable kernel forms it (modulo 2^72 or 2^96).
// Formed as first + offset step with one 64 x 64-bit product per candidate:
// first < 2^98 and offset step < 2^78, so the 128-bit sum never wraps and
// equals the product form before the mask.
template <int WORD_BITS>
struct candidate_line {
  u128 first;     // q of offset 0
  uint64_t step;  // 2 NUM_CLASSES exponent, below 2^46
  candidate_line(uint32_t exponent, uint64_t k_base)
      : first(2 * u128{k_base} * exponent + 1), step(uint64_t{2} * static_cast<uint32_t>(NUM_CLASSES) * exponent) {}
  u128 at(uint32_t offset) const {
    return (first + static_cast<u128>(step) * uint64_t{offset}) & ((u128{1} << (3 * WORD_BITS)) - 1);
  }
};

template <int WORD_BITS>
inline void record(uint32_t* res, u128 q) {
  constexpr u128 mask = (u128{1} << WORD_BITS) - 1;
  record_factor(res, static_cast<uint32_t>(q >> (2 * WORD_BITS)), static_cast<uint32_t>((q >> WORD_BITS) & mask),
                static_cast<uint32_t>(q & mask));
}

template <typename Source, int WORD_BITS>
void run_block(const factor_kernel_args& args) {
  const candidate_line<WORD_BITS> line(args.exponent, args.k_base);
  block_offsets<Source>::for_each_chunk(args, blockIdx.x, blockDim.x, [&](const uint32_t* offsets, int n) {
    // Only the first n entries are used; clearing the rest keeps the
    // compiler from suspecting a read of unset words.
    u128 q[kChunk] = {};
    uint8_t divides[kChunk] = {};
    for (int i = 0; i < n; ++i) q[i] = line.at(offsets[i]);
    host_native::find_divisors(args.exponent, q, n, divides);
    for (int i = 0; i < n; ++i) {
      if (divides[i] != 0) record<WORD_BITS>(args.res, q[i]);
    }
  });
}

// Queued like the kernel (same grid, same stream), one call per block: the
// block's threads form one group of lanes, so no fibers and no barriers.
// `kernel` is the kernel this computation stands for: its launch is checked
// against that kernel's shared memory, as the kernel's own launch would be.
template <typename Source, int WORD_BITS>
void launch(const void* kernel, const device::launch_config& config, const factor_kernel_args& args) {
  hostdev::launch_kernel(kernel, config, false, config.block.x, [args] { run_block<Source, WORD_BITS>(args); });
}

}  // namespace trifex::host_native_shell
