// The host device's slice sieve. Primes by size:
// - head primes (below 256): a pattern of p words per prime, which repeats
//   through the slice, ANDed in a word (eight words with AVX2) at a time;
// - the first rows: one chain of clears per prime;
// - later rows of group A (primes above 4096, a few hits each): row-wide
//   rounds, every round clearing one more multiple of each prime, so that
//   no loop exit depends on the prime (eight primes at a time with AVX2);
// - primes above 65536 (group B's top and groups C, D, E) hit a slice at
//   most once: a row's first multiples are computed branch-free (eight at a
//   time with AVX2) and only the hits inside the slice are cleared.
#if defined(TRIFEX_DEVICE_HOST)

#include "sieve/gpusieve/gpusieve_host_slice.h"

#include <cstdlib>
#include <cstring>

#include "sieve/gpusieve/gpusieve_layout.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define GPUSIEVE_HAVE_AVX2 1
#endif

namespace trifex::gpusieve::host_slice {
namespace {

constexpr uint32_t SLICE_END = SLICE_BITS;
// Head primes (below 256) clear the slice through a pattern of p words.
constexpr uint32_t PATTERN_WORDS_MAX = 256;
// Rows of group A whose primes all exceed this take the row-wide rounds.
constexpr uint32_t ROUNDS_PRIME_MIN = 4096;

inline void clear_bit(uint32_t* words, uint32_t j) { words[j >> 5] &= ~(1u << (j & 31)); }

inline void clear_chain(uint32_t* words, uint32_t j, uint32_t p) {
  for (; j < SLICE_END; j += p) clear_bit(words, j);
}

// First bit at or after `base` of the chain offset + m*p, branch-free;
// recip is within one of 2^32/p (either form), and base, offset < 2^31.
inline uint32_t first_hit(uint32_t base, uint32_t offset, uint32_t p, uint32_t recip) {
  const uint32_t x = base - offset;
  const uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(x) * recip) >> 32);
  int32_t r = static_cast<int32_t>(x - q * p);
  r += (r >> 31) & static_cast<int32_t>(p);
  r -= r >= static_cast<int32_t>(p) ? static_cast<int32_t>(p) : 0;
  const uint32_t behind = r == 0 ? 0u : p - static_cast<uint32_t>(r);
  return offset >= base ? offset - base : behind;
}

inline uint32_t first_hit_exact(uint32_t base, uint32_t offset, uint32_t p) {
  if (offset >= base) return offset - base;
  const uint32_t r = (base - offset) % p;
  return r == 0 ? 0u : p - r;
}

// The multiples of p from bit j on as a pattern of p words, which repeats
// through the slice (32*p bits are a multiple of p).
inline void make_pattern(uint32_t* pattern, uint32_t j, uint32_t p) {
  std::memset(pattern, 0, sizeof(uint32_t) * p);
  for (uint32_t b = j; b < 32 * p; b += p) pattern[b >> 5] |= 1u << (b & 31);
}

struct scalar_words {
  static void clear_pattern(uint32_t* words, const uint32_t* pattern, uint32_t p) {
    for (uint32_t w0 = 0; w0 < static_cast<uint32_t>(SLICE_WORDS); w0 += p) {
      const uint32_t n = w0 + p <= static_cast<uint32_t>(SLICE_WORDS) ? p : SLICE_WORDS - w0;
      for (uint32_t k = 0; k < n; ++k) words[w0 + k] &= ~pattern[k];
    }
  }
};

#if defined(GPUSIEVE_HAVE_AVX2)
struct avx2_words {
  __attribute__((target("avx2"))) static void clear_pattern(uint32_t* words, const uint32_t* pattern, uint32_t p) {
    for (uint32_t w0 = 0; w0 < static_cast<uint32_t>(SLICE_WORDS); w0 += p) {
      const uint32_t n = w0 + p <= static_cast<uint32_t>(SLICE_WORDS) ? p : SLICE_WORDS - w0;
      uint32_t k = 0;
      for (; k + 8 <= n; k += 8) {
        __m256i* at = reinterpret_cast<__m256i*>(words + w0 + k);
        const __m256i pat = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern + k));
        _mm256_storeu_si256(at, _mm256_andnot_si256(pat, _mm256_loadu_si256(at)));
      }
      for (; k < n; ++k) words[w0 + k] &= ~pattern[k];
    }
  }
};
#endif

