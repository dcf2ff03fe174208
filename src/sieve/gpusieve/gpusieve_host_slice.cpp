// The host device's slice sieve, over a host block of up to SLICES_PER_BLOCK
// slices (in spans of SPAN_SLICES for all but the large primes): the portable
// and the AVX2 paths, and the choice among them and the AVX-512 path
// (gpusieve_host_slice_avx512.cpp). Primes by size:
// - head primes (below 256): a pattern of p words per prime, which repeats
//   through the span, ANDed in a word at a time (with AVX2 eight words, in
//   fused passes of a few primes: head_patterns in gpusieve_host_slice_span.h);
// - rows whose primes start below 4096 (the first rows): one chain of
//   clears per prime;
// - every later row in rounds: the first multiples of all its primes are
//   computed branch-free (eight at a time with AVX2), then each round clears
//   the multiples that fall inside the span and steps every prime on; the
//   row's smallest prime fixes the number of rounds, so no loop exit depends
//   on a prime. Primes above the span's length take a single round.
#if defined(TRIFEX_DEVICE_HOST)

#include "sieve/gpusieve/gpusieve_host_slice.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "sieve/gpusieve/gpusieve_layout.h"
#include "sieve/gpusieve/gpusieve_host_slice_span.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define GPUSIEVE_HAVE_AVX2 1
#endif

namespace trifex::gpusieve::host_slice {
namespace {

using detail::clear_bit;
using detail::clear_chains;
using detail::first_hit;
using detail::first_hit_exact;
using detail::make_pattern;
using detail::span;

// Patterns are repeated to at least this many words, so that most of a
// pass runs in whole vectors.
constexpr uint32_t PATTERN_WORDS_MIN = 64;
constexpr uint32_t PATTERN_WORDS_MAX = 256 + PATTERN_WORDS_MIN;

// The head primes one pattern after another, over a span set to all ones.
template <typename Path>
void sieve_head_patterns(const span& s, const uint32_t* info) {
  std::memset(s.words, 0xFF, s.end / 8);
  uint32_t pattern[PATTERN_WORDS_MAX];
  for (int i = FIRST_SIEVE_PRIME; i < FIRST_ROW_PRIME; ++i) {
    const uint32_t p = info[i] >> 16;
    const uint32_t period = p * ((PATTERN_WORDS_MIN + p - 1) / p);
    make_pattern(pattern, first_hit_exact(s.base, info[i] & 0xFFFFu, p), p, period);
    Path::clear_pattern(s, pattern, period);
  }
}

// ---- the portable loops ----

struct scalar_path {
  static void sieve_head(const span& s, const uint32_t* info) { sieve_head_patterns<scalar_path>(s, info); }
  static void chain_row(const span& s, const uint32_t* block) { clear_chains(s, block); }

  static void clear_pattern(const span& s, const uint32_t* pattern, uint32_t period) {
    const uint32_t words = s.end / 32;
    for (uint32_t w0 = 0; w0 < words; w0 += period) {
      const uint32_t n = w0 + period <= words ? period : words - w0;
      for (uint32_t k = 0; k < n; ++k) s.words[w0 + k] &= ~pattern[k];
    }
  }

  // Rounds over a row whose first multiples are in hits: round by round the
  // hits inside the span are gathered without a branch and cleared.
  static void clear_rounds(const span& s, uint32_t* hits, const uint32_t* primes, uint32_t rounds) {
    uint32_t inside[ROW_COLUMNS];
    for (uint32_t round = 0; round < rounds; ++round) {
      int count = 0;
      for (int i = 0; i < ROW_COLUMNS; ++i) {
        inside[count] = hits[i];
        count += hits[i] < s.end ? 1 : 0;
        hits[i] += primes[i];
      }
      for (int n = 0; n < count; ++n) clear_bit(s.words, inside[n]);
    }
  }

  // A row of group A: prime in the upper half of word i, offset below.
  static void single_row(const span& s, const uint32_t* block, uint32_t rounds) {
    uint32_t hits[ROW_COLUMNS], primes[ROW_COLUMNS];
    for (int i = 0; i < ROW_COLUMNS; ++i) {
      primes[i] = block[i] >> 16;
      hits[i] = first_hit(s.base, block[i] & 0xFFFFu, primes[i], block[RECIP_WORDS_AT + i]);
    }
    clear_rounds(s, hits, primes, rounds);
  }

