// Eight 64-bit lanes and the few operations the IFMA arithmetic
// (montgomery_ifma.h) needs, in two implementations of the same contract:
// ifma_lanes, the AVX-512 instructions themselves, and model_lanes, plain C++
// that computes what each instruction computes, lane by lane. The arithmetic
// is a template over the lane type, so the oracle tests run it through the
// model on any CPU and through the instructions where the CPU has them.
//
// The instructions: madd52lo(acc, a, b) = acc + lo52(a' b') and
// madd52hi(acc, a, b) = acc + hi52(a' b') (mod 2^64 per lane), where a', b'
// are the low 52 bits of a and b and lo52/hi52 the low and high 52 bits of
// the 104-bit product. Masks hold one bit per lane, lane i in bit i.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kernels/host_native/montgomery_scalar.h"
#include "kernels/host_native/paths.h"

namespace trifex::host_native {

constexpr int kIfmaLanes = 8;
constexpr int kIfmaLimbBits = 52;
constexpr u64 kIfmaLimbMask = (u64{1} << kIfmaLimbBits) - 1;

// The model's operations are real calls: inlined, the arithmetic's unrolled
// groups of eight vectors of eight lanes grow into functions that take gcc
// many minutes to compile (worse under the sanitizers), and the tests need
// the model's verdicts, not its speed.
#define TRIFEX_MODEL_OP __attribute__((noinline))

struct model_lanes {
  struct vec {
    u64 lane[kIfmaLanes];
  };
  using mask = unsigned;

  template <class F>
  static TRIFEX_NATIVE_INLINE vec each(F&& f) {
    vec r;
    for (int i = 0; i < kIfmaLanes; ++i) r.lane[i] = f(i);
    return r;
  }
  template <class F>
  static TRIFEX_NATIVE_INLINE mask each_bit(F&& f) {
    mask k = 0;
    for (int i = 0; i < kIfmaLanes; ++i) k |= static_cast<mask>(f(i) ? 1 : 0) << i;
    return k;
  }
  static TRIFEX_NATIVE_INLINE u128 product52(u64 a, u64 b) {
    return static_cast<u128>(a & kIfmaLimbMask) * (b & kIfmaLimbMask);
  }

  static TRIFEX_MODEL_OP vec set1(u64 x) {
    return each([&](int) { return x; });
  }
  static TRIFEX_MODEL_OP vec load(const u64* p) {
    return each([&](int i) { return p[i]; });
  }
  static TRIFEX_MODEL_OP void store(u64* p, const vec& a) {
    for (int i = 0; i < kIfmaLanes; ++i) p[i] = a.lane[i];
  }
  static TRIFEX_MODEL_OP vec add(const vec& a, const vec& b) {
    return each([&](int i) { return a.lane[i] + b.lane[i]; });
  }
  static TRIFEX_MODEL_OP vec sub(const vec& a, const vec& b) {
    return each([&](int i) { return a.lane[i] - b.lane[i]; });
  }
  static TRIFEX_MODEL_OP vec and_(const vec& a, const vec& b) {
    return each([&](int i) { return a.lane[i] & b.lane[i]; });
  }
  static TRIFEX_MODEL_OP vec xor_(const vec& a, const vec& b) {
    return each([&](int i) { return a.lane[i] ^ b.lane[i]; });
  }
  template <int K>
  static TRIFEX_MODEL_OP vec srli(const vec& a) {
    return each([&](int i) { return a.lane[i] >> K; });
  }
  static TRIFEX_MODEL_OP vec madd52lo(const vec& acc, const vec& a, const vec& b) {
    return each([&](int i) { return acc.lane[i] + (static_cast<u64>(product52(a.lane[i], b.lane[i])) & kIfmaLimbMask); });
  }
  static TRIFEX_MODEL_OP vec madd52hi(const vec& acc, const vec& a, const vec& b) {
    return each([&](int i) { return acc.lane[i] + static_cast<u64>(product52(a.lane[i], b.lane[i]) >> kIfmaLimbBits); });
  }
  // Lanes where a & b != 0.
  static TRIFEX_MODEL_OP mask test(const vec& a, const vec& b) {
    return each_bit([&](int i) { return (a.lane[i] & b.lane[i]) != 0; });
  }
  static TRIFEX_MODEL_OP mask cmpeq(const vec& a, const vec& b) {
    return each_bit([&](int i) { return a.lane[i] == b.lane[i]; });
  }
  // a + b in the lanes of k, src in the others.
  static TRIFEX_MODEL_OP vec mask_add(const vec& src, mask k, const vec& a, const vec& b) {
    return each([&](int i) { return (k >> i) & 1 ? a.lane[i] + b.lane[i] : src.lane[i]; });
  }
  // Lane i of lo and hi: the low and high words of q[i].
  static TRIFEX_MODEL_OP void load_words(const u128* q, vec& lo, vec& hi) {
    lo = each([&](int i) { return static_cast<u64>(q[i]); });
    hi = each([&](int i) { return static_cast<u64>(q[i] >> 64); });
  }
  // Lane i: p[i] zero-extended.
  static TRIFEX_MODEL_OP vec load_u32(const uint32_t* p) {
    return each([&](int i) { return u64{p[i]}; });
  }
  template <int K>
  static TRIFEX_MODEL_OP vec slli(const vec& a) {
    return each([&](int i) { return a.lane[i] << K; });
  }
  static TRIFEX_MODEL_OP vec or_(const vec& a, const vec& b) {
    return each([&](int i) { return a.lane[i] | b.lane[i]; });
  }
  // out[i] = 1 in the lanes of k, 0 in the others.
  static TRIFEX_MODEL_OP void store_bytes(uint8_t* out, mask k) {
    for (int i = 0; i < kIfmaLanes; ++i) out[i] = (k >> i) & 1;
  }
  // b in the lanes of k, a in the others.
  static TRIFEX_MODEL_OP vec blend(mask k, const vec& a, const vec& b) {
    return each([&](int i) { return (k >> i) & 1 ? b.lane[i] : a.lane[i]; });
  }
  static TRIFEX_NATIVE_INLINE unsigned bits(mask k) { return k & 0xFF; }
};

#if defined(TRIFEX_HOST_IFMA)

// Only code that runs after the CPU check may call these. They are inline
// but not always_inline: the arithmetic templates that call them carry no
// target attribute, and the entry points that instantiate them with this
// type (target attribute and flatten) inline everything into themselves.
#define TRIFEX_IFMA_TARGET "avx512f,avx512ifma,avx512vl,avx512dq,avx512bw,bmi2"
#define TRIFEX_IFMA_FN __attribute__((target(TRIFEX_IFMA_TARGET)))
#define TRIFEX_IFMA_ENTRY __attribute__((target(TRIFEX_IFMA_TARGET), flatten, noinline))

struct ifma_lanes {
  using vec = __m512i;
  using mask = __mmask8;

