// Internals of the host device's slice sieve shared by its instruction-set
// paths (gpusieve_host_slice.cpp, gpusieve_host_slice_avx2.cpp,
// gpusieve_host_slice_avx512.cpp): the span
// being sieved, the scalar helpers, and the walk over pinfo that hands each
// kind of row to a path.
//
// A path is a type with static functions
//   sieve_head(span, info)                   the head primes
//   chain_row(span, block)                   a group A row of primes <= CHAIN_PRIME_MAX
//   single_row(span, block, rounds)          any other group A row
//   base_row(span, block, ref_p, ref_recip)  group B or a base row
//   packed_row(span, block, shift, new_reference, ref_p, ref_recip)
#pragma once

#if defined(TRIFEX_DEVICE_HOST)

#include <cstdint>
#include <cstring>

#include "sieve/gpusieve/gpusieve_layout.h"

// An x86-64 build has the AVX2 and AVX-512F paths (target attributes, any
// compiler); whether they run is the CPU's question.
#if defined(__x86_64__)
#define GPUSIEVE_X86_64_PATHS 1
#endif

namespace trifex::gpusieve::host_slice::detail {

// Rows whose smallest prime is at most this sieve one chain per prime.
constexpr uint32_t CHAIN_PRIME_MAX = 4096;

// The bits being sieved: chunk bits base .. base + end - 1 in words.
struct span {
  uint32_t* words;
  uint32_t base;
  uint32_t end;
};

inline void clear_bit(uint32_t* words, uint32_t j) { words[j >> 5] &= ~(1u << (j & 31)); }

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

// One chain of clears per prime of a group A row: cheaper per clear than
// any batching while each prime has many clears in the span.
inline void clear_chains(const span& s, const uint32_t* block) {
  for (int i = 0; i < ROW_COLUMNS; ++i) {
    const uint32_t p = block[i] >> 16;
    for (uint32_t j = first_hit(s.base, block[i] & 0xFFFFu, p, block[RECIP_WORDS_AT + i]); j < s.end; j += p) {
      clear_bit(s.words, j);
    }
  }
}

// The multiples of p from bit j on as a pattern of `period` words, a
// multiple of p, which repeats through the span (32*p bits are a multiple
// of p).
inline void make_pattern(uint32_t* pattern, uint32_t j, uint32_t p, uint32_t period) {
  std::memset(pattern, 0, sizeof(uint32_t) * period);
  for (uint32_t b = j; b < 32 * period; b += p) pattern[b >> 5] |= 1u << (b & 31);
}

// The head patterns of one fused pass (the AVX2 and AVX-512 paths): each
// pass ANDs the patterns of HEAD_PASS_PRIMES primes into every vector of
// the span, so the span is stored once per pass, not once per prime. The
// patterns lie side by side at fixed distances, so that the pass addresses
// them all from one register. Prime p's pattern is p words from phase 0
// (one period of its multiples) and then its first LANES words again, so
// that a whole vector can be read at any phase; the phase steps by LANES
// mod p per vector. p = 1 with no bits set is a slot that clears nothing.
constexpr int HEAD_PASS_PRIMES = 10;
constexpr uint32_t HEAD_PRIME_MAX = 256;

template <uint32_t LANES>
struct head_patterns {
  static constexpr uint32_t SLOT_WORDS = HEAD_PRIME_MAX + LANES;
  alignas(64) uint32_t words[HEAD_PASS_PRIMES][SLOT_WORDS];
  uint32_t p[HEAD_PASS_PRIMES];
  uint32_t step[HEAD_PASS_PRIMES];  // LANES mod p