  // Group B or a base row: offsets, reciprocals and primes in their own
  // words; the row becomes the reference of the packed rows after it.
  static void base_row(const span& s, const uint32_t* block, uint32_t* ref_p, uint32_t* ref_recip) {
    uint32_t hits[ROW_COLUMNS];
    for (int i = 0; i < ROW_COLUMNS; ++i) {
      ref_p[i] = block[PRIME_WORDS_AT + i];
      ref_recip[i] = block[RECIP_WORDS_AT + i];
      hits[i] = first_hit(s.base, block[i], ref_p[i], ref_recip[i]);
    }
    clear_rounds(s, hits, ref_p, s.end / ref_p[0] + 1);
  }

  // A packed row against its reference row, which it replaces when it ends
  // a triple or quadruple.
  static void packed_row(const span& s, const uint32_t* block, int shift, bool new_reference, uint32_t* ref_p,
                         uint32_t* ref_recip) {
    uint32_t hits[ROW_COLUMNS], primes[ROW_COLUMNS];
    const uint32_t offset_mask = (1u << shift) - 1;
    for (int i = 0; i < ROW_COLUMNS; ++i) {
      const uint32_t field = block[i] >> shift;
      primes[i] = ref_p[i] + 2 * (field & HALF_STEP_MAX);
      const uint32_t recip = ref_recip[i] - (field >> HALF_STEP_BITS);
      hits[i] = first_hit(s.base, block[i] & offset_mask, primes[i], recip);
      if (new_reference) {
        ref_p[i] = primes[i];
        ref_recip[i] = recip;
      }
    }
    clear_rounds(s, hits, primes, s.end / primes[0] + 1);
  }
};

// ---- AVX2 ----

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

struct avx2_path {
  static constexpr int VECTORS = ROW_COLUMNS / 8;

  // One fused head pass (detail::head_patterns), eight words at a time.
  struct head_pass {
    template <bool FIRST_PASS>
    __attribute__((target("avx2"))) static void run(uint32_t* span_words, uint32_t count,
                                                    const detail::head_patterns<8>& h) {
      const uint32_t* at = h.words[0];
      uint32_t phase[detail::HEAD_PASS_PRIMES] = {};
      const __m256i ones = _mm256_set1_epi32(-1);
      for (uint32_t w = 0; w < count; w += 8) {
        __m256i v = FIRST_PASS ? ones : load(span_words + w);
        for (int k = 0; k < detail::HEAD_PASS_PRIMES; ++k) {
          v = _mm256_andnot_si256(load(at + k * detail::head_patterns<8>::SLOT_WORDS + phase[k]), v);
          const uint32_t next = phase[k] + h.step[k];
          phase[k] = next >= h.p[k] ? next - h.p[k] : next;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(span_words + w), v);
      }
    }
  };

  static void sieve_head(const span& s, const uint32_t* info) { detail::sieve_head_fused<head_pass, 8>(s, info); }
  static void chain_row(const span& s, const uint32_t* block) { clear_chains(s, block); }

  __attribute__((target("avx2"))) static inline __m256i load(const uint32_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }

  // Eight first hits (first_hit lane by lane).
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

  // Appends the lanes of hit below end to hits[count ..].
  __attribute__((target("avx2"))) static inline int append_inside8(uint32_t* hits, int count, __m256i hit,
                                                                   __m256i end) {
    const __m256i inside = _mm256_cmpgt_epi32(end, hit);
    const unsigned lanes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(inside)));
    const __m256i order = load(packing.lanes[lanes]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hits + count), _mm256_permutevar8x32_epi32(hit, order));
    return count + __builtin_popcount(lanes);
  }

  __attribute__((target("avx2"))) static void clear_rounds(const span& s, __m256i* next, const __m256i* p,
                                                           uint32_t rounds) {
    const __m256i end = _mm256_set1_epi32(static_cast<int>(s.end));
    uint32_t hits[ROW_COLUMNS + 8];
    for (uint32_t round = 0; round < rounds; ++round) {
      int count = 0;
      for (int v = 0; v < VECTORS; ++v) {
        count = append_inside8(hits, count, next[v], end);
        next[v] = _mm256_add_epi32(next[v], p[v]);
      }
      for (int n = 0; n < count; ++n) clear_bit(s.words, hits[n]);
    }
  }

  __attribute__((target("avx2"))) static void single_row(const span& s, const uint32_t* block, uint32_t rounds) {
    const __m256i base = _mm256_set1_epi32(static_cast<int>(s.base));
    const __m256i low_half = _mm256_set1_epi32(0xFFFF);
    __m256i next[VECTORS], p[VECTORS];
    for (int v = 0; v < VECTORS; ++v) {
      const __m256i w = load(block + 8 * v);
      p[v] = _mm256_srli_epi32(w, 16);
      next[v] = first_hits8(base, _mm256_and_si256(w, low_half), p[v], load(block + RECIP_WORDS_AT + 8 * v));
    }
    clear_rounds(s, next, p, rounds);
  }

  __attribute__((target("avx2"))) static void base_row(const span& s, const uint32_t* block, uint32_t* ref_p,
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
    clear_rounds(s, next, p, s.end / ref_p[0] + 1);
  }

  __attribute__((target("avx2"))) static void packed_row(const span& s, const uint32_t* block, int shift,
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
    clear_rounds(s, next, p, s.end / static_cast<uint32_t>(_mm256_cvtsi256_si32(p[0])) + 1);
  }
};
#endif

}  // namespace

