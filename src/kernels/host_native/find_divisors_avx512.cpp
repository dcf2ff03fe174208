// The AVX-512 IFMA path: eight candidates per vector in 52-bit limbs
// (montgomery_ifma.h), one, narrow two or wide two limbs by the size of q.
// Compiled in x86-64 gcc builds only (TRIFEX_HOST_IFMA in paths.h: clang
// refuses the way the arithmetic templates reach the lane operations),
// through target attributes (never a file-wide -m flag, which would let
// AVX-512 code into shared inline functions); the dispatch calls it only on
// a CPU with AVX-512 IFMA.
#include "kernels/host_native/paths.h"

#if defined(TRIFEX_HOST_IFMA)

#include "kernels/host_native/ifma_batch.h"
#include "kernels/host_native/ifma_lanes.h"
#include "kernels/host_native/montgomery_ifma.h"
#include "kernels/host_native/set_bits.h"
#include "kernels/host_native/stage_clock.h"

namespace trifex::host_native {

namespace {

// Each group shape is one function with the whole walk inlined into it, so
// that the lane operations become single instructions.
struct native_groups {
  // The last group of a batch takes only as many vectors as it has q for.
  static constexpr bool kShapedTails = true;
  template <ifma_form Form, int V, class Candidates>
  static TRIFEX_IFMA_ENTRY void run(const ifma_plan& plan, const Candidates& q, uint8_t* verdict) {
    ifma_group<ifma_lanes, Form, V>(plan, q, verdict);
  }
};

}  // namespace

void find_divisors_avx512(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  ifma_find_divisors<native_groups>(exponent, q, n, divides);
}

void find_divisors_on_line_avx512(uint32_t exponent, const candidate_line& line, const uint32_t* offsets, int n,
                                  uint8_t* divides) {
  ifma_find_divisors_on_line<native_groups>(exponent, line, offsets, n, divides);
}

namespace {

// The decoder inlined (flatten), the groups called as they are.
template <class Decoder>
TRIFEX_NATIVE_INLINE void in_bits(uint32_t exponent, const candidate_line& line, const uint32_t* words,
                                  uint32_t word_count, uint32_t first_offset, divisor_sink found, void* context) {
  const bool timed = stage_clock_on();
  stage_sample sample(first_offset);
  const ifma_plans plans(exponent);
  for_each_bits_chunk<Decoder>(words, word_count, first_offset, [&](const uint32_t* offsets, int n) {
    uint8_t divides[kBitsChunk];
    // The offsets of bits come in ascending order.
    if (timed && sample.take(n)) {
      const uint64_t start = stage_tick();
      uint64_t groups_start = start;
      ifma_line_batch<native_groups>(plans, exponent, line, offsets, n, offsets[0], offsets[n - 1], divides,
                                     &groups_start);
      const uint64_t end = stage_tick();
      sample.ticks.batching += groups_start - start;
      sample.ticks.test += end - groups_start;
    } else {
      ifma_line_batch<native_groups>(plans, exponent, line, offsets, n, offsets[0], offsets[n - 1], divides);
    }
    report_divisors(offsets, divides, n, found, context);
  });
  if (timed) add_stage_ticks(sample.ticks);
}

__attribute__((target(TRIFEX_IFMA_TARGET ",popcnt"), flatten)) void in_bits_vpcompressd(
    uint32_t exponent, const candidate_line& line, const uint32_t* words, uint32_t word_count, uint32_t first_offset,
    divisor_sink found, void* context) {
  in_bits<avx512_bit_decoder>(exponent, line, words, word_count, first_offset, found, context);
}

__attribute__((target(TRIFEX_IFMA_TARGET ",popcnt,avx512vbmi2"), flatten)) void in_bits_vpcompressb(
    uint32_t exponent, const candidate_line& line, const uint32_t* words, uint32_t word_count, uint32_t first_offset,
    divisor_sink found, void* context) {
  in_bits<avx512_vbmi2_bit_decoder>(exponent, line, words, word_count, first_offset, found, context);
}

}  // namespace

void find_divisors_in_bits_avx512(uint32_t exponent, const candidate_line& line, const uint32_t* words,
                                  uint32_t word_count, uint32_t first_offset, divisor_sink found, void* context) {
  // Every CPU with IFMA but one generation has VBMI2 as well.
  static const bool vbmi2 = cpu_has_avx512_vbmi2();
  if (vbmi2) {
    in_bits_vpcompressb(exponent, line, words, word_count, first_offset, found, context);
  } else {
    in_bits_vpcompressd(exponent, line, words, word_count, first_offset, found, context);
  }
}

}  // namespace trifex::host_native

#endif
