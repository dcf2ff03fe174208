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

// q = 2 (k_base + offset NUM_CLASSES) exponent + 1, as a line over the
// offsets: first < 2^98 and offset step < 2^78, so first + offset step never
// wraps. The portable kernel forms q modulo 2^(3 WORD_BITS) (2^72 or 2^96);
// where a block's largest q reaches that, its q are formed and masked here.
template <int WORD_BITS>
struct shell_line {
  host_native::candidate_line line;
  shell_line(uint32_t exponent, uint64_t k_base)
      : line{2 * u128{k_base} * exponent + 1, uint64_t{2} * static_cast<uint32_t>(NUM_CLASSES) * exponent} {}
  static constexpr u128 kWrap = u128{1} << (3 * WORD_BITS);
  // Whether the q of some offset up to last_offset reaches 2^(3 WORD_BITS).
  bool wraps_by(uint32_t last_offset) const { return line.at(last_offset) >= kWrap; }
  u128 at(uint32_t offset) const { return line.at(offset) & (kWrap - 1); }
};

template <int WORD_BITS>
inline void record(uint32_t* res, u128 q) {
  constexpr u128 mask = (u128{1} << WORD_BITS) - 1;
  record_factor(res, static_cast<uint32_t>(q >> (2 * WORD_BITS)), static_cast<uint32_t>((q >> WORD_BITS) & mask),
                static_cast<uint32_t>(q & mask));
}

// The divisors of a block on its line, recorded as the kernel records them.
template <int WORD_BITS>
struct block_recorder {
  const shell_line<WORD_BITS>& line;
  uint32_t* res;
  static void found(void* context, uint32_t offset) {
    const auto* self = static_cast<const block_recorder*>(context);
    record<WORD_BITS>(self->res, self->line.at(offset));
  }
};

// Offsets whose q wraps at 2^(3 WORD_BITS): the q themselves, masked.
template <int WORD_BITS>
void test_wrapped(const shell_line<WORD_BITS>& line, uint32_t exponent, const uint32_t* offsets, int n,
                  uint32_t* res) {
  for (int base = 0; base < n; base += kChunk) {
    const int len = std::min(kChunk, n - base);
    u128 q[kChunk];
    uint8_t divides[kChunk];
    for (int i = 0; i < len; ++i) q[i] = line.at(offsets[base + i]);
    host_native::find_divisors(exponent, q, len, divides);
    for (int i = 0; i < len; ++i) {
      if (divides[i] != 0) record<WORD_BITS>(res, q[i]);
    }
  }
}

// How a block's candidates reach the factor test, for each candidate
// source: test_block(args, block, threads, line) tests them all and records
// the divisors. The device-sieve source adds its own specialisation.
template <typename Source>
struct block_offsets;

template <>
struct block_offsets<host_sieve_source> {
  template <int WORD_BITS>
  static void test_block(const factor_kernel_args& args, unsigned block, unsigned threads,
                         const shell_line<WORD_BITS>& line) {
    const uint32_t* first = args.k_tab + static_cast<std::size_t>(block) * threads;
    const uint32_t most = threads == 0 ? 0 : *std::max_element(first, first + threads);
    if (line.wraps_by(most)) {
      test_wrapped(line, args.exponent, first, static_cast<int>(threads), args.res);
      return;
    }
    for (unsigned i = 0; i < threads; i += kChunk) {
      const int n = static_cast<int>(std::min<unsigned>(kChunk, threads - i));
      uint8_t divides[kChunk];
      host_native::find_divisors_on_line(args.exponent, line.line, first + i, n, divides);
      for (int j = 0; j < n; ++j) {
        if (divides[j] != 0) record<WORD_BITS>(args.res, line.at(first[i + j]));
      }
    }
  }
};

template <typename Source, int WORD_BITS>
void run_block(const factor_kernel_args& args) {
  const shell_line<WORD_BITS> line(args.exponent, args.k_base);
  block_offsets<Source>::test_block(args, blockIdx.x, blockDim.x, line);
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
