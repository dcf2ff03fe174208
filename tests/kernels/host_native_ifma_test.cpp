// The IFMA arithmetic against GMP: the lane model against the definition of
// each instruction (and the instructions against the model where the CPU has
// them), every step of each form with extreme and random operands and its
// output bound, then whole batches through the model-driven algorithm and the
// avx512 path against mpz_powm. Suites named HostNativeIfma*, so that the
// build variants that only repeat them can leave them out (.ci/run).
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernels/host_native/ifma_batch.h"
#include "kernels/host_native/ifma_lanes.h"
#include "kernels/host_native/montgomery_ifma.h"
#include "kernels/host_native/paths.h"
#include "support/barrett_test_support.h"
#include "support/host_native_oracle.h"
#include "support/oracle.h"
#include "support/u128_oracle.h"

namespace trifex::host_native {
namespace {

using test::big;
using test::from_u128;
using test::gmp_divides;
using test::times_inverse_power;
using test::mod;
using test::to_u128;
using test::kernel_cases::power_of_two;

std::string dec(u128 x) { return from_u128(x).str(); }

big mul(const big& a, const big& b) {
  big r;
  mpz_mul(r.get(), a.get(), b.get());
  return r;
}

u128 random_u128(std::mt19937_64& rng) { return (static_cast<u128>(rng()) << 64) | rng(); }

// A random odd q in [lo, hi).
u128 odd_between(std::mt19937_64& rng, u128 lo, u128 hi) { return (lo + random_u128(rng) % (hi - lo)) | 1; }

// ---- the lane model and the instructions -----------------------------------

// The model against the definition in GMP: IFMA reads the low 52 bits of
// each operand, whatever lies above them, and adds the low or high 52 bits
// of the product to the whole 64-bit lane.
TEST(HostNativeIfmaLanes, ModelComputesWhatTheInstructionsDefine) {
  std::mt19937_64 rng(31);
  const big limb = power_of_two(52);
  const big word = power_of_two(64);
  const u64 extremes[] = {0, 1, kIfmaLimbMask, kIfmaLimbMask + 1, ~u64{0}, u64{1} << 51, (u64{1} << 53) - 1};
  for (int trial = 0; trial < 400; ++trial) {
    model_lanes::vec acc, a, b;
    for (int i = 0; i < kIfmaLanes; ++i) {
      acc.lane[i] = trial < 7 ? extremes[(trial + i) % 7] : rng();
      a.lane[i] = trial < 7 ? extremes[trial] : rng();
      b.lane[i] = trial < 7 ? extremes[(trial + 3 * i) % 7] : rng();
    }
    const model_lanes::vec lo = model_lanes::madd52lo(acc, a, b);
    const model_lanes::vec hi = model_lanes::madd52hi(acc, a, b);
    for (int i = 0; i < kIfmaLanes; ++i) {
      const big product = mul(mod(big(a.lane[i]), limb), mod(big(b.lane[i]), limb));
      big quotient;
      mpz_fdiv_q_2exp(quotient.get(), product.get(), 52);
      big want_lo, want_hi;
      mpz_add(want_lo.get(), big(acc.lane[i]).get(), mod(product, limb).get());
      mpz_add(want_hi.get(), big(acc.lane[i]).get(), quotient.get());
      EXPECT_EQ(big(lo.lane[i]), mod(want_lo, word)) << a.lane[i] << " * " << b.lane[i] << " + " << acc.lane[i];
      EXPECT_EQ(big(hi.lane[i]), mod(want_hi, word)) << a.lane[i] << " * " << b.lane[i] << " + " << acc.lane[i];
    }
  }
}

#if defined(TRIFEX_HOST_IFMA)

// As in montgomery_ifma.h: these templates only ever run inlined into
// functions compiled for AVX-512 (or with the model).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Every operation of the lane type on the same operands, results stored as
// words (masks as their bits in word 0 of an extra row).
constexpr int kOps = 17;

template <class L>
TRIFEX_NATIVE_INLINE void run_every_op(const u64* a_words, const u64* b_words, const u64* c_words, u64 (*out)[kIfmaLanes]) {
  using vec = typename L::vec;
  const vec a = L::load(a_words), b = L::load(b_words), c = L::load(c_words);
  const typename L::mask k = L::test(a, b);
  const vec results[] = {L::add(a, b),       L::sub(a, b),          L::and_(a, b),          L::xor_(a, b),
                         L::or_(a, b),       L::template srli<52>(a), L::template srli<51>(a), L::template slli<12>(a),
                         L::madd52lo(c, a, b), L::madd52hi(c, a, b),  L::mask_add(c, k, a, b), L::blend(k, a, b),
                         L::set1(a_words[3])};
  for (int i = 0; i < 13; ++i) L::store(out[i], results[i]);
  out[13][0] = L::bits(k);
  out[13][1] = L::bits(L::cmpeq(a, c));
  vec lo, hi;
  u128 q[kIfmaLanes];
  for (int i = 0; i < kIfmaLanes; ++i) q[i] = (static_cast<u128>(b_words[i]) << 64) | a_words[i];
  L::load_words(q, lo, hi);
  L::store(out[14], lo);
  L::store(out[15], hi);
  uint8_t bytes[kIfmaLanes];
  L::store_bytes(bytes, k);
  for (int i = 0; i < kIfmaLanes; ++i) out[16][i] = bytes[i];
}

#pragma GCC diagnostic pop

TRIFEX_IFMA_ENTRY void run_every_op_native(const u64* a, const u64* b, const u64* c, u64 (*out)[kIfmaLanes]) {
  run_every_op<ifma_lanes>(a, b, c, out);
}

TEST(HostNativeIfmaLanes, InstructionsMatchTheModel) {
  if (!cpu_has_avx512_ifma()) GTEST_SKIP() << "no AVX-512 IFMA on this CPU: the model alone is tested";
  std::mt19937_64 rng(32);
  for (int trial = 0; trial < 200; ++trial) {
    u64 a[kIfmaLanes], b[kIfmaLanes], c[kIfmaLanes];
    for (int i = 0; i < kIfmaLanes; ++i) {
      a[i] = rng() >> (rng() % 64);
      b[i] = trial % 5 == 0 ? a[i] : rng() >> (rng() % 64);
      c[i] = trial % 7 == 0 ? a[i] : rng();
    }
    u64 model[kOps][kIfmaLanes] = {}, native[kOps][kIfmaLanes] = {};
    run_every_op<model_lanes>(a, b, c, model);
    run_every_op_native(a, b, c, native);
    for (int op = 0; op < kOps; ++op)
      for (int i = 0; i < kIfmaLanes; ++i) ASSERT_EQ(native[op][i], model[op][i]) << "operation " << op << " lane " << i;
  }
}

#endif

// ---- the steps ----------------------------------------------------------------

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Eight lanes of one form through one step each, as plain numbers.
template <class L, ifma_form Form>
struct lane_steps {
  static TRIFEX_NATIVE_INLINE void to_value(const u128* x, ifma_value<L>& v) {
    u64 x0[kIfmaLanes], x1[kIfmaLanes];
    for (int i = 0; i < kIfmaLanes; ++i) {
      x0[i] = static_cast<u64>(x[i]) & kIfmaLimbMask;
      x1[i] = static_cast<u64>(x[i] >> kIfmaLimbBits);
    }
    v.x0 = L::load(x0);
    v.x1 = L::load(x1);
  }
  // The limbs as they come out; value = x0 + x1 2^52.
  static TRIFEX_NATIVE_INLINE void from_value(const ifma_value<L>& v, u64* x0, u64* x1) {
    L::store(x0, v.x0);
    L::store(x1, v.x1);
    if (ifma_limbs(Form) == 1)
      for (int i = 0; i < kIfmaLanes; ++i) x1[i] = 0;
  }
  static TRIFEX_NATIVE_INLINE void square(const u128* q, const u128* x, bool twice, u64* x0, u64* x1) {
    ifma_modulus<L> m;
    make_ifma_modulus<L>(q, m);
    ifma_value<L> v;
    to_value(x, v);
    if (twice) {
      ifma_square<L, Form, true, 1>(&v, &m);
    } else {
      ifma_square<L, Form, false, 1>(&v, &m);
    }
    from_value(v, x0, x1);
  }
  static TRIFEX_NATIVE_INLINE unsigned is_one(const u128* q, const u128* x) {
    ifma_modulus<L> m;
    make_ifma_modulus<L>(q, m);
    ifma_value<L> v;
    to_value(x, v);
    return L::bits(ifma_is_one<L, Form>(v, m));
  }
  static TRIFEX_NATIVE_INLINE void inverse(const u128* q, u64* n) {
    ifma_modulus<L> m;
    make_ifma_modulus<L>(q, m);
    L::store(n, m.n);
  }
  static TRIFEX_NATIVE_INLINE void start(const ifma_plan& plan, u64* x0, u64* x1) {
    ifma_value<L> v;
    ifma_start<L, Form>(plan, v);
    from_value(v, x0, x1);
  }
};

#pragma GCC diagnostic pop

template <ifma_form Form>
struct model_steps : lane_steps<model_lanes, Form> {};

#if defined(TRIFEX_HOST_IFMA)
template <ifma_form Form>
struct native_steps {
  static TRIFEX_IFMA_ENTRY void square(const u128* q, const u128* x, bool twice, u64* x0, u64* x1) {
    lane_steps<ifma_lanes, Form>::square(q, x, twice, x0, x1);
  }
  static TRIFEX_IFMA_ENTRY unsigned is_one(const u128* q, const u128* x) {
    return lane_steps<ifma_lanes, Form>::is_one(q, x);
  }
  static TRIFEX_IFMA_ENTRY void inverse(const u128* q, u64* n) { lane_steps<ifma_lanes, Form>::inverse(q, n); }
  static TRIFEX_IFMA_ENTRY void start(const ifma_plan& plan, u64* x0, u64* x1) {
    lane_steps<ifma_lanes, Form>::start(plan, x0, x1);
  }
};
#endif

struct form_range {
  u128 lo, hi;  // q in [lo, hi)
};

// Where a batch is sorted into the form.
form_range range_of(ifma_form form) {
  switch (form) {
    case ifma_form::one_limb:
      return {3, kIfmaNarrowMin};
    case ifma_form::narrow:
      return {kIfmaNarrowMin, kIfmaWideMin};
    case ifma_form::wide:
      break;
  }
  return {kIfmaWideMin, kIfmaWideEnd};
}

// Where the form holds: the two-limb forms take every q above 2^40, which
// a batch across 2^48 or 2^76 relies on.
form_range valid_range_of(ifma_form form) {
  return form == ifma_form::one_limb ? range_of(form) : form_range{kIfmaTwoLimbsMin + 1, range_of(form).hi};
}

// The q a form must take: both ends of its range, limb and word boundaries
// inside it, and random ones.
std::vector<u128> step_moduli(ifma_form form, std::mt19937_64& rng) {
  const form_range r = valid_range_of(form);
  std::vector<u128> qs = {r.lo | 1, (r.lo | 1) + 2, r.hi - 1, r.hi - 3, r.hi - (r.hi >> 3) - 1};
  for (int b : {26, 32, 48, 52, 53, 64, 65, 76, 88, 96}) {
    const u128 edge = u128{1} << b;
    if (edge - 1 > r.lo && edge + 1 < r.hi) qs.insert(qs.end(), {edge - 1, edge + 1});
  }
  while (qs.size() % kIfmaLanes != 0 || qs.size() < 48) qs.push_back(odd_between(rng, r.lo, r.hi));
  return qs;
}

// Inputs x < 4 q of a square: the extremes, values whose low limb squares
// to 0 mod 2^52 (no carry out of column 0), the form of 1 and random ones.
std::vector<u128> square_inputs(u128 q, int word_bits, std::mt19937_64& rng) {
  const u128 limit = 4 * q;
  const u128 r_mod_q = to_u128(mod(power_of_two(word_bits), from_u128(q)));
  std::vector<u128> xs = {0, 1, 2, q - 1, q, q + 1, 2 * q - 1, 2 * q, limit - 1, limit - 2, r_mod_q, r_mod_q + 3 * q};
  for (u128 low : {u128{0}, u128{1} << 26, u128{3} << 26, u128{1} << 51, u128{kIfmaLimbMask}}) {
    xs.push_back(low % limit);
    xs.push_back(((limit - 1) & ~u128{kIfmaLimbMask}) + low < limit ? ((limit - 1) & ~u128{kIfmaLimbMask}) + low
                                                                    : low % limit);
  }
  for (int i = 0; i < 20; ++i) xs.push_back(random_u128(rng) % limit);
  return xs;
}

template <template <ifma_form> class Steps, ifma_form Form>
void check_form_steps(uint64_t seed) {
  std::mt19937_64 rng(seed);
  const int w = ifma_word_bits(Form);
  const std::vector<u128> qs = step_moduli(Form, rng);
  for (std::size_t g = 0; g < qs.size(); g += kIfmaLanes) {
    const u128* q = &qs[g];
    u64 n[kIfmaLanes];
    Steps<Form>::inverse(q, n);
    for (int i = 0; i < kIfmaLanes; ++i) {
      // n q == -1 (mod 2^52).
      ASSERT_EQ((n[i] * static_cast<u64>(q[i]) + 1) & kIfmaLimbMask, 0u) << dec(q[i]);
    }
    std::vector<u128> xs[kIfmaLanes];
    for (int i = 0; i < kIfmaLanes; ++i) xs[i] = square_inputs(q[i], w, rng);
    for (std::size_t k = 0; k < xs[0].size(); ++k) {
      u128 x[kIfmaLanes];
      for (int i = 0; i < kIfmaLanes; ++i) x[i] = xs[i][k];
      for (bool twice : {false, true}) {
        u64 x0[kIfmaLanes], x1[kIfmaLanes];
        Steps<Form>::square(q, x, twice, x0, x1);
        for (int i = 0; i < kIfmaLanes; ++i) {
          SCOPED_TRACE("q=" + dec(q[i]) + " x=" + dec(x[i]) + (twice ? " doubled" : ""));
          ASSERT_LT(x0[i], u64{1} << kIfmaLimbBits);
          const u128 out = (static_cast<u128>(x1[i]) << kIfmaLimbBits) + x0[i];
          ASSERT_LT(out, (twice ? 4 : 2) * q[i]);
          big want = times_inverse_power(mul(from_u128(x[i]), from_u128(x[i])), w, from_u128(q[i]));
          if (twice) want = mod(mul(want, big(2)), from_u128(q[i]));
          ASSERT_EQ(mod(from_u128(out), from_u128(q[i])), want);
        }
      }
      const unsigned ones = Steps<Form>::is_one(q, x);
      for (int i = 0; i < kIfmaLanes; ++i) {
        const bool want = times_inverse_power(from_u128(x[i]), w, from_u128(q[i])) == big(1);
        ASSERT_EQ((ones >> i) & 1, want ? 1u : 0u) << "q=" << dec(q[i]) << " x=" << dec(x[i]);
      }
    }
    // The final check takes any x below R, and the form of 1 plus any
    // multiple of q below 4 q is 1.
    u128 ones_x[kIfmaLanes], top_x[kIfmaLanes];
    for (int i = 0; i < kIfmaLanes; ++i) {
      ones_x[i] = to_u128(mod(power_of_two(w), from_u128(q[i]))) + static_cast<u128>(i % 4) * q[i];
      top_x[i] = (u128{1} << w) - 1 - static_cast<u128>(i);
    }
    EXPECT_EQ(Steps<Form>::is_one(q, ones_x), 0xFFu);
    const unsigned top = Steps<Form>::is_one(q, top_x);
    for (int i = 0; i < kIfmaLanes; ++i)
      EXPECT_EQ((top >> i) & 1, times_inverse_power(from_u128(top_x[i]), w, from_u128(q[i])) == big(1) ? 1u : 0u);
  }
}

// Every start a plan can produce is 2^(W - start), and its square is below
// 2 q and right for the smallest q of the form.
template <template <ifma_form> class Steps, ifma_form Form>
void check_form_starts() {
  const int w = ifma_word_bits(Form);
  const unsigned cap = ifma_max_leading(Form);
  const u128 smallest = valid_range_of(Form).lo | 1;
  u128 q[kIfmaLanes];
  for (int i = 0; i < kIfmaLanes; ++i) q[i] = smallest + 2 * static_cast<u128>(i);
  // With steps the leading part lies above half its cap; start = T or T + 1.
  for (unsigned start = cap / 2 + 1; start <= cap + 1; ++start) {
    u64 x0[kIfmaLanes], x1[kIfmaLanes];
    Steps<Form>::start({start, 1, 0}, x0, x1);
    const u128 x = (static_cast<u128>(x1[0]) << kIfmaLimbBits) + x0[0];
    ASSERT_EQ(x, u128{1} << (w - static_cast<int>(start))) << start;
    u128 xs[kIfmaLanes];
    for (u128& v : xs) v = x;
    Steps<Form>::square(q, xs, false, x0, x1);
    for (int i = 0; i < kIfmaLanes; ++i) {
      const u128 out = (static_cast<u128>(x1[i]) << kIfmaLimbBits) + x0[i];
      ASSERT_LT(out, 2 * q[i]) << "start " << start << " q=" << dec(q[i]);
      ASSERT_EQ(mod(from_u128(out), from_u128(q[i])),
                times_inverse_power(mul(from_u128(x), from_u128(x)), w, from_u128(q[i])));
    }
  }
}

template <template <ifma_form> class Steps>
void check_all_steps() {
  check_form_steps<Steps, ifma_form::one_limb>(41);
  check_form_steps<Steps, ifma_form::narrow>(42);
  check_form_steps<Steps, ifma_form::wide>(43);
  check_form_starts<Steps, ifma_form::one_limb>();
  check_form_starts<Steps, ifma_form::narrow>();
  check_form_starts<Steps, ifma_form::wide>();
}

TEST(HostNativeIfmaSteps, ModelStepsAreExactAndKeepTheirBounds) { check_all_steps<model_steps>(); }

#if defined(TRIFEX_HOST_IFMA)
TEST(HostNativeIfmaSteps, InstructionStepsAreExactAndKeepTheirBounds) {
  if (!cpu_has_avx512_ifma()) GTEST_SKIP() << "no AVX-512 IFMA on this CPU: the model alone is tested";
  check_all_steps<native_steps>();
}
#endif

TEST(HostNativeIfmaSteps, PlanWalksTheSameExponentWithDoublings) {
  // start, then for each step: square, double where the digit is set; the
  // exponent of 2 it reaches is -p.
  for (uint32_t p : {1u, 2u, 51u, 52u, 53u, 64u, 65u, 66u, 101u, 102u, 127u, 128u, 100003u, 66060288u, 66362159u,
                     67108863u, 2147483648u, 4294967291u, 4294967295u}) {
    for (unsigned cap : {ifma_max_leading(ifma_form::one_limb), ifma_max_leading(ifma_form::wide)}) {
      const ifma_plan plan = make_ifma_plan(p, cap);
      ASSERT_LE(plan.start, cap + 1) << p;
      if (plan.steps > 0) {
        ASSERT_GT(plan.start, cap / 2) << p;
      }
      ASSERT_LT(uint64_t{plan.digits}, uint64_t{1} << plan.steps) << p;
      int64_t e = -static_cast<int64_t>(plan.start);
      for (int step = plan.steps - 1; step >= 0; --step) e = 2 * e + ((plan.digits >> step) & 1);
      EXPECT_EQ(e, -static_cast<int64_t>(p)) << p << " cap " << cap;
    }
  }
}

// ---- whole batches ------------------------------------------------------------

struct batch_totals {
  std::size_t checked = 0;
  std::size_t divisors = 0;
};

// One batch through the model-driven algorithm and, where the CPU has IFMA,
// the avx512 path: every verdict against GMP.
void expect_ifma_verdicts(uint32_t exponent, const std::vector<u128>& q, batch_totals& totals) {
  std::vector<uint8_t> expected(q.size());
  for (std::size_t i = 0; i < q.size(); ++i) {
    expected[i] = gmp_divides(exponent, q[i]) ? 1 : 0;
    totals.divisors += expected[i];
  }
  totals.checked += q.size();
  auto check = [&](const char* what, auto&& run) {
    std::vector<uint8_t> got(q.size(), 0xAA);
    run(got.data());
    for (std::size_t i = 0; i < q.size(); ++i)
      ASSERT_EQ(int{got[i]}, int{expected[i]}) << what << ": exponent " << exponent << ", q " << dec(q[i]) << " (entry "
                                               << i << " of " << q.size() << ")";
  };
  check("model", [&](uint8_t* out) {
    ifma_find_divisors<model_groups>(exponent, q.data(), static_cast<int>(q.size()), out);
  });
  if (cpu_has_avx512_ifma()) {
    check("avx512", [&](uint8_t* out) {
      find_divisors_on(arithmetic_path::avx512, exponent, q.data(), static_cast<int>(q.size()), out);
    });
  }
}

// Exponents of every shape: L = 0 for both caps (p = T 2^s), D = 1 and
// D = 2^s - 1, and ordinary primes.
const uint32_t kExponents[] = {66362159u, 66060288u, 100663296u, 67108863u, 67108865u, 4294967291u, 100003u, 1000003u};

TEST(HostNativeIfmaBatches, RandomQOfEachFormAgreeWithGmp) {
  std::mt19937_64 rng(51);
  batch_totals totals;
  for (ifma_form form : {ifma_form::one_limb, ifma_form::narrow, ifma_form::wide}) {
    const form_range r = range_of(form);
    for (uint32_t p : kExponents) {
      // Single-form batches of every group shape, the tail groups included.
      for (int size : {1, 8, 31, 47, 49, 64, 65, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256}) {
        std::vector<u128> q(static_cast<std::size_t>(size));
        for (u128& v : q) v = odd_between(rng, r.lo, r.hi);
        expect_ifma_verdicts(p, q, totals);
      }
    }
  }
  EXPECT_GT(totals.checked, 70000u);
}

// q | 2^p - 1 by construction: for p a multiple of 2 lcm(1 .. 22), every
// 2^a - 1 and 2^a + 1 with a <= 22 divides 2^p - 1 (2^a + 1 divides
// 2^(2a) - 1), and so does the lcm of any of them. Random subsets grow q to
// a random size in every form; the neighbours q +- 2 go along.
TEST(HostNativeIfmaBatches, ConstructedDivisorsAreFound) {
  std::mt19937_64 rng(52);
  const uint32_t base = 2 * 232792560u;  // 2 lcm(1 .. 22)
  std::vector<big> pieces;
  for (int a = 2; a <= 22; ++a) {
    big minus = power_of_two(a), plus = power_of_two(a);
    mpz_sub_ui(minus.get(), minus.get(), 1);
    mpz_add_ui(plus.get(), plus.get(), 1);
    pieces.push_back(minus);
    pieces.push_back(plus);
  }
  batch_totals totals;
  std::size_t constructed = 0;
  for (int batch = 0; batch < 100; ++batch) {
    const uint32_t p = base * (1 + static_cast<uint32_t>(rng() % 9));
    std::vector<u128> q;
    while (q.size() < 150) {
      const std::size_t target_bits = 3 + rng() % 97;
      std::shuffle(pieces.begin(), pieces.end(), rng);
      big d(1);
      for (const big& f : pieces) {
        big next;
        mpz_lcm(next.get(), d.get(), f.get());
        if (mpz_sizeinbase(next.get(), 2) > target_bits) break;
        d = next;
      }
      if (mpz_cmp_ui(d.get(), 3) < 0) continue;
      const u128 v = to_u128(d);
      q.insert(q.end(), {v, v + 2, v - 2 > 1 ? v - 2 : 3});
      ++constructed;
    }
    std::shuffle(q.begin(), q.end(), rng);
    expect_ifma_verdicts(p, q, totals);
  }
  EXPECT_GE(totals.divisors, constructed);
  EXPECT_GT(constructed, 4000u);
}

// Known factors of each exponent family, products of two of them, and the
// neighbours of each.
TEST(HostNativeIfmaBatches, KnownFactorsAndTheirProducts) {
  batch_totals totals;
  test::for_each_known_factor_batch(
      [&](uint32_t exponent, const std::vector<u128>& q) { expect_ifma_verdicts(exponent, q, totals); });
  EXPECT_GT(totals.divisors, 1000u);
}

// 2^b +- d right at the forms' and words' boundaries (2^100 and above take
// the scalar fallback), for exponents of every shape.
TEST(HostNativeIfmaBatches, EdgesAtTheBoundaries) {
  batch_totals totals;
  for (int b : {26, 48, 52, 64, 76, 88, 96, 100, 101}) {
    std::vector<u128> q;
    for (u128 d = 1; d < 64; d += 2) {
      q.push_back((u128{1} << b) - d);
      q.push_back((u128{1} << b) + d);
    }
    for (uint32_t p : kExponents) expect_ifma_verdicts(p, q, totals);
    // 2^b - 1 and 2^b + 1 divide 2^(b m) - 1 and 2^(2 b m) - 1.
    for (uint32_t m : {1u, 3u, 1000003u}) {
      const uint64_t e = static_cast<uint64_t>(b) * m;
      if (2 * e > 0xFFFFFFFFu) continue;
      std::vector<u128> edge = {(u128{1} << b) - 1, (u128{1} << b) + 1, (u128{1} << b) + 3};
      expect_ifma_verdicts(static_cast<uint32_t>(e), edge, totals);
      expect_ifma_verdicts(static_cast<uint32_t>(2 * e), edge, totals);
    }
  }
  EXPECT_GT(totals.divisors, 20u);
}

// The candidates of a class's last block run past 2^max: q = 2 k p + 1 on
// both sides of each bit level a kernel stops at, as the shells form them.
TEST(HostNativeIfmaBatches, CandidatesAcrossAClassOverTheTopLevel) {
  batch_totals totals;
  for (uint32_t p : {66362159u, 4294967291u, 100003u}) {
    for (int top : {48, 52, 64, 71, 72, 75, 76, 77, 79, 87, 88, 92, 95}) {
      const u128 k_top = (u128{1} << top) / (2 * static_cast<u128>(p));
      if (k_top <= 128 * 420) continue;
      const u128 k0 = k_top - 128 * 420;
      std::vector<u128> q;
      for (int i = 0; i < 256; ++i) q.push_back(2 * (k0 + static_cast<u128>(i) * 420) * p + 1);
      ASSERT_LT(q.front(), u128{1} << top);
      ASSERT_GT(q.back(), u128{1} << top);
      expect_ifma_verdicts(p, q, totals);
    }
  }
  EXPECT_GT(totals.checked, 9000u);
}

// Blocks across 2^48 and 2^76 run whole in the wider form; blocks reaching
// down to 2^40 and below are sorted.
TEST(HostNativeIfmaBatches, BatchesAcrossAFormBoundary) {
  std::mt19937_64 rng(55);
  batch_totals totals;
  const u128 known = 9157977943;  // divides 2^66362159 - 1, below 2^40
  for (int edge : {40, 48, 76}) {
    for (int size : {2, 9, 64, 256}) {
      std::vector<u128> q;
      for (int i = 0; i < size; ++i) {
        const u128 e = u128{1} << edge;
        q.push_back(i % 2 == 0 ? odd_between(rng, e - e / 64, e) : odd_between(rng, e, e + e / 64));
      }
      q[0] = edge == 40 ? known : (u128{1} << 40) + 1;
      expect_ifma_verdicts(66362159, q, totals);
      q[0] = (u128{1} << edge) + 1;
      expect_ifma_verdicts(66362159, q, totals);
    }
  }
  EXPECT_GT(totals.divisors, 3u);
}

// Every form, q = 1, even q and q beyond the forms in one batch, so that
// the batch is sorted; odd sizes around the group sizes.
TEST(HostNativeIfmaBatches, MixedBatchesAreSorted) {
  std::mt19937_64 rng(53);
  batch_totals totals;
  const u128 known = 9157977943;  // divides 2^66362159 - 1
  for (int size : {1, 2, 7, 63, 64, 65, 200, 256, 257, 700}) {
    std::vector<u128> q;
    for (int i = 0; i < size; ++i) {
      switch (rng() % 9) {
        case 0:
          q.push_back(known);
          break;
        case 1:
          q.push_back(rng() % 3);  // 0, 1 or 2
          break;
        case 2:
          q.push_back(random_u128(rng) >> (2 + rng() % 28));  // up to 2^126: beyond the forms, even or odd
          break;
        default:
          q.push_back(odd_between(rng, 3, u128{1} << (17 + rng() % 83)));
      }
    }
    expect_ifma_verdicts(66362159, q, totals);
  }
  EXPECT_GT(totals.divisors, 50u);
}

TEST(HostNativeIfmaBatches, SmallAndDegenerateExponents) {
  batch_totals totals;
  std::mt19937_64 rng(54);
  for (uint32_t e = 0; e <= 140; ++e) {
    std::vector<u128> q = {3, 7, 23, 89, 2047, 3 * 7 * 11, (u128{1} << 61) - 1, (u128{1} << 64) + 1, (u128{1} << 89) - 1};
    for (int i = 0; i < 12; ++i) q.push_back(odd_between(rng, 3, u128{1} << (2 + rng() % 98)));
    expect_ifma_verdicts(e, q, totals);
    // The same q in single-form batches.
    for (ifma_form form : {ifma_form::one_limb, ifma_form::narrow, ifma_form::wide}) {
      std::vector<u128> one_form;
      for (u128 v : q)
        if (v < kIfmaWideEnd && ifma_form_of(v) == form) one_form.push_back(v);
      if (!one_form.empty()) expect_ifma_verdicts(e, one_form, totals);
    }
  }
  EXPECT_GT(totals.divisors, 100u);
}

// Lines q = first + step offset of every form, and across 2^48 and 2^76,
// through the model-driven line path (any CPU) and the avx512 path: the
// verdicts of the q themselves. A divisor 2^a +- 1 sits on each line, at an
// offset whose q carries from the low limb into the high one.
TEST(HostNativeIfmaBatches, LinesAgreeWithTheirQ) {
  struct line_case {
    uint32_t exponent;
    u128 divisor;
    uint64_t step;
  };
  const line_case cases[] = {
      {33u * 2 * 1000003, (u128{1} << 33) + 1, 2ull * 4620 * 999},             // one limb
      {48u * 2 * 1000003, (u128{1} << 48) + 1, (uint64_t{1} << 41) + 2 * 4620},  // across 2^48
      {64u * 2 * 1000003, (u128{1} << 64) + 1, 2ull * 4620 * 66362159},         // narrow
      {76u * 2 * 1000003, (u128{1} << 76) + 1, (uint64_t{1} << 45) + 2 * 4620},  // across 2^76
      {95u * 40000003, (u128{1} << 95) - 1, 2ull * 4620 * 4294967291u},         // wide
  };
  std::mt19937_64 rng(53);
  for (const line_case& c : cases) {
    for (int n : {1, 9, 64, 200, 256}) {
      // Below 100, so that first = divisor - step at stays positive.
      const uint32_t at = static_cast<uint32_t>(rng() % 100);
      ASSERT_GT(c.divisor, u128{c.step} * at);
      const candidate_line line{c.divisor - u128{c.step} * at, c.step};
      std::vector<uint32_t> offsets(static_cast<std::size_t>(n));
      for (uint32_t& o : offsets) o = static_cast<uint32_t>(rng() % 256);
      offsets[rng() % offsets.size()] = at;
      std::vector<uint8_t> want;
      for (uint32_t o : offsets) want.push_back(gmp_divides(c.exponent, line.at(o)) ? 1 : 0);
      ASSERT_GE(std::count(want.begin(), want.end(), 1), 1);
      std::vector<uint8_t> got(offsets.size(), 0xAA);
      ifma_find_divisors_on_line<model_groups>(c.exponent, line, offsets.data(), n, got.data());
      EXPECT_EQ(got, want) << "model, divisor " << dec(c.divisor) << ", " << n << " offsets";
      if (cpu_has_avx512_ifma()) {
        std::fill(got.begin(), got.end(), 0xAA);
        find_divisors_on_line_on(arithmetic_path::avx512, c.exponent, line, offsets.data(), n, got.data());
        EXPECT_EQ(got, want) << "avx512, divisor " << dec(c.divisor) << ", " << n << " offsets";
      }
    }
  }
}

}  // namespace
}  // namespace trifex::host_native