template <typename Words>
void sieve_head(uint32_t* words, const uint32_t* info, uint32_t base) {
  uint32_t pattern[PATTERN_WORDS_MAX];
  for (int i = FIRST_SIEVE_PRIME; i < FIRST_ROW_PRIME; ++i) {
    const uint32_t p = info[i] >> 16;
    make_pattern(pattern, first_hit_exact(base, info[i] & 0xFFFFu, p), p);
    Words::clear_pattern(words, pattern, p);
  }
}

// ---- primes above 65536: at most one hit per slice ----

// Clears the hits of a row that fall inside the slice; gathering them first
// without a branch keeps the clearing to the few words that change.
inline void clear_single_hits(uint32_t* words, const uint32_t* hits) {
  uint32_t inside[ROW_COLUMNS];
  int count = 0;
  for (int i = 0; i < ROW_COLUMNS; ++i) {
    inside[count] = hits[i];
    count += hits[i] < SLICE_END ? 1 : 0;
  }
  for (int n = 0; n < count; ++n) clear_bit(words, inside[n]);
}

struct scalar_rows {
  static constexpr uint32_t rounds_prime_min = ROUNDS_PRIME_MIN;

  // A row of group A primes above ROUNDS_PRIME_MIN in rounds: round m clears
  // the m-th multiple of every prime that still has one in the slice (the
  // others AND a word with all ones), so no loop exit depends on a prime.
  static void row_in_rounds(uint32_t* words, const uint32_t* prime_words, const uint32_t* recips, uint32_t base,
                            uint32_t smallest) {
    uint32_t hits[ROW_COLUMNS], primes[ROW_COLUMNS];
    for (int i = 0; i < ROW_COLUMNS; ++i) {
      primes[i] = prime_words[i] >> 16;
      hits[i] = first_hit(base, prime_words[i] & 0xFFFFu, primes[i], recips[i]);
    }
    const uint32_t rounds = SLICE_END / smallest + 1;
    for (uint32_t round = 0; round < rounds; ++round) {
      for (int i = 0; i < ROW_COLUMNS; ++i) {
        const uint32_t j = hits[i];
        const uint32_t bit = j < SLICE_END ? 1u << (j & 31) : 0u;
        words[(j >> 5) & (SLICE_WORDS - 1)] &= ~bit;
        hits[i] = j + primes[i];
      }
    }
  }

  // A base row: offsets, reciprocals and primes in their own words.
  static void base_row(uint32_t* words, const uint32_t* block, uint32_t base, uint32_t* ref_p,
                       uint32_t* ref_recip) {
    uint32_t hits[ROW_COLUMNS];
    for (int i = 0; i < ROW_COLUMNS; ++i) {
      ref_p[i] = block[PRIME_WORDS_AT + i];
      ref_recip[i] = block[RECIP_WORDS_AT + i];
      hits[i] = first_hit(base, block[i], ref_p[i], ref_recip[i]);
    }
    clear_single_hits(words, hits);
  }

  // A packed row against its reference row, which it replaces when it ends
  // a triple or quadruple.
  static void packed_row(uint32_t* words, const uint32_t* block, uint32_t base, int shift, bool new_reference,
                         uint32_t* ref_p, uint32_t* ref_recip) {
    uint32_t hits[ROW_COLUMNS];
    const uint32_t offset_mask = (1u << shift) - 1;
    for (int i = 0; i < ROW_COLUMNS; ++i) {
      const uint32_t field = block[i] >> shift;
      const uint32_t p = ref_p[i] + 2 * (field & HALF_STEP_MAX);
      const uint32_t recip = ref_recip[i] - (field >> HALF_STEP_BITS);
      hits[i] = first_hit(base, block[i] & offset_mask, p, recip);
      if (new_reference) {
        ref_p[i] = p;
        ref_recip[i] = recip;
      }
    }
    clear_single_hits(words, hits);
  }
};

#if defined(GPUSIEVE_HAVE_AVX2)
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

struct avx2_rows {
  static constexpr uint32_t rounds_prime_min = ROUNDS_PRIME_MIN;