bool simd_available(simd path) {
  switch (path) {
    case simd::avx512:
#if defined(GPUSIEVE_HAVE_AVX2)
      return __builtin_cpu_supports("avx512f") != 0;
#else
      return false;
#endif
    case simd::avx2:
#if defined(GPUSIEVE_HAVE_AVX2)
      return __builtin_cpu_supports("avx2") != 0;
#else
      return false;
#endif
    case simd::scalar:
      break;
  }
  return true;
}

simd choose_simd(const char* setting) {
  const simd widest[] = {simd::avx512, simd::avx2, simd::scalar};
  for (simd path : widest) {
    if (setting != nullptr && std::strcmp(setting, simd_name(path)) == 0 && simd_available(path)) return path;
  }
  for (simd path : widest) {
    if (simd_available(path)) return path;
  }
  return simd::scalar;
}

simd chosen_simd() {
  static const simd chosen = choose_simd(std::getenv("TRIFEX_HOST_SIMD"));
  return chosen;
}

const char* simd_name(simd path) {
  switch (path) {
    case simd::avx512:
      return "avx512";
    case simd::avx2:
      return "avx2";
    case simd::scalar:
      break;
  }
  return "scalar";
}

namespace {

void sieve_part(const span& s, const uint32_t* pinfo, int rows, detail::rows_part part, simd path) {
#if defined(GPUSIEVE_HAVE_AVX2)
  if (path == simd::avx512) {
    detail::sieve_span_avx512(s, pinfo, rows, part);
    return;
  }
  if (path == simd::avx2) {
    detail::sieve_span<avx2_path>(s, pinfo, rows, part);
    return;
  }
#endif
  (void)path;
  detail::sieve_span<scalar_path>(s, pinfo, rows, part);
}

// Slices the busiest worker sieves when `workers` take blocks of per_block
// slices in turn (the last block holds the rest), each slice taken to cost
// the same.
unsigned busiest_share(unsigned slices, unsigned workers, unsigned per_block) {
  const unsigned blocks = (slices + per_block - 1) / per_block;
  const unsigned last_short = blocks * per_block - slices;
  unsigned most = 0;
  for (unsigned w = 0; w < workers && w < blocks; ++w) {
    unsigned share = per_block * ((blocks - 1 - w) / workers + 1);
    if ((blocks - 1) % workers == w) share -= last_short;
    if (share > most) most = share;
  }
  return most;
}

}  // namespace

int block_slices(unsigned slices, unsigned workers) {
  using detail::SPAN_SLICES;
  if (workers == 0) workers = 1;
  const double even = static_cast<double>(slices) / workers;
  for (int per_block = SLICES_PER_BLOCK; per_block > SPAN_SLICES; per_block -= SPAN_SLICES) {
    if (busiest_share(slices, workers, static_cast<unsigned>(per_block)) <= 1.1 * even) return per_block;
  }
  return SPAN_SLICES;
}

void sieve_slices(uint32_t* words, const uint32_t* pinfo, int rows, uint32_t base, int slices, simd path) {
  using detail::rows_part;
  using detail::SPAN_SLICES;
  if (slices <= SPAN_SLICES) {
    sieve_part(span{words, base, static_cast<uint32_t>(slices) * SLICE_BITS}, pinfo, rows, rows_part::all, path);
    return;
  }
  for (int first = 0; first < slices; first += SPAN_SLICES) {
    const int count = min_int(SPAN_SLICES, slices - first);
    const span narrow{words + static_cast<size_t>(first) * SLICE_WORDS, base + static_cast<uint32_t>(first) * SLICE_BITS,
                      static_cast<uint32_t>(count) * SLICE_BITS};
    sieve_part(narrow, pinfo, rows, rows_part::narrow, path);
  }
  sieve_part(span{words, base, static_cast<uint32_t>(slices) * SLICE_BITS}, pinfo, rows, rows_part::wide, path);
}

}  // namespace trifex::gpusieve::host_slice

#endif  // TRIFEX_DEVICE_HOST
