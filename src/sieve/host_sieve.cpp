#include "sieve/host_sieve.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kernels/params.h"
#include "sieve/gpusieve/gpusieve_tables.h"
#include "sieve/host_sieve_view.h"

namespace trifex {
namespace {

constexpr int PRIME_TABLE_SIZE = SIEVE_PRIMES_MAX + SIEVE_PRIMES_EXTRA;
static_assert(PRIME_TABLE_SIZE == HOST_SIEVE_PRIME_TABLE_SIZE, "prime table size");

// The four primes after those dividing NUM_CLASSES are folded into the pattern.
constexpr int PATTERN_FIRST = SIEVE_FIRST_CLASS_PRIME_INDEX;
constexpr int PATTERN_PRIMES = 4;

constexpr int SEGMENT_WORDS = (SIEVE_SIZE - 1) / 32 + 1;
constexpr int SEGMENT_BYTES = (SIEVE_SIZE + 7) / 8;
constexpr int LAST_WORD = SEGMENT_WORDS - 1;
// Highest bit position of the last word that still lies inside the segment.
constexpr int LAST_WORD_TOP_BIT = (SIEVE_SIZE - 1) % 32;
// Bits below this lie in words that are wholly inside the segment.
constexpr int FULL_WORDS_END_BIT = 32 * (SIEVE_SIZE / 32);

static_assert(SIEVE_SIZE > 0, "a segment needs bits");
static_assert(SIEVE_SIZE <= SIEVE_SIZE_LIMIT * 8192, "a segment must fit the size limit");
static_assert(SIEVE_SPLIT <= SIEVE_PRIMES_MIN, "the word-stride stage needs SIEVE_SPLIT primes");
static_assert(SIEVE_WORD_STRIDE_FIRST >= PATTERN_FIRST && SIEVE_WORD_STRIDE_FIRST <= SIEVE_SPLIT,
              "word-stride primes follow the class primes");
static_assert(PATTERN_FIRST + PATTERN_PRIMES <= SIEVE_SPLIT, "pattern primes are small primes");

// Entries 0..7: positions of the set bits of the byte, ascending, zero-padded;
// entry 8: their count.
constexpr int BYTE_COUNT_ENTRY = 8;

struct host_sieve_state {
  std::array<int32_t, PRIME_TABLE_SIZE> prime_table{};
  bool prime_table_ready = false;

  std::array<int32_t, SIEVE_PRIMES_MAX> sieve_prime_list{};
  std::array<int32_t, SIEVE_PRIMES_MAX> k_init{};
  int prepared_limit = 0;     // 0: no class prepared yet
  int first_large_prime = 0;  // list index of the first prime >= SIEVE_SIZE

  std::unique_ptr<uint32_t[]> segment_bits;
  std::unique_ptr<uint32_t[]> pattern_bits;
  int32_t resume_bit = SIEVE_SIZE;

