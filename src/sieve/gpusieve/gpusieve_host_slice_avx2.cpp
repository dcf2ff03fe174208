// The host slice sieve with AVX2 (eight 32-bit lanes), built with target
// attributes and called only where the CPU has AVX2:
// - head primes: fused passes of a few patterns each (head_patterns in
//   gpusieve_host_slice_span.h), eight words at a time;
// - the first rows (primes up to 4096): one chain of clears per prime over
//   byte spans, as in the other paths (gpusieve_host_slice_span.h), packed
//   32 bytes to a word at a time;
// - later rows in rounds: the first multiples of eight primes per vector,
//   branch-free; per round the lanes inside the span become byte clears
//   (byte_clear in gpusieve_host_slice_span.h), packed to the front of a
//   buffer (a permutation by the mask of inside lanes) and applied by a
//   scalar loop a batch at a time. As in the AVX-512 path, rows of small
//   primes run vector by vector, as many rounds as the vector's smallest
//   prime has, the others all vectors round by round, as many as the row's
//   smallest prime has: no loop exit depends on where a prime's hits lie.
// The bits are those of every other path: the same set of clears.
#include "sieve/gpusieve/gpusieve_host_slice_span.h"

#if defined(TRIFEX_DEVICE_HOST) && defined(GPUSIEVE_X86_64_PATHS)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "sieve/gpusieve/gpusieve_layout.h"

#define GPUSIEVE_AVX2 __attribute__((target("avx2")))

namespace trifex::gpusieve::host_slice::detail {
namespace {

// Lane indices of the set bits of a byte, lowest first: the permutation that
// packs the chosen lanes of a vector to its front.
struct lane_packing {
  uint32_t lanes[256][8];
  constexpr lane_packing() : lanes{} {
    for (int m = 0; m < 256; ++m) {
      int n = 0;
      for (int l = 0; l < 8; ++l) {
        if (m & (1 << l)) lanes[m][n++] = static_cast<uint32_t>(l);
      }
    }
  }
};
constexpr lane_packing packing;

struct avx2_path {
  static constexpr int VECTORS = ROW_COLUMNS / 8;

  // One fused head pass (head_patterns), eight words at a time.
  struct head_pass {
    template <bool FIRST_PASS>
    GPUSIEVE_AVX2 static void run(uint32_t* span_words, uint32_t count,
                                                    const head_patterns<8>& h) {
      using patterns = head_patterns<8>;
      const uint32_t* at = h.words[0];
      uint32_t phase[HEAD_PASS_PRIMES] = {};
      const __m256i ones = _mm256_set1_epi32(-1);
      for (uint32_t w = 0; w < count; w += patterns::STEP_WORDS) {
        __m256i v[HEAD_STEP_VECTORS];
        for (uint32_t u = 0; u < HEAD_STEP_VECTORS; ++u) v[u] = FIRST_PASS ? ones : load(span_words + w + 8 * u);
        for (int k = 0; k < HEAD_PASS_PRIMES; ++k) {
          const uint32_t* pattern = at + k * patterns::SLOT_WORDS + phase[k];
          for (uint32_t u = 0; u < HEAD_STEP_VECTORS; ++u) v[u] = _mm256_andnot_si256(load(pattern + 8 * u), v[u]);
          const uint32_t next = phase[k] + h.step[k];
          phase[k] = next >= h.p[k] ? next - h.p[k] : next;
        }
        for (uint32_t u = 0; u < HEAD_STEP_VECTORS; ++u) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(span_words + w + 8 * u), v[u]);
        }
      }
    }
  };


  static void sieve_head(const span& s, const uint32_t* info) { sieve_head_fused<head_pass, 8>(s, info); }

  // Bit j of the span from byte j: 32 bytes to a word by their top bits;
  // then the bytes standing again (one memset: storing each vector back in
  // the loop was slower here, unlike with AVX-512).
  GPUSIEVE_AVX2 static void pack(const byte_span& b, uint32_t* words) {
    for (uint32_t w = 0; w < b.end / 32; ++w) {
      words[w] &= static_cast<uint32_t>(_mm256_movemask_epi8(load(reinterpret_cast<const uint32_t*>(b.bytes + 32 * w))));
    }
    std::memset(b.bytes, 0xFF, b.end);
  }

  GPUSIEVE_AVX2 static inline __m256i load(const uint32_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }

  // Eight first hits (first_hit lane by lane).
  GPUSIEVE_AVX2 static inline __m256i first_hits8(__m256i base, __m256i offset, __m256i p,
                                                                    __m256i recip) {
    const __m256i x = _mm256_sub_epi32(base, offset);
    // High halves of x * recip, even and odd lanes.
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(x, recip), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(recip, 32));
    const __m256i q = _mm256_blend_epi32(even, odd, 0xAA);
    __m256i r = _mm256_sub_epi32(x, _mm256_mullo_epi32(q, p));
    r = _mm256_add_epi32(r, _mm256_and_si256(_mm256_srai_epi32(r, 31), p));
    r = _mm256_sub_epi32(r, _mm256_andnot_si256(_mm256_cmpgt_epi32(p, r), p));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i behind = _mm256_andnot_si256(_mm256_cmpeq_epi32(r, zero), _mm256_sub_epi32(p, r));
    // offset >= base as signed words (both below 2^31).
    const __m256i ahead = _mm256_cmpgt_epi32(base, offset);
    return _mm256_blendv_epi8(_mm256_sub_epi32(offset, base), behind, ahead);
  }

  // Appends the lanes of hit below end to clears[count ..] (byte_clear
  // entries).
  GPUSIEVE_AVX2 static inline int append_inside8(uint32_t* clears, int count, __m256i hit, __m256i end) {
    const __m256i inside = _mm256_cmpgt_epi32(end, hit);
    const unsigned lanes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(inside)));
    const __m256i order = load(packing.lanes[lanes]);
    const __m256i byte_at = _mm256_slli_epi32(_mm256_srli_epi32(hit, 3), 8);
    const __m256i bit = _mm256_sllv_epi32(_mm256_set1_epi32(1), _mm256_and_si256(hit, _mm256_set1_epi32(7)));
    const __m256i entry = _mm256_or_si256(byte_at, _mm256_xor_si256(bit, _mm256_set1_epi32(0xFF)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(clears + count), _mm256_permutevar8x32_epi32(entry, order));
    return count + __builtin_popcount(lanes);
  }

  // A row's 256 primes from their first hits on, as in the AVX-512 path:
  // vector by vector, as many rounds as the vector's smallest prime (lane
  // 0: the columns ascend) has, while the row's smallest leaves at least
  // VECTOR_ROUNDS_MIN; otherwise all vectors round by round, as many as the
  // row's smallest prime has.
  GPUSIEVE_AVX2 static void clear_rounds(const span& s, __m256i* next, const __m256i* p, uint32_t smallest) {
    const __m256i end = _mm256_set1_epi32(static_cast<int>(s.end));
    uint32_t clears[PENDING + 8];
    int count = 0;
    if (s.end / smallest >= VECTOR_ROUNDS_MIN) {
      for (int v = 0; v < VECTORS; ++v) {
        const uint32_t rounds = rounds_within(s.end, static_cast<uint32_t>(_mm256_cvtsi256_si32(p[v])));
        __m256i hit = next[v];
        for (uint32_t r = 0; r < rounds; ++r, hit = _mm256_add_epi32(hit, p[v])) {
          count = append_inside8(clears, count, hit, end);
          if (count > PENDING - 8) {
            apply_byte_clears(s, clears, count);
            count = 0;
          }
        }
      }
    } else {
      const uint32_t rounds = s.end / smallest + 1;
      for (uint32_t round = 0; round < rounds; ++round) {
        for (int v = 0; v < VECTORS; ++v) {
          count = append_inside8(clears, count, next[v], end);
          next[v] = _mm256_add_epi32(next[v], p[v]);
        }
        if (count > PENDING - ROW_COLUMNS) {
          apply_byte_clears(s, clears, count);
          count = 0;
        }
      }
    }
    apply_byte_clears(s, clears, count);
  }

  GPUSIEVE_AVX2 static void single_row(const span& s, const uint32_t* block, uint32_t) {
    const __m256i base = _mm256_set1_epi32(static_cast<int>(s.base));
    const __m256i low_half = _mm256_set1_epi32(0xFFFF);
    __m256i next[VECTORS], p[VECTORS];
    for (int v = 0; v < VECTORS; ++v) {
      const __m256i w = load(block + 8 * v);
      p[v] = _mm256_srli_epi32(w, 16);
      next[v] = first_hits8(base, _mm256_and_si256(w, low_half), p[v], load(block + RECIP_WORDS_AT + 8 * v));
    }
    clear_rounds(s, next, p, block[0] >> 16);
  }

  GPUSIEVE_AVX2 static void base_row(const span& s, const uint32_t* block, uint32_t* ref_p,
                                                       uint32_t* ref_recip) {
    const __m256i base = _mm256_set1_epi32(static_cast<int>(s.base));
    __m256i next[VECTORS], p[VECTORS];
    for (int v = 0; v < VECTORS; ++v) {
      p[v] = load(block + PRIME_WORDS_AT + 8 * v);
      const __m256i recip = load(block + RECIP_WORDS_AT + 8 * v);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(ref_p + 8 * v), p[v]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(ref_recip + 8 * v), recip);
      next[v] = first_hits8(base, load(block + 8 * v), p[v], recip);
    }
    clear_rounds(s, next, p, ref_p[0]);
  }

  GPUSIEVE_AVX2 static void packed_row(const span& s, const uint32_t* block, int shift,
                                                         bool new_reference, uint32_t* ref_p, uint32_t* ref_recip) {
    const __m256i base = _mm256_set1_epi32(static_cast<int>(s.base));
    const __m256i offset_mask = _mm256_set1_epi32(static_cast<int>((1u << shift) - 1));
    const __m256i half_step_mask = _mm256_set1_epi32(static_cast<int>(HALF_STEP_MAX));
    const __m128i field_shift = _mm_cvtsi32_si128(shift);
    const __m128i recip_shift = _mm_cvtsi32_si128(shift + HALF_STEP_BITS);
    __m256i next[VECTORS], p[VECTORS];
    for (int v = 0; v < VECTORS; ++v) {
      const __m256i w = load(block + 8 * v);
      const __m256i d = _mm256_and_si256(_mm256_srl_epi32(w, field_shift), half_step_mask);
      const __m256i e = _mm256_srl_epi32(w, recip_shift);
      p[v] = _mm256_add_epi32(load(ref_p + 8 * v), _mm256_add_epi32(d, d));
      const __m256i recip = _mm256_sub_epi32(load(ref_recip + 8 * v), e);
      if (new_reference) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ref_p + 8 * v), p[v]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ref_recip + 8 * v), recip);
      }
      next[v] = first_hits8(base, _mm256_and_si256(w, offset_mask), p[v], recip);
    }
    clear_rounds(s, next, p, static_cast<uint32_t>(_mm256_cvtsi256_si32(p[0])));
  }
};

}  // namespace

void sieve_span_avx2(const span& s, const uint32_t* info, int rows, rows_part part) {
  sieve_span<avx2_path>(s, info, rows, part);
}

}  // namespace trifex::gpusieve::host_slice::detail

#endif  // TRIFEX_DEVICE_HOST && GPUSIEVE_X86_64_PATHS