  // Head primes from index `first` on (empty slots past the last).
  void set(const span& s, const uint32_t* info, int first) {
    for (int k = 0; k < HEAD_PASS_PRIMES; ++k) {
      const int at = first + k;
      uint32_t* w = words[k];
      if (at >= FIRST_ROW_PRIME) {
        p[k] = 1;
        step[k] = 0;
        std::memset(w, 0, sizeof(uint32_t) * LANES);
        continue;
      }
      const uint32_t prime = info[at] >> 16;
      p[k] = prime;
      step[k] = LANES % prime;
      make_pattern(w, first_hit_exact(s.base, info[at] & 0xFFFFu, prime), prime, prime);
      for (uint32_t t = 0; t < LANES; ++t) w[prime + t] = w[t % prime];
    }
  }
};

// The head in fused passes; Pass::run<first>(words, count, patterns) is one
// pass, the first one writing the span without reading it.
template <typename Pass, uint32_t LANES>
void sieve_head_fused(const span& s, const uint32_t* info) {
  head_patterns<LANES> h;
  for (int i = FIRST_SIEVE_PRIME; i < FIRST_ROW_PRIME; i += HEAD_PASS_PRIMES) {
    h.set(s, info, i);
    if (i == FIRST_SIEVE_PRIME) {
      Pass::template run<true>(s.words, s.end / 32, h);
    } else {
      Pass::template run<false>(s.words, s.end / 32, h);
    }
  }
}

template <typename Path>
void sieve_single_rows(const span& s, const uint32_t* info, int& at, int rows) {
  for (int r = 0; r < rows; ++r) {
    const uint32_t* block = info + at;
    const uint32_t smallest = block[0] >> 16;
    if (smallest <= CHAIN_PRIME_MAX) {
      Path::chain_row(s, block);
    } else {
      Path::single_row(s, block, s.end / smallest + 1);
    }
    at += SINGLE_ROW_WORDS;
  }
}

template <typename Path>
void sieve_packed_group(const span& s, const uint32_t* info, int& at, int rows, int tuple, int shift) {
  if (rows == 0) return;
  alignas(64) uint32_t ref_p[ROW_COLUMNS];
  alignas(64) uint32_t ref_recip[ROW_COLUMNS];
  Path::base_row(s, info + at, ref_p, ref_recip);
  at += BASE_ROW_WORDS;
  for (int m = 1; m < rows; ++m) {
    Path::packed_row(s, info + at, shift, m % tuple == 0, ref_p, ref_recip);
    at += PACKED_ROW_WORDS;
  }
}

// Words of a packed group of `rows` rows in pinfo.
constexpr int packed_group_words(int rows) { return rows == 0 ? 0 : BASE_ROW_WORDS + PACKED_ROW_WORDS * (rows - 1); }

// Which rows a call sieves: all of them; the head and the rows before
// group D (the span is sieved from scratch); or the rows from group D on
// (over a span the first kind has already sieved).
enum class rows_part { all, narrow, wide };

// Rows from group D on hold primes above 2^17, which hit a span of
// SPAN_SLICES slices a couple of times or not at all: finding their first
// multiples costs more than clearing them. A host block sieves them once
// over all its slices, and the head and the earlier rows a span of
// SPAN_SLICES slices at a time, while that span is in the first-level cache.
constexpr int SPAN_SLICES = 4;

template <typename Path>
void sieve_span(const span& s, const uint32_t* info, int rows, rows_part part) {
  const bool narrow = part != rows_part::wide;
  const bool wide = part != rows_part::narrow;
  if (narrow) Path::sieve_head(s, info);
  int at = HEAD_WORDS;
  if (narrow) {
    sieve_single_rows<Path>(s, info, at, min_int(rows, GROUP_A_ROWS));
  } else {
    at += SINGLE_ROW_WORDS * min_int(rows, GROUP_A_ROWS);
  }
  if (rows > GROUP_B_ROW) {
    if (narrow) {
      alignas(64) uint32_t ref_p[ROW_COLUMNS];
      alignas(64) uint32_t ref_recip[ROW_COLUMNS];
      Path::base_row(s, info + at, ref_p, ref_recip);
    }
    at += BASE_ROW_WORDS;
  }
  if (narrow) {
    sieve_packed_group<Path>(s, info, at, group_c_rows(rows), GROUP_C_TUPLE, GROUP_C_SHIFT);
  } else {
    at += packed_group_words(group_c_rows(rows));
  }
  if (wide) {
    sieve_packed_group<Path>(s, info, at, group_d_rows(rows), GROUP_D_TUPLE, GROUP_D_SHIFT);
    sieve_packed_group<Path>(s, info, at, group_e_rows(rows), GROUP_E_TUPLE, GROUP_E_SHIFT);
  }
}

#if defined(GPUSIEVE_X86_64_PATHS)
// The AVX2 path (gpusieve_host_slice_avx2.cpp), called only where the CPU
// has AVX2, and the AVX-512 path (gpusieve_host_slice_avx512.cpp), called
// only where it has AVX-512F.
void sieve_span_avx2(const span& s, const uint32_t* info, int rows, rows_part part);
void sieve_span_avx512(const span& s, const uint32_t* info, int rows, rows_part part);
#endif

}  // namespace trifex::gpusieve::host_slice::detail

#endif  // TRIFEX_DEVICE_HOST