  std::array<uint32_t, 32> bit_mask{};
  std::array<uint32_t, 32> bit_clear_mask{};
  int32_t byte_bit_positions[256][9] = {};
};

// The host sieve exists once per process.
host_sieve_state state;

// The first PRIME_TABLE_SIZE odd primes, from the device sieve's sieve of
// Eratosthenes (trial division took most of the start-up time).
void fill_prime_table(std::array<int32_t, PRIME_TABLE_SIZE>& table) {
  std::vector<uint32_t> primes(PRIME_TABLE_SIZE + 1);
  tiny_soe(PRIME_TABLE_SIZE + 1, primes.data());
  for (int i = 0; i < PRIME_TABLE_SIZE; ++i) table[i] = static_cast<int32_t>(primes[i + 1]);  // 2 left out
}

void fill_byte_table(int32_t table[256][9]) {
  for (int v = 0; v < 256; ++v) {
    int count = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (v & (1 << bit)) table[v][count++] = bit;
    }
    for (int j = count; j < 8; ++j) table[v][j] = 0;
    table[v][BYTE_COUNT_ENTRY] = count;
  }
}

[[noreturn]] void fail_allocation() {
  std::printf("ERROR: can't allocate the host sieve buffers\n");
  std::exit(1);
}

void report_k_init_failure(int index, uint64_t k_start, uint32_t exponent, uint64_t ii, uint64_t jj,
                           int k, int p, long long check) {
  std::printf("calculation of k_init[%d] failed!\n", index);
  std::printf("  k_start= %llu\n", static_cast<unsigned long long>(k_start));
  std::printf("  exp= %u\n", exponent);
  std::printf("  ii= %d\n", static_cast<int>(ii));
  std::printf("  jj= %d\n", static_cast<int>(jj));
  std::printf("  k= %d\n", k);
  std::printf("  p= %d\n", p);
  std::printf("  check= %lld\n", check);
}

// The primes the class is sieved with: the table's primes in order, without the
// exponent itself and without primes that are themselves factor candidates
// (p = 1 mod 2*exponent and p = +-1 mod 8), which must not remove q = p.
void build_sieve_prime_list(uint32_t exponent, int sieve_limit) {
  const uint64_t two_exponent = 2 * static_cast<uint64_t>(exponent);
  int count = 0;
  for (int t = 0; count < sieve_limit; ++t) {
    if (t == PRIME_TABLE_SIZE) {
      std::printf("ERROR: SIEVE_PRIMES_EXTRA is too small, contact the author!\n");
      std::exit(1);
    }
    const int32_t p = state.prime_table[t];
    const uint64_t up = static_cast<uint64_t>(p);
    if (up == exponent) continue;
    if (two_exponent != 0 && up % two_exponent == 1 && (p % 8 == 1 || p % 8 == 7)) continue;
    state.sieve_prime_list[count++] = p;
  }
}

// k_init[i]: the smallest b >= 0 for which sieve prime i divides
// 2*exponent*(k_start + b*NUM_CLASSES) + 1.
void compute_k_init(uint32_t exponent, uint64_t k_start, int sieve_limit) {
  for (int i = PATTERN_FIRST; i < sieve_limit; ++i) {
    const int p = state.sieve_prime_list[i];
    const uint64_t up = static_cast<uint64_t>(p);
    const uint64_t exp_mod = exponent % up;
    const uint64_t ii = (exp_mod * (k_start % up) * 2) % up;
    const uint64_t jj = (exp_mod * (NUM_CLASSES % up) * 2) % up;
    const int k = mod_div(static_cast<int>(jj), p, static_cast<int>(up - 1 - ii));
    state.k_init[i] = k;

    // Independent check that q is 0 mod p at bit k. The k of that bit is
    // reduced term by term so that a k_start near 2^64 cannot wrap.
    const int64_t k_red = ((static_cast<int64_t>(k) % p) + p) % p;
    const uint64_t k_at_bit = (k_start % up + static_cast<uint64_t>(k_red) * (NUM_CLASSES % up)) % up;
    const uint64_t check = (exponent * k_at_bit * 2) % up;
    if (k < 0 || k >= p || check != up - 1) {
      report_k_init_failure(i, k_start, exponent, ii, jj, k, p, static_cast<long long>(check));
    }
  }
}

// The pattern primes have the same offsets at the start of every segment
// because SIEVE_SIZE is a multiple of each of them.
void build_pattern() {
  uint32_t* pattern = state.pattern_bits.get();
  std::fill(pattern, pattern + SEGMENT_WORDS, ~0u);
  if (LAST_WORD_TOP_BIT != 31) pattern[LAST_WORD] &= (2u << LAST_WORD_TOP_BIT) - 1;
  for (int i = PATTERN_FIRST; i < PATTERN_FIRST + PATTERN_PRIMES; ++i) {
    const int p = state.sieve_prime_list[i];
    for (int b = state.k_init[i]; b < SIEVE_SIZE; b += p) pattern[b >> 5] &= state.bit_clear_mask[b & 31];
  }
}

// Small primes: the multiples d + m*p form 32 chains d + j*p + m*32p, each of
// which sits at one bit position of every p-th word, so one mask per chain
// and a stride of p words clear it. The stage begins with the last pattern
// prime; its bits are already clear and its offset comes out unchanged.
void sieve_word_stride(uint32_t* seg) {
  const uint32_t* clear = state.bit_clear_mask.data();
  for (int i = SIEVE_WORD_STRIDE_FIRST; i < SIEVE_SPLIT; ++i) {
    const int p = state.sieve_prime_list[i];
    const int d = state.k_init[i];
    for (int j = 0; j < 32; ++j) {
      const int start = d + j * p;
      const int position = start & 31;
      const uint32_t mask = clear[position];
      // The last word holds valid bits only up to LAST_WORD_TOP_BIT.
      const int end_word = position <= LAST_WORD_TOP_BIT ? SEGMENT_WORDS : LAST_WORD;
      for (int w = start >> 5; w < end_word; w += p) seg[w] &= mask;
    }
    state.k_init[i] = (d + p - SIEVE_SIZE % p) % p;
  }
}

void sieve_bit_by_bit(uint32_t* seg, int sieve_limit) {
  const uint32_t* clear = state.bit_clear_mask.data();
  const int32_t* primes = state.sieve_prime_list.data();
  int32_t* k_init = state.k_init.data();
  const int large_first = std::max(SIEVE_SPLIT, std::min(state.first_large_prime, sieve_limit));
  for (int i = SIEVE_SPLIT; i < large_first; ++i) {
    const int p = primes[i];
    int b = k_init[i];
    for (; b < SIEVE_SIZE; b += p) seg[b >> 5] &= clear[b & 31];
    k_init[i] = b - SIEVE_SIZE;
  }
  // Primes of at least SIEVE_SIZE hit a segment once or not at all, in no
  // predictable order; a miss clears a bit of a scratch word instead of
  // branching.
  uint32_t scratch = 0;
  for (int i = large_first; i < sieve_limit; ++i) {
    const int p = primes[i];
    const int b = k_init[i];
    const bool hit = b < SIEVE_SIZE;
    uint32_t* word = hit ? &seg[b >> 5] : &scratch;
    *word &= clear[b & 31];
    k_init[i] = b - SIEVE_SIZE + (hit ? p : 0);
  }
}

void sieve_new_segment(int sieve_limit) {
  uint32_t* seg = state.segment_bits.get();
  std::memcpy(seg, state.pattern_bits.get(), SEGMENT_BYTES);
  sieve_word_stride(seg);
  sieve_bit_by_bit(seg, sieve_limit);
}

// Emits the set bits of the current segment from bit b on, as b + shift.
// Returns true when the buffer became full; resume_bit then names the next bit.
bool emit_segment(int b, uint32_t shift, uint32_t* ktab, int ktab_size, int& count_io) {
  const uint32_t* seg = state.segment_bits.get();
  const uint32_t* mask = state.bit_mask.data();
  int count = count_io;

  // Bit by bit up to a word boundary (a segment resumed mid-word).
  for (; (b & 31) != 0 && b < SIEVE_SIZE; ++b) {
    if (seg[b >> 5] & mask[b & 31]) {
      ktab[count++] = static_cast<uint32_t>(b) + shift;
      if (count == ktab_size) {
        state.resume_bit = b + 1;
        return true;
      }
    }
  }

  // Word by word through the byte table. A word adds at most 32 entries, so
  // the guard keeps every write, including the scratch ones past the new
  // count, inside the buffer.
  const int word_guard = ktab_size - 33;
  for (; b < FULL_WORDS_END_BIT && count < word_guard; b += 32) {
    uint32_t word = seg[b >> 5];
    uint32_t base = static_cast<uint32_t>(b) + shift;
    for (int byte = 0; byte < 4; ++byte, word >>= 8, base += 8) {
      const int32_t* e = state.byte_bit_positions[word & 0xFF];
      uint32_t* out = ktab + count;
      out[0] = base + static_cast<uint32_t>(e[0]);
      out[1] = base + static_cast<uint32_t>(e[1]);
      out[2] = base + static_cast<uint32_t>(e[2]);
      out[3] = base + static_cast<uint32_t>(e[3]);
      if (e[BYTE_COUNT_ENTRY] > 4) {
        out[4] = base + static_cast<uint32_t>(e[4]);
        out[5] = base + static_cast<uint32_t>(e[5]);
        out[6] = base + static_cast<uint32_t>(e[6]);
        out[7] = base + static_cast<uint32_t>(e[7]);
      }
      count += e[BYTE_COUNT_ENTRY];
    }
  }

  // Bit by bit for the rest: the end of a nearly full buffer, the last word.
  for (; b < SIEVE_SIZE; ++b) {
    if (seg[b >> 5] & mask[b & 31]) {
      ktab[count++] = static_cast<uint32_t>(b) + shift;
      if (count == ktab_size) {
        state.resume_bit = b + 1;
        return true;
      }
    }
  }
  count_io = count;
  return false;
}

}  // namespace

