// The entry points on candidate lines and sieve bits, on the path of the
// process (running_path) or a given one. The IFMA path forms its limbs from
// the offsets; the scalar and AVX2 paths take the q of each chunk.
#include "kernels/host_native/candidate_groups.h"
#include "kernels/host_native/host_native.h"
#include "kernels/host_native/paths.h"
#include "kernels/host_native/set_bits.h"
#include "kernels/host_native/stage_clock.h"

namespace trifex::host_native {

namespace {

// Turns set bits into chunks of offsets with Decoder, forms their q, tests them on path and
// reports each chunk's divisors before the next chunk is tested. Decoder and path are chosen
// separately, so the caller must pick a decoder the CPU can run.
template <class Decoder>
TRIFEX_NATIVE_INLINE void in_bits_by_q(arithmetic_path path, uint32_t exponent, const candidate_line& line,
                                       const uint32_t* words, uint32_t word_count, uint32_t first_offset,
                                       divisor_sink found, void* context) {
  // Read once, so that sampling in the loop and the final add agree for the whole call.
  const bool timed = stage_clock_on();
  stage_sample sample(first_offset);
  for_each_bits_chunk<Decoder>(words, word_count, first_offset, [&](const uint32_t* offsets, int n) {
    uint8_t divides[kBitsChunk];
    // take is reached only with the clock on; a chunk it declines is tested without reading the
    // tick.
    const bool timed_chunk = timed && sample.take(n);
    const uint64_t start = timed_chunk ? stage_tick() : 0;
    // Forming q counts as the test's own batching here.
    with_line_q(line, offsets, n, divides, [&](const unsigned __int128* q, int len, uint8_t* out) {
      find_divisors_on(path, exponent, q, len, out);
    });
    // Added before the report, so the time spent in found stays out of the test stage.
    if (timed_chunk) sample.ticks.test += stage_tick() - start;
    report_divisors(offsets, divides, n, found, context);
  });
  if (timed) add_stage_ticks(sample.ticks);
}

#if defined(__x86_64__)
// flatten inlines the decoder into this function, where the AVX2 decode target applies to it.
__attribute__((target(TRIFEX_AVX2_DECODE_TARGET), flatten)) void in_bits_avx2(
    uint32_t exponent, const candidate_line& line, const uint32_t* words, uint32_t word_count, uint32_t first_offset,
    divisor_sink found, void* context) {
  in_bits_by_q<avx2_bit_decoder>(arithmetic_path::avx2, exponent, line, words, word_count, first_offset, found,
                                 context);
}
#endif

}  // namespace

// Nothing here checks the CPU: the caller passes a path it can run. In a build without
// TRIFEX_HOST_IFMA, avx512 falls through to find_divisors_on, which then runs the scalar
// arithmetic.
void find_divisors_on_line_on(arithmetic_path path, uint32_t exponent, const candidate_line& line,
                              const uint32_t* offsets, int n, uint8_t* divides) {
#if defined(TRIFEX_HOST_IFMA)
  if (path == arithmetic_path::avx512) {
    find_divisors_on_line_avx512(exponent, line, offsets, n, divides);
    return;
  }
#endif
  with_line_q(line, offsets, n, divides, [&](const unsigned __int128* q, int len, uint8_t* out) {
    find_divisors_on(path, exponent, q, len, out);
  });
}

// Picks decoder and arithmetic together. With first_offset 100, bit 3 of words[1] is j = 35 and
// stands for offset 135.
void find_divisors_in_bits_on(arithmetic_path path, uint32_t exponent, const candidate_line& line,
                              const uint32_t* words, uint32_t word_count, uint32_t first_offset, divisor_sink found,
                              void* context) {
#if defined(TRIFEX_HOST_IFMA)
  if (path == arithmetic_path::avx512) {
    find_divisors_in_bits_avx512(exponent, line, words, word_count, first_offset, found, context);
    return;
  }
#endif
#if defined(__x86_64__)
  if (path == arithmetic_path::avx2) {
    in_bits_avx2(exponent, line, words, word_count, first_offset, found, context);
    return;
  }
#endif
  // Also takes a path this build has no branch for; find_divisors_on then ends in the scalar test.
  in_bits_by_q<scalar_bit_decoder>(path, exponent, line, words, word_count, first_offset, found, context);
}

void find_divisors_on_line(uint32_t exponent, const candidate_line& line, const uint32_t* offsets, int n,
                           uint8_t* divides) {
  find_divisors_on_line_on(running_path(), exponent, line, offsets, n, divides);
}

void find_divisors_in_bits(uint32_t exponent, const candidate_line& line, const uint32_t* words, uint32_t word_count,
                           uint32_t first_offset, divisor_sink found, void* context) {
  if (!stage_clock_on()) {
    find_divisors_in_bits_on(running_path(), exponent, line, words, word_count, first_offset, found, context);
    return;
  }
  const uint64_t start = stage_tick();
  find_divisors_in_bits_on(running_path(), exponent, line, words, word_count, first_offset, found, context);
  // The block time spans the whole call, with decoding and the found callbacks, while the call
  // itself adds its stage ticks from sampled chunks only.
  stage_ticks block;
  block.block = stage_tick() - start;
  add_stage_ticks(block);
}

}  // namespace trifex::host_native
