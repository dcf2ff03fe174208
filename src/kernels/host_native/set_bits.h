// The set bits of a sieve's words as candidate offsets, for
// find_divisors_in_bits: one decoder per instruction set and the walk that
// cuts a range of words into chunks of offsets for the factor test.
//
// A decoder's decode(word, base, out) writes base + j for every set bit j of
// word, in ascending order, to out[0 .. popcount) and returns the popcount;
// it may write junk up to out[32 * kWords - 1] (the next word overwrites
// it). A decoder of kWords = 2 takes two words at once, the first in the low
// half of a 64-bit word, and a lone word as a 64-bit word too. The SIMD
// decoders carry target attributes: only code compiled for that target (an
// entry point with flatten) may inline them, and only after the CPU check.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kernels/host_native/montgomery_scalar.h"

namespace trifex::host_native {

// Offsets per chunk handed to the factor test: four IFMA groups of 64
// exactly, and with the words behind them well inside L1.
constexpr int kBitsChunk = 256;

// Any CPU. At the sieve's survivor density (a fifth of the bits or less) few
// words hold more than kUnconditional set bits, so writing that many
// positions before the loop for the rest leaves a loop whose exit is rarely
// mispredicted, unlike one loop over every set bit.
struct scalar_bit_decoder {
  static constexpr int kWords = 1;
  static constexpr int kUnconditional = 8;

  // Without a popcnt target (the baseline x86-64 has none) the builtin is a
  // library call per word; this takes a few register operations.
  static TRIFEX_NATIVE_INLINE int set_bits(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int>((x * 0x01010101u) >> 24);
  }

  static TRIFEX_NATIVE_INLINE int decode(uint32_t bits, uint32_t base, uint32_t* out) {
    const int count = set_bits(bits);
    // Bit 31 or'ed in keeps ctz defined for the slots past the count.
#pragma GCC unroll 8
    for (int j = 0; j < kUnconditional; ++j) {
      out[j] = base + static_cast<uint32_t>(__builtin_ctz(bits | 0x80000000u));
      bits &= bits - 1u;
    }
    for (int j = kUnconditional; bits != 0u; ++j, bits &= bits - 1u) {
      out[j] = base + static_cast<uint32_t>(__builtin_ctz(bits));
    }
    return count;
  }
};

#if defined(__x86_64__)

#define TRIFEX_AVX2_DECODE_TARGET "avx2,bmi2,popcnt"
#define TRIFEX_AVX512_DECODE_TARGET "avx512f,avx512vl,bmi2,popcnt"
#define TRIFEX_AVX512_VBMI2_DECODE_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2,popcnt"

// The positions of the set bits of each byte value, eight per entry of a
// byte each, lowest first.
constexpr std::array<uint64_t, 256> byte_bit_positions() {
  std::array<uint64_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned slot = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((byte >> bit) & 1u) table[byte] |= uint64_t{bit} << (8 * slot++);
    }
  }
  return table;
}

// AVX2: the table's entry of each byte widened to 32 bits and offset, one
// vector per byte.
struct avx2_bit_decoder {
  static constexpr int kWords = 1;
  static constexpr std::array<uint64_t, 256> kPositions = byte_bit_positions();

  static inline __attribute__((target(TRIFEX_AVX2_DECODE_TARGET))) int decode(uint32_t bits,
                                                                                           uint32_t base,
                                                                                           uint32_t* out) {
    int n = 0;
    for (int i = 0; i < 4; ++i) {
      const uint32_t byte = (bits >> (8 * i)) & 0xFFu;
      const __m256i at = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kPositions[byte])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n),
                          _mm256_add_epi32(at, _mm256_set1_epi32(static_cast<int>(base + 8u * i))));
      n += _mm_popcnt_u32(byte);
    }
    return n;
  }
};

// AVX-512: the sixteen positions of each half word compressed to the set
// ones (vpcompressd), into a register and stored whole.
struct avx512_bit_decoder {
  static constexpr int kWords = 1;
  static inline __attribute__((target(TRIFEX_AVX512_DECODE_TARGET))) int decode(uint32_t bits,
                                                                                             uint32_t base,
                                                                                             uint32_t* out) {
    const __m512i low = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(base)),
                                         _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    const __m512i high = _mm512_add_epi32(low, _mm512_set1_epi32(16));
    const __mmask16 low_bits = static_cast<__mmask16>(bits);
    const __mmask16 high_bits = static_cast<__mmask16>(bits >> 16);
    const int low_count = _mm_popcnt_u32(low_bits);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(low_bits, low));
    _mm512_storeu_si512(out + low_count, _mm512_maskz_compress_epi32(high_bits, high));
    return low_count + _mm_popcnt_u32(high_bits);
  }
};