  static TRIFEX_IFMA_FN vec set1(u64 x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
  static TRIFEX_IFMA_FN vec load(const u64* p) { return _mm512_loadu_si512(p); }
  static TRIFEX_IFMA_FN void store(u64* p, const vec& a) { _mm512_storeu_si512(p, a); }
  static TRIFEX_IFMA_FN vec add(const vec& a, const vec& b) { return _mm512_add_epi64(a, b); }
  static TRIFEX_IFMA_FN vec sub(const vec& a, const vec& b) { return _mm512_sub_epi64(a, b); }
  static TRIFEX_IFMA_FN vec and_(const vec& a, const vec& b) { return _mm512_and_si512(a, b); }
  static TRIFEX_IFMA_FN vec xor_(const vec& a, const vec& b) { return _mm512_xor_si512(a, b); }
  // A shift of the vector type itself: gcc 12 warns of an uninitialised
  // operand inside _mm512_srli_epi64 once it is inlined this deep.
  template <int K>
  static TRIFEX_IFMA_FN vec srli(const vec& a) {
    using lanes_u64 = unsigned long long __attribute__((vector_size(64)));
    return reinterpret_cast<vec>(reinterpret_cast<lanes_u64>(a) >> K);
  }
  static TRIFEX_IFMA_FN vec madd52lo(const vec& acc, const vec& a, const vec& b) {
    return _mm512_madd52lo_epu64(acc, a, b);
  }
  static TRIFEX_IFMA_FN vec madd52hi(const vec& acc, const vec& a, const vec& b) {
    return _mm512_madd52hi_epu64(acc, a, b);
  }
  static TRIFEX_IFMA_FN mask test(const vec& a, const vec& b) { return _mm512_test_epi64_mask(a, b); }
  static TRIFEX_IFMA_FN mask cmpeq(const vec& a, const vec& b) { return _mm512_cmpeq_epi64_mask(a, b); }
  static TRIFEX_IFMA_FN vec mask_add(const vec& src, mask k, const vec& a, const vec& b) {
    return _mm512_mask_add_epi64(src, k, a, b);
  }
  static TRIFEX_IFMA_FN void load_words(const u128* q, vec& lo, vec& hi) {
    const vec a = _mm512_loadu_si512(q);
    const vec b = _mm512_loadu_si512(q + 4);
    lo = _mm512_permutex2var_epi64(a, _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), b);
    hi = _mm512_permutex2var_epi64(a, _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1), b);
  }
  // The zero-masked form: gcc 12 warns of the plain one's undefined source
  // once it is inlined this deep.
  static TRIFEX_IFMA_FN vec load_u32(const uint32_t* p) {
    return _mm512_maskz_cvtepu32_epi64(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  template <int K>
  static TRIFEX_IFMA_FN vec slli(const vec& a) {
    using lanes_u64 = unsigned long long __attribute__((vector_size(64)));
    return reinterpret_cast<vec>(reinterpret_cast<lanes_u64>(a) << K);
  }
  static TRIFEX_IFMA_FN vec or_(const vec& a, const vec& b) { return _mm512_or_si512(a, b); }
  static TRIFEX_IFMA_FN void store_bytes(uint8_t* out, mask k) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_maskz_set1_epi8(k, 1));
  }
  static TRIFEX_IFMA_FN vec blend(mask k, const vec& a, const vec& b) { return _mm512_mask_blend_epi64(k, a, b); }
  static TRIFEX_IFMA_FN unsigned bits(mask k) { return k; }
};

#endif

}  // namespace trifex::host_native