void host_sieve_setup() {
  for (int i = 0; i < 32; ++i) {
    state.bit_mask[i] = 1u << i;
    state.bit_clear_mask[i] = ~state.bit_mask[i];
  }

  state.segment_bits.reset(new (std::nothrow) uint32_t[SEGMENT_WORDS]());
  state.pattern_bits.reset(new (std::nothrow) uint32_t[SEGMENT_WORDS]());
  if (!state.segment_bits || !state.pattern_bits) fail_allocation();

  if (!state.prime_table_ready) {
    fill_prime_table(state.prime_table);
    state.prime_table_ready = true;
  }
  fill_byte_table(state.byte_bit_positions);

  state.prepared_limit = 0;
  state.resume_bit = SIEVE_SIZE;
}

void host_sieve_release() {
  state.segment_bits.reset();
  state.pattern_bits.reset();
  state.prepared_limit = 0;
}

void host_sieve_prepare_class(uint32_t exponent, uint64_t k_start, int sieve_limit) {
  assert(state.segment_bits && "host_sieve_setup must come first");
  // Callers keep 250..200000; anything else would overrun the lists or starve
  // the word-stride stage.
  sieve_limit = std::clamp(sieve_limit, SIEVE_SPLIT, SIEVE_PRIMES_MAX);

  build_sieve_prime_list(exponent, sieve_limit);
  state.first_large_prime = static_cast<int>(
      std::lower_bound(state.sieve_prime_list.begin(), state.sieve_prime_list.begin() + sieve_limit, SIEVE_SIZE) -
      state.sieve_prime_list.begin());
  compute_k_init(exponent, k_start, sieve_limit);
  build_pattern();
  state.prepared_limit = sieve_limit;
  state.resume_bit = SIEVE_SIZE;
}

