// The host versions of the device intrinsics against the results the device
// documents for them, over edge values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/device_compat.h"

namespace trifex {
namespace {

// Each intrinsic is called on the host and compared with literal results, with another intrinsic,
// or with a quotient computed in double. Where a test walks a table, a row holds the operands and
// the expected values, and the operands or a label go into the failure message so that the row can
// be found. The tests share the constants below and no changing state, so they may run in any
// order. Float results are compared exactly, except in the sampled division test, which allows a
// distance in units in the last place.
constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();
constexpr int int_min = std::numeric_limits<int>::min();
constexpr int int_max = std::numeric_limits<int>::max();
constexpr unsigned uint_max = std::numeric_limits<unsigned>::max();

TEST(Intrinsics, HighHalvesOfProducts) {
  struct case32 {
    unsigned a, b, hi;
  };
  // The high half is the 64-bit product shifted right by 32: 0x80000000 * 2 is 2^32, so the high
  // word is 1 and the low word 0. The square of 0xFFFFFFFF is 2^64 - 2^33 + 1, which gives
  // 0xFFFFFFFE.
  for (const case32& c : std::vector<case32>{{0, 0xFFFFFFFFu, 0},
                                             {1, 1, 0},
                                             {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu},
                                             {0x80000000u, 2, 1},
                                             {0xDEADBEEFu, 0xCAFEBABEu, 0xB092AB7Bu}}) {
    EXPECT_EQ(__umulhi(c.a, c.b), c.hi) << std::hex << c.a << " * " << c.b;
  }
  struct case64 {
    unsigned long long a, b, hi;
  };
  // The same for a 128-bit product: 2^63 * 4 is 2^65, so the high word is 2.
  for (const case64& c : std::vector<case64>{{0, ~0ULL, 0},
                                             {~0ULL, ~0ULL, 0xFFFFFFFFFFFFFFFEULL},
                                             {1ULL << 63, 4, 2},
                                             {0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL, 0x0121FA00AD77D742ULL}}) {
    EXPECT_EQ(__umul64hi(c.a, c.b), c.hi) << std::hex << c.a << " * " << c.b;
  }
}

TEST(Intrinsics, TwentyFourBitProducts) {
  struct ucase {
    unsigned a, b, lo;
  };
  // Only the low 24 bits of each operand count; the result is the low 32
  // bits of the 48-bit product.
  for (const ucase& c : std::vector<ucase>{{0, 0xFFFFFFu, 0},
                                           {0xFFFFFFu, 0xFFFFFFu, 0xFE000001u},
                                           {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFE000001u},
                                           {0x01000000u, 5, 0},
                                           {0x01234567u, 0x089ABCDEu, 0xC583D352u}}) {
    // For 0x01000000 * 5 the only set bit is bit 24, which is dropped, so the result is 0. The
    // square of 0xFFFFFF is 2^48 - 2^25 + 1, whose low 32 bits are 0xFE000001.
    EXPECT_EQ(__umul24(c.a, c.b), c.lo) << std::hex << c.a << " * " << c.b;
  }
  struct scase {
    int a, b, lo;
  };
  // Signed: the low 24 bits are a two's-complement 24-bit number.
  for (const scase& c : std::vector<scase>{{-1, -1, 1},
                                           {0x800000, 2, -16777216},
                                           {0x7FFFFF, 0x7FFFFF, -16777215},
                                           {0x01000005, 3, 15},
                                           {-8388608, -8388608, 0},
                                           {0x12345678, -2, -6860016}}) {
    // Bit 23 is the sign: 0x800000 counts as -8388608, and twice that is -16777216. The square of
    // -8388608 is 2^46, which leaves nothing in the low 32 bits. 0x01000005 loses bit 24 and
    // counts as 5, hence 15.
    EXPECT_EQ(__mul24(c.a, c.b), c.lo) << c.a << " * " << c.b;
  }
}

// Both halves of a 24-bit limb product at once, as the pair of intrinsics
// gives them, for every b below 2^24 (a may carry bits above its limb).
TEST(Intrinsics, WideTwentyFourBitProductEqualsThePairOfIntrinsics) {
  // The values sit on both sides of bit 23 and at the top of the 24-bit range; the last two are
  // ordinary bit mixtures.
  const unsigned edges[] = {0u, 1u, 2u, 0x7FFFFFu, 0x800000u, 0xFFFFFEu, 0xFFFFFFu, 0x123456u, 0xABCDEFu};
  // Bits 24 to 31 of a, one or all of them set, must not change either half.
  const unsigned extra_bits_of_a[] = {0u, 0x01000000u, 0xFF000000u};
  for (unsigned a : edges) {
    for (unsigned high : extra_bits_of_a) {
      for (unsigned b : edges) {
        uint32_t lo = 0, hi = 0;
        umul24_wide(a | high, b, lo, hi);
        EXPECT_EQ(lo, __umul24(a | high, b)) << std::hex << (a | high) << " * " << b;
        // The shift pushes the extra bits of a out of the word and scales the product by 2^8, so
        // this high word is the product shifted right by 24, not by 32. The two halves therefore
        // overlap in bits 24 to 31: for 0xFFFFFF squared, 0xFFFFFE000001, lo is 0xFE000001 and hi
        // is 0xFFFFFE. b gets no extra bits because __umulhi uses all 32 of them.
        EXPECT_EQ(hi, __umulhi((a | high) << 8, b)) << std::hex << (a | high) << " * " << b;
      }
    }
  }
}

TEST(Intrinsics, BitCounts) {
  struct case32 {
    unsigned x;
    int popc, clz, ffs;
  };
  // Zero is the edge: clz gives the full width of 32 and ffs gives 0, since ffs counts positions
  // from 1. For 0x00010100 the set bits are 16 and 8, so clz is 31 - 16 = 15 and ffs is 8 + 1 = 9.
  for (const case32& c : std::vector<case32>{{0, 0, 32, 0},
                                             {1, 1, 31, 1},
                                             {0x80000000u, 1, 0, 32},
                                             {0xFFFFFFFFu, 32, 0, 1},
                                             {0x00010100u, 2, 15, 9},
                                             {0x7FFFFFFFu, 31, 1, 1},
                                             {0x12345678u, 13, 3, 4}}) {
    EXPECT_EQ(__popc(c.x), c.popc) << std::hex << c.x;
    EXPECT_EQ(__clz(static_cast<int>(c.x)), c.clz) << std::hex << c.x;
    EXPECT_EQ(__ffs(static_cast<int>(c.x)), c.ffs) << std::hex << c.x;
  }
  struct case64 {
    unsigned long long x;
    int popc, clz;
  };
  // Here the width is 64, so 1 << 40 has 63 - 40 = 23 leading zeros.
  for (const case64& c : std::vector<case64>{{0, 0, 64},
                                             {1, 1, 63},
                                             {1ULL << 63, 1, 0},
                                             {~0ULL, 64, 0},
                                             {1ULL << 40, 1, 23},
                                             {0x0123456789ABCDEFULL, 32, 7}}) {
    EXPECT_EQ(__popcll(c.x), c.popc) << std::hex << c.x;
    EXPECT_EQ(__clzll(static_cast<long long>(c.x)), c.clz) << std::hex << c.x;
  }
}

TEST(Intrinsics, BitReversal) {
  struct rcase {
    unsigned x, reversed;
  };
  for (const rcase& c : std::vector<rcase>{{0, 0},
                                           {1, 0x80000000u},
                                           {0xFFFFFFFFu, 0xFFFFFFFFu},
                                           {0xF0000000u, 0x0000000Fu},
                                           {0x12345678u, 0x1E6A2C48u}}) {
    EXPECT_EQ(__brev(c.x), c.reversed) << std::hex << c.x;
    // Reversal is its own inverse, so each row is also checked backwards.
    EXPECT_EQ(__brev(c.reversed), c.x) << std::hex << c.x;
  }
}

// Expected results in the order rn, rz, rd, ru.
struct to_int_case {
  float f;
  // The suffixes are the rounding modes: rn to nearest with ties to even, rz towards zero, rd
  // down, ru up.
  int rn, rz, rd, ru;
};

TEST(Intrinsics, FloatToIntRoundsAndSaturates) {
  // A plain C++ cast is undefined for values outside int and for NaN, so those rows fix what must
  // come out: the nearer end of the range, and 0 for NaN. 2147483520 is 2^31 - 128, the largest
  // float below 2^31, and still converts exactly; 2^31 itself becomes int_max. Ties go to even, so
  // 1.5 and 2.5 both give 2 under rn.
  const std::vector<to_int_case> cases = {
      {0.0f, 0, 0, 0, 0},
      {-0.0f, 0, 0, 0, 0},
      {0.5f, 0, 0, 0, 1},
      {1.5f, 2, 1, 1, 2},
      {2.5f, 2, 2, 2, 3},
      {-0.5f, 0, 0, -1, 0},
      {-1.5f, -2, -1, -2, -1},
      {-2.5f, -2, -2, -3, -2},
      {0.99999994f, 1, 0, 0, 1},
      {16777217.0f, 16777216, 16777216, 16777216, 16777216},  // 2^24+1 is not a float
      {2147483520.0f, 2147483520, 2147483520, 2147483520, 2147483520},
      {2147483648.0f, int_max, int_max, int_max, int_max},
      {-2147483648.0f, int_min, int_min, int_min, int_min},
      {-2147483904.0f, int_min, int_min, int_min, int_min},
      {1e10f, int_max, int_max, int_max, int_max},
      {-1e10f, int_min, int_min, int_min, int_min},
      {inf, int_max, int_max, int_max, int_max},
      {-inf, int_min, int_min, int_min, int_min},
      {nan, 0, 0, 0, 0},
  };
  for (const to_int_case& c : cases) {
    EXPECT_EQ(__float2int_rn(c.f), c.rn) << c.f;
    EXPECT_EQ(__float2int_rz(c.f), c.rz) << c.f;
    EXPECT_EQ(__float2int_rd(c.f), c.rd) << c.f;
    EXPECT_EQ(__float2int_ru(c.f), c.ru) << c.f;
  }
}

struct to_uint_case {
  float f;
  unsigned rn, rz, rd, ru;
};

TEST(Intrinsics, FloatToUnsignedRoundsAndSaturates) {
  // Negative input ends at 0 in each mode, so -0.5 rounded down is 0 here and -1 in the signed
  // table. 2^31 is in range for unsigned and converts exactly; saturation starts at 2^32.
  const std::vector<to_uint_case> cases = {
      {0.0f, 0, 0, 0, 0},
      {0.5f, 0, 0, 0, 1},
      {1.5f, 2, 1, 1, 2},
      {2.5f, 2, 2, 2, 3},
      {-0.5f, 0, 0, 0, 0},
      {-1.0f, 0, 0, 0, 0},
      {-inf, 0, 0, 0, 0},
      {nan, 0, 0, 0, 0},
      {16777217.0f, 16777216, 16777216, 16777216, 16777216},
      {2147483648.0f, 2147483648u, 2147483648u, 2147483648u, 2147483648u},
      {4294967040.0f, 4294967040u, 4294967040u, 4294967040u, 4294967040u},  // largest float below 2^32
      {4294967296.0f, uint_max, uint_max, uint_max, uint_max},
      {1e20f, uint_max, uint_max, uint_max, uint_max},
      {inf, uint_max, uint_max, uint_max, uint_max},
  };
  for (const to_uint_case& c : cases) {
    EXPECT_EQ(__float2uint_rn(c.f), c.rn) << c.f;
    EXPECT_EQ(__float2uint_rz(c.f), c.rz) << c.f;
    EXPECT_EQ(__float2uint_rd(c.f), c.rd) << c.f;
    EXPECT_EQ(__float2uint_ru(c.f), c.ru) << c.f;
  }
}

struct from_int_case {
  int i;
  float rn, rz, rd, ru;
};

TEST(Intrinsics, IntToFloatRounds) {
  // A float has 24 significant bits, so integers above 2^24 may fall between two floats. 16777217
  // lies midway between 16777216 and 16777218 and goes to the one with the even significand.
  // 33554435 lies between 33554432 and 33554436, where the spacing is 4, and is nearer to the
  // upper one. For negative input rz and rd part: -16777217 gives -16777216 and -16777218.
  const std::vector<from_int_case> cases = {
      {0, 0.0f, 0.0f, 0.0f, 0.0f},
      {-1, -1.0f, -1.0f, -1.0f, -1.0f},
      {16777216, 16777216.0f, 16777216.0f, 16777216.0f, 16777216.0f},
      {16777217, 16777216.0f, 16777216.0f, 16777216.0f, 16777218.0f},  // tie: to even
      {16777219, 16777220.0f, 16777218.0f, 16777218.0f, 16777220.0f},  // tie: to even
      {-16777217, -16777216.0f, -16777216.0f, -16777218.0f, -16777216.0f},
      {33554435, 33554436.0f, 33554432.0f, 33554432.0f, 33554436.0f},
      {int_max, 2147483648.0f, 2147483520.0f, 2147483520.0f, 2147483648.0f},
      {int_min, -2147483648.0f, -2147483648.0f, -2147483648.0f, -2147483648.0f},
  };
  for (const from_int_case& c : cases) {
    EXPECT_EQ(__int2float_rn(c.i), c.rn) << c.i;
    EXPECT_EQ(__int2float_rz(c.i), c.rz) << c.i;
    EXPECT_EQ(__int2float_rd(c.i), c.rd) << c.i;
    EXPECT_EQ(__int2float_ru(c.i), c.ru) << c.i;
  }
}

struct from_uint_case {
  unsigned u;
  float rn, rz, rd, ru;
};

TEST(Intrinsics, UnsignedToFloatRounds) {
  // Without negative values rz and rd agree in each row. Above 2^31 floats are 256 apart, so
  // 0x80000080 is exactly midway and goes to even, while 0x80000081 is one past the middle and
  // rounds up.
  const std::vector<from_uint_case> cases = {
      {0, 0.0f, 0.0f, 0.0f, 0.0f},
      {1, 1.0f, 1.0f, 1.0f, 1.0f},
      {16777217, 16777216.0f, 16777216.0f, 16777216.0f, 16777218.0f},
      {0x80000000u, 2147483648.0f, 2147483648.0f, 2147483648.0f, 2147483648.0f},
      {0x80000080u, 2147483648.0f, 2147483648.0f, 2147483648.0f, 2147483904.0f},  // tie: to even
      {0x80000081u, 2147483904.0f, 2147483648.0f, 2147483648.0f, 2147483904.0f},
      {uint_max, 4294967296.0f, 4294967040.0f, 4294967040.0f, 4294967296.0f},
  };
  for (const from_uint_case& c : cases) {
    EXPECT_EQ(__uint2float_rn(c.u), c.rn) << c.u;
    EXPECT_EQ(__uint2float_rz(c.u), c.rz) << c.u;
    EXPECT_EQ(__uint2float_rd(c.u), c.rd) << c.u;
    EXPECT_EQ(__uint2float_ru(c.u), c.ru) << c.u;
  }
}

// Distance in units in the last place between two finite floats of one sign.
long ulp_distance(float a, float b) {
  // The bit patterns of floats of one sign, read as integers, run in order of magnitude, and
  // neighbouring floats differ by 1. Across signs the difference would mean nothing. memcpy reads
  // the bits without breaking the aliasing rules.
  int32_t ia, ib;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  return std::labs(static_cast<long>(ia) - static_cast<long>(ib));
}

TEST(Intrinsics, FastDivisionSpecialCases) {
  // For 2^126 < |y| < 2^128 the device delivers 0, or NaN when x is infinite.
  EXPECT_EQ(__fdividef(1.0f, 0x1p127f), 0.0f);
  // Equality with 0.0f also holds for -0.0f, so the sign of the zero is not checked.
  EXPECT_EQ(__fdividef(-3.0f, -0x1.8p127f), 0.0f);
  // NaN compares unequal even to itself, so it has to be tested with isnan.
  EXPECT_TRUE(std::isnan(__fdividef(inf, 0x1p127f)));
  EXPECT_TRUE(std::isnan(__fdividef(nan, 2.0f)));
  // 2^126 is just outside the range that delivers 0, so the true quotient is expected.
  EXPECT_EQ(__fdividef(1.0f, 0x1p126f), 0x1p-126f);
  EXPECT_EQ(__fdividef(inf, 2.0f), inf);
  EXPECT_EQ(__fdividef(1.0f, 0.0f), inf);
  EXPECT_EQ(__fdividef(6.0f, 3.0f), 2.0f);
}

TEST(Intrinsics, FastDivisionWithinTwoUlp) {
  // A sample over the range where the device guarantees 2 ulp, against the
  // correctly rounded quotient.
  uint32_t state = 12345;
  // A linear congruential generator that relies on uint32_t wrapping modulo 2^32. The fixed seed
  // repeats the sample on each run of one build, so a failure can be reproduced.
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  for (int i = 0; i < 2000; ++i) {
    // The shift leaves 23 bits, which scaled by 2^-23 and added to 1 give a significand from 1 up
    // to but not including 2; the exponent runs from -100 to 99. Both operands are positive, as
    // ulp_distance needs for its single sign, and y stays below 2^126.
    const float x = std::ldexp(1.0f + static_cast<float>(next() >> 9) * 0x1p-23f, static_cast<int>(next() % 200) - 100);
    const float y = std::ldexp(1.0f + static_cast<float>(next() >> 9) * 0x1p-23f, static_cast<int>(next() % 200) - 100);
    // Double carries more than twice the precision of float, so rounding its quotient once more
    // still gives the correctly rounded float for results in the normal range.
    const float exact = static_cast<float>(static_cast<double>(x) / static_cast<double>(y));
    ASSERT_LE(ulp_distance(__fdividef(x, y), exact), 2) << x << " / " << y;
  }
}

TEST(Intrinsics, AtomicsReturnTheOldValue) {
  struct icase {
    const char* op;
    int start, operand, old, after;
    // Lambdas without captures convert to this pointer type, which also picks the int overload of
    // each atomic.
    int (*apply)(int*, int);
  };
  // The negative operands tell signed from unsigned comparison: read as unsigned, -3 would exceed
  // 5 and min would keep 5. In the cas rows the operand is the value compared with and 99 the
  // replacement: 5 matches and stores 99, 4 does not and leaves 5, and both return the old 5.
  const std::vector<icase> signed_cases = {
      {"add", 5, 3, 5, 8, [](int* a, int v) { return atomicAdd(a, v); }},
      {"sub", 5, 7, 5, -2, [](int* a, int v) { return atomicSub(a, v); }},
      {"exch", 5, -9, 5, -9, [](int* a, int v) { return atomicExch(a, v); }},
      {"min", 5, -3, 5, -3, [](int* a, int v) { return atomicMin(a, v); }},
      {"max", -5, -3, -5, -3, [](int* a, int v) { return atomicMax(a, v); }},
      {"max keeps", 7, -3, 7, 7, [](int* a, int v) { return atomicMax(a, v); }},
      {"and", 0b1100, 0b1010, 0b1100, 0b1000, [](int* a, int v) { return atomicAnd(a, v); }},
      {"or", 0b1100, 0b1010, 0b1100, 0b1110, [](int* a, int v) { return atomicOr(a, v); }},
      {"xor", 0b1100, 0b1010, 0b1100, 0b0110, [](int* a, int v) { return atomicXor(a, v); }},
      {"cas hit", 5, 5, 5, 99, [](int* a, int v) { return atomicCAS(a, v, 99); }},
      {"cas miss", 5, 4, 5, 5, [](int* a, int v) { return atomicCAS(a, v, 99); }},
  };
  for (const icase& c : signed_cases) {
    int word = c.start;
    EXPECT_EQ(c.apply(&word, c.operand), c.old) << c.op;
    EXPECT_EQ(word, c.after) << c.op;
  }
  // Unsigned words wrap and compare as unsigned.
  unsigned u = uint_max;
  EXPECT_EQ(atomicAdd(&u, 1u), uint_max);
  EXPECT_EQ(u, 0u);
  u = 5;
  // Read as signed, uint_max would be -1 and would win the minimum.
  EXPECT_EQ(atomicMin(&u, uint_max), 5u);
  EXPECT_EQ(u, 5u);
  EXPECT_EQ(atomicMax(&u, uint_max), 5u);
  EXPECT_EQ(u, uint_max);
  unsigned long long w = ~0ULL - 1;
  // The sum wraps at 64 bits: 2^64 - 2 + 3 leaves 1.
  EXPECT_EQ(atomicAdd(&w, 3ULL), ~0ULL - 1);
  EXPECT_EQ(w, 1ULL);
  float f = 1.5f;
  // These values are exact in binary, so the sum can be compared with equality.
  EXPECT_EQ(atomicAdd(&f, 2.25f), 1.5f);
  EXPECT_EQ(f, 3.75f);
}

}  // namespace
}  // namespace trifex
