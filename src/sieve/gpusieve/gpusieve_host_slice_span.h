// Internals of the host device's slice sieve shared by its instruction-set
// paths (gpusieve_host_slice.cpp, gpusieve_host_slice_avx2.cpp,
// gpusieve_host_slice_avx512.cpp): the span
// being sieved, the scalar helpers, and the walk over pinfo that hands each
// kind of row to a path.
//
// A path is a type with static functions
//   sieve_head(span, info)                   the head primes
//   chain_row(byte_span, block)              a group A row of primes <= CHAIN_PRIME_MAX
//   single_row(byte_span, block, rounds)     any other group A row
//   pack(byte_span, words)                   a byte span into the bits of its span,
//                                            leaving every byte standing again
//   base_row(span, block, ref_p, ref_recip)  group B or a base row
//   packed_row(span, block, shift, new_reference, ref_p, ref_recip)
#pragma once

#if defined(TRIFEX_DEVICE_HOST)

#include <cstdint>
#include <cstring>

#include "sieve/gpusieve/gpusieve_host_slice.h"
#include "sieve/gpusieve/gpusieve_layout.h"

// An x86-64 build has the AVX2 and AVX-512 paths (target attributes, any
// compiler); whether they run is the CPU's question.
#if defined(__x86_64__)
#define GPUSIEVE_X86_64_PATHS 1
#endif

