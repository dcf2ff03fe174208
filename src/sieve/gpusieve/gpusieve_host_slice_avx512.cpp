// The host slice sieve with AVX-512F and BW (sixteen 32-bit lanes; BW packs
// the byte spans), built with target attributes and called only where the
// CPU has them:
// - head primes: fused passes of a few patterns each (head_patterns in
//   gpusieve_host_slice_span.h), a 16-word vector at a time;
// - the first rows (primes up to 4096): one chain of clears per prime over
//   byte spans, as in the other paths (gpusieve_host_slice_span.h), packed
//   64 bytes to two words at a time;
// - later rows: the first multiples of 16 primes per vector as in the AVX2 path;
//   then, per round, each lane inside the span becomes a byte clear
//   (byte_clear in gpusieve_host_slice_span.h: byte and keep mask in one
//   word, built in vector registers and packed to the front of a buffer by
//   one compress), which a scalar loop applies a batch at a time. Rows of
//   small primes run their rounds vector by vector, as many as the vector's
//   smallest prime has (the 16 neighbouring primes of a vector are close,
//   so few lanes idle);
//   rows of larger primes run the row's rounds, fixed by its smallest prime,
//   over all 16 vectors, so no loop exit depends on a prime there.
// The bits are those of every other path: the same set of clears.
#include "sieve/gpusieve/gpusieve_host_slice_span.h"

#if defined(TRIFEX_DEVICE_HOST) && defined(GPUSIEVE_X86_64_PATHS)

// gcc 12 warns inside its own AVX-512 intrinsics (their placeholder
// "undefined" operands) wherever they inline under a target attribute.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "sieve/gpusieve/gpusieve_layout.h"

#define GPUSIEVE_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace trifex::gpusieve::host_slice::detail {
namespace {

constexpr int LANES = 16;
constexpr int VECTORS = ROW_COLUMNS / LANES;

GPUSIEVE_AVX512 inline __m512i load(const uint32_t* at) { return _mm512_loadu_si512(at); }

struct head_pass {
  template <bool FIRST_PASS>
  GPUSIEVE_AVX512 static void run(uint32_t* span_words, uint32_t count, const head_patterns<LANES>& h) {
    using patterns = head_patterns<LANES>;
    const uint32_t* at = h.words[0];
    uint32_t phase[HEAD_PASS_PRIMES] = {};
    const __m512i ones = _mm512_set1_epi32(-1);
    for (uint32_t w = 0; w < count; w += patterns::STEP_WORDS) {
      __m512i v[HEAD_STEP_VECTORS];
      for (uint32_t u = 0; u < HEAD_STEP_VECTORS; ++u) v[u] = FIRST_PASS ? ones : load(span_words + w + LANES * u);
      for (int k = 0; k < HEAD_PASS_PRIMES; ++k) {
        const uint32_t* pattern = at + k * patterns::SLOT_WORDS + phase[k];
        for (uint32_t u = 0; u < HEAD_STEP_VECTORS; ++u) v[u] = _mm512_andnot_si512(load(pattern + LANES * u), v[u]);
        const uint32_t next = phase[k] + h.step[k];
        phase[k] = next >= h.p[k] ? next - h.p[k] : next;
      }
      for (uint32_t u = 0; u < HEAD_STEP_VECTORS; ++u) _mm512_storeu_si512(span_words + w + LANES * u, v[u]);
    }
  }
};

// Clears waiting to be applied (byte_clear entries, apply_byte_clears).
// The count lives in a register of the caller (kept apart from the buffer,
// which it could otherwise be taken to alias).
struct pending_clears {
  alignas(64) uint32_t entry[PENDING + LANES];

