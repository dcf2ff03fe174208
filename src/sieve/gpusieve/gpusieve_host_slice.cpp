// The host device's slice sieve, over a host block of up to SLICES_PER_BLOCK
// slices (in spans of SPAN_SLICES for all but the large primes): the portable
// path, and the choice among it and the AVX2 and AVX-512 paths
// (gpusieve_host_slice_avx2.cpp, gpusieve_host_slice_avx512.cpp). Primes by
// size:
// - head primes (below 256): a pattern of p words per prime, which repeats
//   through the span, ANDed in a word at a time (with AVX2 eight words, in
//   fused passes of a few primes: head_patterns in gpusieve_host_slice_span.h);
// - rows whose primes start below 4096 (the first two rows): one chain of
//   clears per prime, a byte per bit in byte spans (gpusieve_host_slice_span.h);
// - every later row in rounds: the first multiples of all its primes are
//   computed branch-free (eight at a time with AVX2), then each round clears
//   the multiples that fall inside the span and steps every prime on; the
//   row's smallest prime fixes the number of rounds, so no loop exit depends
//   on a prime. Primes above the span's length take a single round.
#if defined(TRIFEX_DEVICE_HOST)

#include "sieve/gpusieve/gpusieve_host_slice.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "sieve/gpusieve/gpusieve_layout.h"
#include "sieve/gpusieve/gpusieve_host_slice_span.h"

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
  static void pack(const detail::byte_span& b, uint32_t* words) { detail::pack_bytes_portable(b, words); }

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
      detail::clear_listed(s, inside, count);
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

}  // namespace

sieve_features this_cpu_sieve_features() {
  sieve_features cpu;
#if defined(GPUSIEVE_X86_64_PATHS)
  __builtin_cpu_init();
  cpu.avx2 = __builtin_cpu_supports("avx2") != 0;
  cpu.avx512 = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
#else
  cpu.x86_64_paths_built = false;
#endif
  return cpu;
}

namespace {

setting_outcome sieve_path_outcome(sieve_path path, const sieve_features& cpu) {
  switch (path) {
    case sieve_path::avx512:
      if (!cpu.x86_64_paths_built) return setting_outcome::build_lacks;
      return cpu.avx512 ? setting_outcome::followed : setting_outcome::cpu_lacks;
    case sieve_path::avx2:
      if (!cpu.x86_64_paths_built) return setting_outcome::build_lacks;
      return cpu.avx2 ? setting_outcome::followed : setting_outcome::cpu_lacks;
    case sieve_path::scalar:
      break;
  }
  return setting_outcome::followed;
}

}  // namespace

bool sieve_path_runs(sieve_path path, const sieve_features& cpu) {
  return sieve_path_outcome(path, cpu) == setting_outcome::followed;
}

static_assert(static_cast<int>(sieve_path::scalar) == 0 && static_cast<int>(sieve_path::avx2) == 1 &&
                  static_cast<int>(sieve_path::avx512) == 2,
              "the setting's order of paths");

sieve_path_choice choose_sieve_path(const char* setting, const sieve_features& cpu) {
  sieve_path widest = sieve_path::scalar;
  for (sieve_path path : {sieve_path::avx2, sieve_path::avx512}) {
    if (sieve_path_runs(path, cpu)) widest = path;
  }
  return follow_setting(setting, widest, [&](sieve_path path) { return sieve_path_outcome(path, cpu); });
}

const sieve_path_choice& running_sieve_path_choice() {
  static const sieve_path_choice choice = choose_sieve_path(simd_setting(), this_cpu_sieve_features());
  return choice;
}

sieve_path running_sieve_path() { return running_sieve_path_choice().path; }

const char* sieve_path_name(sieve_path path) { return simd_setting_word(path); }

namespace {

void sieve_part(const span& s, const uint32_t* pinfo, int rows, detail::rows_part part, sieve_path path) {
#if defined(GPUSIEVE_X86_64_PATHS)
  if (path == sieve_path::avx512) {
    detail::sieve_span_avx512(s, pinfo, rows, part);
    return;
  }
  if (path == sieve_path::avx2) {
    detail::sieve_span_avx2(s, pinfo, rows, part);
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

void sieve_slices(uint32_t* words, const uint32_t* pinfo, int rows, uint32_t base, int slices, sieve_path path) {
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