  // Eight first hits (any value of at least SLICE_BITS for none).
  __attribute__((target("avx2"))) static inline __m256i first_hits8(__m256i base, __m256i offset, __m256i p,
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

  // Appends the lanes of hit that lie inside the slice to hits[count ..].
  __attribute__((target("avx2"))) static inline int append_inside8(uint32_t* hits, int count, __m256i hit) {
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(SLICE_END)), hit);
    const unsigned lanes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(inside)));
    const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packing.lanes[lanes]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hits + count), _mm256_permutevar8x32_epi32(hit, order));
    return count + __builtin_popcount(lanes);
  }

  __attribute__((target("avx2"))) static inline int gather_hits8(uint32_t* hits, int count, __m256i base,
                                                                 __m256i offset, __m256i p, __m256i recip) {
    return append_inside8(hits, count, first_hits8(base, offset, p, recip));
  }

  // Rounds as in scalar_rows, eight primes at a time, clearing only real hits.
  __attribute__((target("avx2"))) static void row_in_rounds(uint32_t* words, const uint32_t* prime_words,
                                                            const uint32_t* recips, uint32_t base_bit,
                                                            uint32_t smallest) {
    constexpr int VECTORS = ROW_COLUMNS / 8;
    const __m256i base = _mm256_set1_epi32(static_cast<int>(base_bit));
    const __m256i low_half = _mm256_set1_epi32(0xFFFF);
    __m256i next[VECTORS], p[VECTORS];
    for (int v = 0; v < VECTORS; ++v) {
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prime_words + 8 * v));
      p[v] = _mm256_srli_epi32(w, 16);
      next[v] = first_hits8(base, _mm256_and_si256(w, low_half), p[v],
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(recips + 8 * v)));
    }
    uint32_t hits[ROW_COLUMNS + 8];
    const uint32_t rounds = SLICE_END / smallest + 1;
    for (uint32_t round = 0; round < rounds; ++round) {
      int count = 0;
      for (int v = 0; v < VECTORS; ++v) {
        count = append_inside8(hits, count, next[v]);
        next[v] = _mm256_add_epi32(next[v], p[v]);
      }
      clear_hits(words, hits, count);
    }
  }

  static void clear_hits(uint32_t* words, const uint32_t* hits, int count) {
    for (int n = 0; n < count; ++n) clear_bit(words, hits[n]);
  }

  __attribute__((target("avx2"))) static void base_row(uint32_t* words, const uint32_t* block, uint32_t base_bit,
                                                       uint32_t* ref_p, uint32_t* ref_recip) {
    const __m256i base = _mm256_set1_epi32(static_cast<int>(base_bit));
    uint32_t hits[ROW_COLUMNS + 8];
    int count = 0;
    for (int i = 0; i < ROW_COLUMNS; i += 8) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + PRIME_WORDS_AT + i));
      const __m256i recip = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + RECIP_WORDS_AT + i));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(ref_p + i), p);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(ref_recip + i), recip);
      count = gather_hits8(hits, count, base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i)), p,
                           recip);
    }
    clear_hits(words, hits, count);
  }

  __attribute__((target("avx2"))) static void packed_row(uint32_t* words, const uint32_t* block, uint32_t base_bit,
                                                         int shift, bool new_reference, uint32_t* ref_p,
                                                         uint32_t* ref_recip) {
    const __m256i base = _mm256_set1_epi32(static_cast<int>(base_bit));
    const __m256i offset_mask = _mm256_set1_epi32(static_cast<int>((1u << shift) - 1));
    const __m256i half_step_mask = _mm256_set1_epi32(static_cast<int>(HALF_STEP_MAX));
    const __m128i field_shift = _mm_cvtsi32_si128(shift);
    const __m128i recip_shift = _mm_cvtsi32_si128(shift + HALF_STEP_BITS);
    uint32_t hits[ROW_COLUMNS + 8];
    int count = 0;
    for (int i = 0; i < ROW_COLUMNS; i += 8) {
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i));
      const __m256i d = _mm256_and_si256(_mm256_srl_epi32(w, field_shift), half_step_mask);
      const __m256i e = _mm256_srl_epi32(w, recip_shift);
      const __m256i p = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref_p + i)),
                                         _mm256_add_epi32(d, d));
      const __m256i recip =
          _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref_recip + i)), e);
      if (new_reference) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ref_p + i), p);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ref_recip + i), recip);
      }
      count = gather_hits8(hits, count, base, _mm256_and_si256(w, offset_mask), p, recip);
    }
    clear_hits(words, hits, count);
  }
};
#endif