  void apply(const span& s, int count) const { apply_byte_clears(s, entry, count); }
};

// Sixteen byte_clear entries.
GPUSIEVE_AVX512 inline __m512i byte_clears16(__m512i hit) {
  const __m512i byte_at = _mm512_slli_epi32(_mm512_srli_epi32(hit, 3), 8);
  const __m512i bit = _mm512_sllv_epi32(_mm512_set1_epi32(1), _mm512_and_si512(hit, _mm512_set1_epi32(7)));
  // byte_at | (bit ^ 0xFF)
  return _mm512_ternarylogic_epi32(byte_at, bit, _mm512_set1_epi32(0xFF), 0xF6);
}

// Queues the lanes of hit below end; returns the new count.
GPUSIEVE_AVX512 inline int queue_inside(pending_clears& q, int count, __m512i hit, __m512i end) {
  const __mmask16 inside = _mm512_cmplt_epu32_mask(hit, end);
  _mm512_storeu_si512(q.entry + count, _mm512_maskz_compress_epi32(inside, byte_clears16(hit)));
  return count + __builtin_popcount(static_cast<unsigned>(inside));
}

// Sixteen first hits (first_hit lane by lane).
GPUSIEVE_AVX512 inline __m512i first_hits16(__m512i base, __m512i offset, __m512i p, __m512i recip) {
  const __m512i x = _mm512_sub_epi32(base, offset);
  // High halves of x * recip, even and odd lanes.
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(x, recip), 32);
  const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(x, 32), _mm512_srli_epi64(recip, 32));
  const __m512i q = _mm512_mask_blend_epi32(0xAAAA, even, odd);
  __m512i r = _mm512_sub_epi32(x, _mm512_mullo_epi32(q, p));
  const __m512i zero = _mm512_setzero_si512();
  r = _mm512_mask_add_epi32(r, _mm512_cmplt_epi32_mask(r, zero), r, p);
  r = _mm512_mask_sub_epi32(r, _mm512_cmpge_epi32_mask(r, p), r, p);
  const __m512i behind = _mm512_maskz_sub_epi32(_mm512_cmpneq_epi32_mask(r, zero), p, r);
  // offset >= base as signed words (both below 2^31).
  const __mmask16 ahead = _mm512_cmpgt_epi32_mask(base, offset);
  return _mm512_mask_blend_epi32(ahead, _mm512_sub_epi32(offset, base), behind);
}

// A row's 256 primes from their first hits on: see the file comment.
GPUSIEVE_AVX512 void clear_row(const span& s, __m512i* next, const __m512i* p, uint32_t smallest) {
  const __m512i end = _mm512_set1_epi32(static_cast<int>(s.end));
  pending_clears q;
  int count = 0;
  if (s.end / smallest >= VECTOR_ROUNDS_MIN) {
    for (int v = 0; v < VECTORS; ++v) {
      // A vector's rounds are fixed by its smallest prime, in lane 0 (the
      // columns ascend): a loop until no lane is inside mispredicted its
      // exit nearly every time.
      const uint32_t rounds = rounds_within(s.end, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(p[v]))));
      __m512i hit = next[v];
      for (uint32_t r = 0; r < rounds; ++r, hit = _mm512_add_epi32(hit, p[v])) {
        count = queue_inside(q, count, hit, end);
        if (count > PENDING - LANES) {
          q.apply(s, count);
          count = 0;
        }
      }
    }
  } else {
    const uint32_t rounds = s.end / smallest + 1;
    for (uint32_t round = 0; round < rounds; ++round) {
      for (int v = 0; v < VECTORS; ++v) {
        count = queue_inside(q, count, next[v], end);
        next[v] = _mm512_add_epi32(next[v], p[v]);
      }
      if (count > PENDING - ROW_COLUMNS) {
        q.apply(s, count);
        count = 0;
      }
    }
  }
  q.apply(s, count);
}

struct avx512_path {
  static void sieve_head(const span& s, const uint32_t* info) { sieve_head_fused<head_pass, LANES>(s, info); }