// AVX-512 VBMI2: the 64 positions of two words compressed to the set ones as
// bytes (one vpcompressb where the decoder above needs four vpcompressd and
// four stores), then widened sixteen at a time. The masked forms of the
// widening keep gcc from warning about the undefined lanes of the plain ones.
struct avx512_vbmi2_bit_decoder {
  static constexpr int kWords = 2;

  static inline __attribute__((target(TRIFEX_AVX512_VBMI2_DECODE_TARGET))) int decode(uint64_t bits, uint32_t base,
                                                                                       uint32_t* out) {
    const __m512i positions =
        _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40,
                        39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                        15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i set = _mm512_maskz_compress_epi8(static_cast<__mmask64>(bits), positions);
    const __m512i at = _mm512_set1_epi32(static_cast<int>(base));
    const int count = static_cast<int>(_mm_popcnt_u64(bits));
    // At the sieve's densities two words hold more than 32 set bits almost
    // never.
    store_quarter<0>(set, at, out);
    store_quarter<1>(set, at, out);
    if (count > 32) {
      store_quarter<2>(set, at, out);
      store_quarter<3>(set, at, out);
    }
    return count;
  }

 private:
  template <int Quarter>
  static inline __attribute__((target(TRIFEX_AVX512_VBMI2_DECODE_TARGET), always_inline)) void store_quarter(
      __m512i set, __m512i at, uint32_t* out) {
    const __m128i bytes = _mm512_maskz_extracti32x4_epi32(0xF, set, Quarter);
    _mm512_storeu_si512(out + 16 * Quarter, _mm512_add_epi32(at, _mm512_maskz_cvtepu8_epi32(0xFFFF, bytes)));
  }
};

#endif

// Offsets first_offset + j of the set bits j of words[0 .. word_count),
// ascending, handed to chunk(offsets, n) n <= kBitsChunk at a time.
template <class Decoder, class Chunk>
TRIFEX_NATIVE_INLINE void for_each_bits_chunk(const uint32_t* words, uint32_t word_count, uint32_t first_offset,
                                              Chunk&& chunk) {
  // The sieve wrote these words on other cores: ask for all of their lines
  // at once rather than one miss at a time.
  for (uint32_t w = 0; w < word_count; w += 16u) __builtin_prefetch(words + w);
  // Before each decode the count is below kBitsChunk, and a decode adds up
  // to 32 per word.
  uint32_t offsets[kBitsChunk + 32 * Decoder::kWords];
  int n = 0;
  const auto pass_full_chunk = [&] {
    if (n >= kBitsChunk) {
      chunk(static_cast<const uint32_t*>(offsets), kBitsChunk);
      n -= kBitsChunk;
      std::memcpy(offsets, offsets + kBitsChunk, sizeof(uint32_t) * static_cast<unsigned>(n));
    }
  };
  uint32_t w = 0;
  if constexpr (Decoder::kWords == 2) {
    for (; w + 2 <= word_count; w += 2) {
      uint64_t pair;
      std::memcpy(&pair, words + w, sizeof pair);
      n += Decoder::decode(pair, first_offset + 32u * w, offsets + n);
      pass_full_chunk();
    }
  }
  for (; w < word_count; ++w) {
    n += Decoder::decode(words[w], first_offset + 32u * w, offsets + n);
    pass_full_chunk();
  }
  if (n > 0) chunk(static_cast<const uint32_t*>(offsets), n);
}

// found(context, offsets[i]) for every divides[i] set, scanning eight
// verdicts at a time (divisors are rare).
TRIFEX_NATIVE_INLINE void report_divisors(const uint32_t* offsets, const uint8_t* divides, int n,
                                          void (*found)(void*, uint32_t), void* context) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t eight;
    std::memcpy(&eight, divides + i, sizeof eight);
    if (eight == 0) continue;
    for (int j = i; j < i + 8; ++j) {
      if (divides[j] != 0) found(context, offsets[j]);
    }
  }
  for (; i < n; ++i) {
    if (divides[i] != 0) found(context, offsets[i]);
  }
}

}  // namespace trifex::host_native