template <typename Rows>
void sieve_single_rows(uint32_t* words, const uint32_t* info, int& at, int rows, uint32_t base) {
  for (int r = 0; r < rows; ++r) {
    const uint32_t* block = info + at;
    if ((block[0] >> 16) > Rows::rounds_prime_min) {
      Rows::row_in_rounds(words, block, block + RECIP_WORDS_AT, base, block[0] >> 16);
    } else {
      for (int i = 0; i < ROW_COLUMNS; ++i) {
        const uint32_t p = block[i] >> 16;
        clear_chain(words, first_hit(base, block[i] & 0xFFFFu, p, block[RECIP_WORDS_AT + i]), p);
      }
    }
    at += SINGLE_ROW_WORDS;
  }
}

// Group B (a few of its primes lie below 65536) one chain per prime.
void sieve_group_b(uint32_t* words, const uint32_t* block, uint32_t base) {
  for (int i = 0; i < ROW_COLUMNS; ++i) {
    const uint32_t p = block[PRIME_WORDS_AT + i];
    clear_chain(words, first_hit(base, block[i], p, block[RECIP_WORDS_AT + i]), p);
  }
}

template <typename Rows>
void sieve_packed_group(uint32_t* words, const uint32_t* info, int& at, int rows, int tuple, int shift,
                        uint32_t base) {
  if (rows == 0) return;
  alignas(32) uint32_t ref_p[ROW_COLUMNS];
  alignas(32) uint32_t ref_recip[ROW_COLUMNS];
  Rows::base_row(words, info + at, base, ref_p, ref_recip);
  at += BASE_ROW_WORDS;
  for (int m = 1; m < rows; ++m) {
    Rows::packed_row(words, info + at, base, shift, m % tuple == 0, ref_p, ref_recip);
    at += PACKED_ROW_WORDS;
  }
}

template <typename Words, typename Rows>
void sieve_slice_with(uint32_t* words, const uint32_t* info, int rows, uint32_t base) {
  for (int w = 0; w < SLICE_WORDS; ++w) words[w] = ~0u;
  sieve_head<Words>(words, info, base);
  int at = HEAD_WORDS;
  sieve_single_rows<Rows>(words, info, at, min_int(rows, GROUP_A_ROWS), base);
  if (rows > GROUP_B_ROW) {
    sieve_group_b(words, info + at, base);
    at += BASE_ROW_WORDS;
  }
  sieve_packed_group<Rows>(words, info, at, group_c_rows(rows), GROUP_C_TUPLE, GROUP_C_SHIFT, base);
  sieve_packed_group<Rows>(words, info, at, group_d_rows(rows), GROUP_D_TUPLE, GROUP_D_SHIFT, base);
  sieve_packed_group<Rows>(words, info, at, group_e_rows(rows), GROUP_E_TUPLE, GROUP_E_SHIFT, base);
}

simd detect_simd() {
  const char* setting = std::getenv("TRIFEX_HOST_SIMD");
  if (setting != nullptr && std::strcmp(setting, "scalar") == 0) return simd::scalar;
#if defined(GPUSIEVE_HAVE_AVX2)
  if (__builtin_cpu_supports("avx2")) return simd::avx2;
#endif
  return simd::scalar;
}

}  // namespace

simd chosen_simd() {
  static const simd chosen = detect_simd();
  return chosen;
}

void sieve_slice(uint32_t* words, const uint32_t* pinfo, int rows, uint32_t base, simd path) {
#if defined(GPUSIEVE_HAVE_AVX2)
  if (path == simd::avx2) {
    sieve_slice_with<avx2_words, avx2_rows>(words, pinfo, rows, base);
    return;
  }
#endif
  (void)path;
  sieve_slice_with<scalar_words, scalar_rows>(words, pinfo, rows, base);
}

}  // namespace trifex::gpusieve::host_slice

#endif  // TRIFEX_DEVICE_HOST