  // A group A row: prime in the upper half of word i, offset below.
  GPUSIEVE_AVX512 static void single_row(const span& s, const uint32_t* block, uint32_t) {
    const __m512i base = _mm512_set1_epi32(static_cast<int>(s.base));
    const __m512i low_half = _mm512_set1_epi32(0xFFFF);
    __m512i next[VECTORS], p[VECTORS];
    for (int v = 0; v < VECTORS; ++v) {
      const __m512i w = load(block + LANES * v);
      p[v] = _mm512_srli_epi32(w, 16);
      next[v] = first_hits16(base, _mm512_and_si512(w, low_half), p[v], load(block + RECIP_WORDS_AT + LANES * v));
    }
    clear_row(s, next, p, block[0] >> 16);
  }


  // Bit j of the span from byte j: 64 bytes to two words by their top bits,
  // and the bytes standing again.
  GPUSIEVE_AVX512 static void pack(const byte_span& b, uint32_t* words) {
    const __m512i standing = _mm512_set1_epi32(-1);
    for (uint32_t w = 0; w < b.end / 64; ++w) {
      const uint64_t bits = _mm512_movepi8_mask(_mm512_load_si512(b.bytes + 64 * w));
      _mm512_store_si512(b.bytes + 64 * w, standing);
      words[2 * w] &= static_cast<uint32_t>(bits);
      words[2 * w + 1] &= static_cast<uint32_t>(bits >> 32);
    }
  }

  // Group B or a base row; the row becomes the reference of the packed rows
  // after it.
  GPUSIEVE_AVX512 static void base_row(const span& s, const uint32_t* block, uint32_t* ref_p, uint32_t* ref_recip) {
    const __m512i base = _mm512_set1_epi32(static_cast<int>(s.base));
    __m512i next[VECTORS], p[VECTORS];
    for (int v = 0; v < VECTORS; ++v) {
      p[v] = load(block + PRIME_WORDS_AT + LANES * v);
      const __m512i recip = load(block + RECIP_WORDS_AT + LANES * v);
      _mm512_storeu_si512(ref_p + LANES * v, p[v]);
      _mm512_storeu_si512(ref_recip + LANES * v, recip);
      next[v] = first_hits16(base, load(block + LANES * v), p[v], recip);
    }
    clear_row(s, next, p, ref_p[0]);
  }

  // A packed row against its reference row, which it replaces when it ends
  // a triple or quadruple.
  GPUSIEVE_AVX512 static void packed_row(const span& s, const uint32_t* block, int shift, bool new_reference,
                                         uint32_t* ref_p, uint32_t* ref_recip) {
    const __m512i base = _mm512_set1_epi32(static_cast<int>(s.base));
    const __m512i offset_mask = _mm512_set1_epi32(static_cast<int>((1u << shift) - 1));
    const __m512i half_step_mask = _mm512_set1_epi32(static_cast<int>(HALF_STEP_MAX));
    const __m128i field_shift = _mm_cvtsi32_si128(shift);
    const __m128i recip_shift = _mm_cvtsi32_si128(shift + HALF_STEP_BITS);
    __m512i next[VECTORS], p[VECTORS];
    for (int v = 0; v < VECTORS; ++v) {
      const __m512i w = load(block + LANES * v);
      const __m512i d = _mm512_and_si512(_mm512_srl_epi32(w, field_shift), half_step_mask);
      const __m512i e = _mm512_srl_epi32(w, recip_shift);
      p[v] = _mm512_add_epi32(load(ref_p + LANES * v), _mm512_add_epi32(d, d));
      const __m512i recip = _mm512_sub_epi32(load(ref_recip + LANES * v), e);
      if (new_reference) {
        _mm512_storeu_si512(ref_p + LANES * v, p[v]);
        _mm512_storeu_si512(ref_recip + LANES * v, recip);
      }
      next[v] = first_hits16(base, _mm512_and_si512(w, offset_mask), p[v], recip);
    }
    clear_row(s, next, p, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(p[0]))));
  }
};

}  // namespace

void sieve_span_avx512(const span& s, const uint32_t* info, int rows, rows_part part) {
  sieve_span<avx512_path>(s, info, rows, part);
}

}  // namespace trifex::gpusieve::host_slice::detail

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // TRIFEX_DEVICE_HOST && GPUSIEVE_X86_64_PATHS