namespace trifex::gpusieve::host_slice::detail {

// Rows whose smallest prime is at most this sieve one chain per prime; the
// first CHAIN_ROWS_MAX of them (all of them in every table: the first row
// past prime 4096 is the third) in byte spans.
constexpr uint32_t CHAIN_PRIME_MAX = 4096;
constexpr int CHAIN_ROWS_MAX = 2;

// The bits being sieved: chunk bits base .. base + end - 1 in words.
struct span {
  uint32_t* words;
  uint32_t base;
  uint32_t end;
};

inline void clear_bit(uint32_t* words, uint32_t j) { words[j >> 5] &= ~(1u << (j & 31)); }

// The chain rows are sieved one byte per bit, a slice at a time: a clear is
// then one store, not a load, a shift and a store, and the bytes are packed
// into the span's bits once, after all the chains. Every byte span costs
// each group of chains (clear_chain_group) a start and an end (mispredicted
// loop exits): a slice of bytes (beyond the first-level cache) sieved faster
// than half a slice (within it), and two slices slower again, with one
// chain per loop as with four side by side.
constexpr uint32_t BYTE_SPAN_BITS = 65536;
static_assert(SLICE_BITS % BYTE_SPAN_BITS == 0, "byte spans tile a slice");

// Chunk bits base .. base + end - 1 as bytes: 0xFF standing, 0 cleared.
struct byte_span {
  uint8_t* bytes;
  uint32_t base;
  uint32_t end;
};

inline void clear_at(const span& s, uint32_t j) { clear_bit(s.words, j); }
inline void clear_at(const byte_span& s, uint32_t j) { s.bytes[j] = 0; }

// Clears the bits listed in at[0 .. count - 1], four at a time with their
// indices loaded before the stores: a store to the words could alias the
// list, so one at a time the compiler reloads each index behind the
// previous store.
inline void clear_listed(const span& s, const uint32_t* at, int count) {
  uint32_t* const words = s.words;
  int n = 0;
  for (; n + 4 <= count; n += 4) {
    const uint32_t j0 = at[n], j1 = at[n + 1], j2 = at[n + 2], j3 = at[n + 3];
    clear_bit(words, j0);
    clear_bit(words, j1);
    clear_bit(words, j2);
    clear_bit(words, j3);
  }
  for (; n < count; ++n) clear_bit(words, at[n]);
}

// A byte clear, as the SIMD paths queue them: the mask that keeps every
// other bit of the byte in the low 8 bits, the byte of the span's bits
// above them (bit j of the span is bit j % 8 of byte j / 8: the words are
// little-endian). The vector side builds them for a few instructions per
// vector; the scalar side then clears one with a shift and an AND into
// memory, where deriving word and mask from a bit index took three more
// instructions, and the scalar loop bounds the rows in rounds.
constexpr uint32_t byte_clear(uint32_t j) { return (j >> 3) << 8 | (0xFFu & ~(1u << (j & 7))); }
static_assert(byte_clear(0) == 0xFEu && byte_clear(13) == (1u << 8 | 0xDFu), "byte and keep mask");
static_assert(static_cast<uint64_t>(SLICES_PER_BLOCK) * SLICE_BYTES <= (1ull << 24), "a block's byte indices fit in an entry");

// Applies the byte clears at[0 .. count - 1], four at a time with their
// entries loaded before the stores (as in clear_listed).
inline void apply_byte_clears(const span& s, const uint32_t* at, int count) {
  uint8_t* const bytes = reinterpret_cast<uint8_t*>(s.words);
  int n = 0;
  for (; n + 4 <= count; n += 4) {
    const uint32_t e0 = at[n], e1 = at[n + 1], e2 = at[n + 2], e3 = at[n + 3];
    bytes[e0 >> 8] &= static_cast<uint8_t>(e0);
    bytes[e1 >> 8] &= static_cast<uint8_t>(e1);
    bytes[e2 >> 8] &= static_cast<uint8_t>(e2);
    bytes[e3 >> 8] &= static_cast<uint8_t>(e3);
  }
  for (; n < count; ++n) bytes[at[n] >> 8] &= static_cast<uint8_t>(at[n]);
}

// How the SIMD paths run the rounds of a row (see their file comments):
// rows whose smallest prime leaves at least VECTOR_ROUNDS_MIN rounds in the
// span vector by vector, the others round by round over the whole row; the
// byte clears wait in a buffer of PENDING entries, applied as a batch when
// fewer than a row's worth are left free.
constexpr uint32_t VECTOR_ROUNDS_MIN = 8;
constexpr int PENDING = 1024;
static_assert(PENDING >= 2 * ROW_COLUMNS, "room for a full round of a row");

// floor(end / p) + 1, the most multiples of p from below p that lie below
// end (the rounds of a vector whose smallest prime is p), by a float
// division (cheaper than an integer one) that may be off by one for these
// sizes (end <= 2^21): one too few is corrected, one too many is harmless
// (a round whose lanes are all outside).
inline uint32_t rounds_within(uint32_t end, uint32_t p) {
  uint32_t whole = static_cast<uint32_t>(static_cast<float>(end) / static_cast<float>(p));
  whole += (whole + 1) * p <= end ? 1 : 0;
  return whole + 1;
}

// The bytes of a span, eight at a time, into the bits of words (bit j of
// the span from byte j): the top bit of each byte gathered by one multiply.
// Then the bytes are set standing again (one memset: stores of eight bytes
// in the loop were slower).
inline void pack_bytes_portable(const byte_span& b, uint32_t* words) {
  for (uint32_t w = 0; w < b.end / 32; ++w) {
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) {
      uint64_t x;
      std::memcpy(&x, b.bytes + 32 * w + 8 * k, 8);
      x &= 0x8080808080808080ull;
      bits |= static_cast<uint32_t>((x * 0x0002040810204081ull) >> 56) << (8 * k);
    }
    words[w] &= bits;
  }
  std::memset(b.bytes, 0xFF, b.end);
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

// The clears of one prime from bit j on, four per step: the storage and the
// end are locals, so that no clear makes the compiler reload them (a store
// could otherwise alias the span).
// Returns the first multiple past the end.
template <typename Span>
inline uint32_t clear_chain(const Span& s, uint32_t j, uint32_t p) {
  const Span local = s;
  const uint32_t end = local.end, p2 = 2 * p, p3 = 3 * p, p4 = 4 * p;
  // end and j stay below 2^31 and p below 2^16: j + 3p does not wrap.
  for (; j + p3 < end; j += p4) {
    clear_at(local, j);
    clear_at(local, j + p);
    clear_at(local, j + p2);
    clear_at(local, j + p3);
  }
  for (; j < end; j += p) clear_at(local, j);
  return j;
}

// One chain of clears per prime of a group A row: cheaper per clear than
// any batching while each prime has many clears in the span.
template <typename Span>
inline void clear_chains(const Span& s, const uint32_t* block) {
  for (int i = 0; i < ROW_COLUMNS; ++i) {
    const uint32_t p = block[i] >> 16;
    clear_chain(s, first_hit(s.base, block[i] & 0xFFFFu, p, block[RECIP_WORDS_AT + i]), p);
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
// them all from one register. A pass takes HEAD_STEP_VECTORS vectors per
// step, so that each prime's phase is updated once for all of them. Prime
// p's pattern is p words from phase 0 (one period of its multiples) and then
// its first STEP_WORDS words again, so that a whole step can be read at any
// phase; the phase steps by STEP_WORDS mod p. p = 1 with no bits set is a
// slot that clears nothing.
constexpr int HEAD_PASS_PRIMES = 10;
constexpr uint32_t HEAD_PRIME_MAX = 256;
constexpr uint32_t HEAD_STEP_VECTORS = 4;

template <uint32_t LANES>
struct head_patterns {
  // Span words per step; the spans are whole numbers of steps.
  static constexpr uint32_t STEP_WORDS = LANES * HEAD_STEP_VECTORS;
  static_assert(SLICE_WORDS % STEP_WORDS == 0, "a slice is a whole number of steps");
  static constexpr uint32_t SLOT_WORDS = HEAD_PRIME_MAX + STEP_WORDS;
  alignas(64) uint32_t words[HEAD_PASS_PRIMES][SLOT_WORDS];
  uint32_t p[HEAD_PASS_PRIMES];
  uint32_t step[HEAD_PASS_PRIMES];  // STEP_WORDS mod p

  // Head primes from index `first` on (empty slots past the last).
  void set(const span& s, const uint32_t* info, int first) {
    for (int k = 0; k < HEAD_PASS_PRIMES; ++k) {
      const int at = first + k;
      uint32_t* w = words[k];
      if (at >= FIRST_ROW_PRIME) {
        p[k] = 1;
        step[k] = 0;
        std::memset(w, 0, sizeof(uint32_t) * STEP_WORDS);
        continue;
      }
      const uint32_t prime = info[at] >> 16;
      p[k] = prime;
      step[k] = STEP_WORDS % prime;
      make_pattern(w, first_hit_exact(s.base, info[at] & 0xFFFFu, prime), prime, prime);
      // Forward, word by word: w[t] past the period is already w[t - prime]
      // (a division per word cost a third as much as the passes themselves).
      for (uint32_t t = 0; t < STEP_WORDS; ++t) w[prime + t] = w[t];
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

// Chains cleared side by side in a byte span: one loop exit per group of
// neighbouring primes instead of one per prime (a mispredicted branch that
// cost as much as a third of the chains' clears). Each group clears first
// the multiples that every one of its chains has inside a byte span
// (floor(BYTE_SPAN_BITS / largest prime) of them), then, branch-free, the
// few that only some have, the others aiming at a scratch byte past the
// span. Both counts depend on the primes alone.
constexpr int CHAIN_GROUP = 4;

struct chain_group {
  uint32_t p[CHAIN_GROUP];
  uint32_t common;  // clears every chain of the group has in a byte span
  uint32_t tail;    // steps after those, where some chains may be past the end
};

// The group's chains over a byte span of BYTE_SPAN_BITS bytes followed by a
// scratch byte, from next[i] (< p[i]) on; next[i] becomes the first
// multiple past the end, counted from the end.
inline void clear_chain_group(uint8_t* bytes, const chain_group& group, uint32_t* next) {
  // A local copy: a byte store could alias the group, which the compiler
  // would then reload behind every clear.
  const chain_group g = group;
  uint32_t at[CHAIN_GROUP];
  for (int i = 0; i < CHAIN_GROUP; ++i) at[i] = next[i];
  for (uint32_t n = 0; n < g.common; ++n) {
    for (int i = 0; i < CHAIN_GROUP; ++i) {
      bytes[at[i]] = 0;
      at[i] += g.p[i];
    }
  }
  // Masks and a minimum, not conditions, which the compiler turned into
  // branches (mispredicted as often as not).
  for (uint32_t n = 0; n < g.tail; ++n) {
    for (int i = 0; i < CHAIN_GROUP; ++i) {
      const uint32_t inside = 0u - (at[i] < BYTE_SPAN_BITS ? 1u : 0u);
      bytes[at[i] < BYTE_SPAN_BITS ? at[i] : BYTE_SPAN_BITS] = 0;
      at[i] += g.p[i] & inside;
    }
  }
  for (int i = 0; i < CHAIN_GROUP; ++i) next[i] = at[i] - BYTE_SPAN_BITS;
}

// The chain rows' primes over a span of bits: their first multiples are
// found once, then each byte span takes every chain from where the last one
// left it, and is packed into the span's bits (which the head has set).
template <typename Path>
void sieve_chain_rows(const span& s, const uint32_t* first_row, int rows) {
  constexpr int kMaxPrimes = ROW_COLUMNS * CHAIN_ROWS_MAX;
  static_assert(ROW_COLUMNS % CHAIN_GROUP == 0, "rows hold whole groups");
  chain_group groups[kMaxPrimes / CHAIN_GROUP];
  uint32_t next[kMaxPrimes];
  const int count = ROW_COLUMNS * rows;
  for (int i = 0; i < count; ++i) {
    const uint32_t* block = first_row + SINGLE_ROW_WORDS * (i / ROW_COLUMNS);
    const int column = i % ROW_COLUMNS;
    const uint32_t p = block[column] >> 16;
    groups[i / CHAIN_GROUP].p[i % CHAIN_GROUP] = p;
    next[i] = first_hit(s.base, block[column] & 0xFFFFu, p, block[RECIP_WORDS_AT + column]);
  }
  for (int g = 0; g < count / CHAIN_GROUP; ++g) {
    uint32_t smallest = groups[g].p[0], largest = groups[g].p[0];
    for (uint32_t p : groups[g].p) {
      smallest = p < smallest ? p : smallest;
      largest = p > largest ? p : largest;
    }
    // A chain from below p has floor(BYTE_SPAN_BITS / p) or one more clears.
    groups[g].common = BYTE_SPAN_BITS / largest;
    groups[g].tail = BYTE_SPAN_BITS / smallest + 1 - groups[g].common;
  }
  // The byte span and the chain groups' scratch byte (a whole vector more,
  // which keeps the size a multiple of the alignment).
  alignas(64) uint8_t bytes[BYTE_SPAN_BITS + 64];
  for (uint32_t first = 0; first < s.end; first += BYTE_SPAN_BITS) {
    const byte_span b{bytes, s.base + first, BYTE_SPAN_BITS};
    // Packing leaves the bytes standing for the next byte span (the SIMD
    // paths while each vector is at hand, which spares them a pass).
    if (first == 0) std::memset(bytes, 0xFF, BYTE_SPAN_BITS);
    for (int g = 0; g < count / CHAIN_GROUP; ++g) clear_chain_group(bytes, groups[g], next + CHAIN_GROUP * g);
    Path::pack(b, s.words + first / 32);
  }
}

// The group A rows: the chain rows in byte spans, then the rest.
template <typename Path>
void sieve_single_rows(const span& s, const uint32_t* info, int& at, int rows) {
  int chain_rows = 0;
  while (chain_rows < min_int(rows, CHAIN_ROWS_MAX) &&
         (info[at + SINGLE_ROW_WORDS * chain_rows] >> 16) <= CHAIN_PRIME_MAX) {
    ++chain_rows;
  }
  if (chain_rows > 0) sieve_chain_rows<Path>(s, info + at, chain_rows);
  at += SINGLE_ROW_WORDS * chain_rows;
  for (int r = chain_rows; r < rows; ++r) {
    const uint32_t* block = info + at;
    const uint32_t smallest = block[0] >> 16;
    if (smallest <= CHAIN_PRIME_MAX) {
      clear_chains(s, block);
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
// only where it has AVX-512F and BW.
void sieve_span_avx2(const span& s, const uint32_t* info, int rows, rows_part part);
void sieve_span_avx512(const span& s, const uint32_t* info, int rows, rows_part part);
#endif

}  // namespace trifex::gpusieve::host_slice::detail

#endif  // TRIFEX_DEVICE_HOST