void host_sieve_fill_ktab(int ktab_size, uint32_t* ktab, int sieve_limit) {
  assert(state.segment_bits && state.prepared_limit > 0 && "no class prepared");
  (void)sieve_limit;
  // Only the primes the class was prepared with have valid offsets, so the
  // prepared count is used even if a caller passes another one.
  const int limit = state.prepared_limit;
  if (ktab_size <= 0) return;

  int count = 0;
  uint32_t shift = 0;
  int b = SIEVE_SIZE;
  if (state.resume_bit < SIEVE_SIZE) {
    b = state.resume_bit;
    shift = 0u - static_cast<uint32_t>(b);  // offsets count from the resume bit
  }
  for (;;) {
    if (b >= SIEVE_SIZE) {
      sieve_new_segment(limit);
      b = 0;
    }
    if (emit_segment(b, shift, ktab, ktab_size, count)) return;
    shift += SIEVE_SIZE;
    b = SIEVE_SIZE;
  }
}

int32_t host_sieve_table_prime(int index) { return state.prime_table[index]; }

int host_sieve_prime_count() { return state.prepared_limit; }

int32_t host_sieve_list_prime(int index) { return state.sieve_prime_list[index]; }

int32_t host_sieve_k_init(int index) { return state.k_init[index]; }

int host_sieve_resume_bit() { return state.resume_bit; }

}  // namespace trifex
