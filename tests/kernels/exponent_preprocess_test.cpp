/*
 * Checks the values prepared on the host before a kernel runs and the decoding of what it leaves
 * behind, all against constants worked out by hand. The exponent is split into leading bits ln2b
 * and a count of bits still to process, and 2^ln2b becomes the multiword start value. The same
 * numbers are then checked in 24-bit and 32-bit words, since k and the reported factors exist in
 * both layouts.
 */
#include "kernels/exponent_preprocess.h"

#include <gtest/gtest.h>

#include <array>

#include "kernels/k_base.h"
#include "kernels/result_buffer.h"

namespace trifex {
namespace {

struct preinit_case {
  uint32_t exponent;
  int bit_min;
  int shiftcount;
  int ln2b;
};

class PreprocessExponent : public ::testing::TestWithParam<preinit_case> {};

TEST_P(PreprocessExponent, ShiftcountAndLeadingBits) {
  const preinit_case c = GetParam();
  const exponent_preprocess pre = preprocess_exponent(c.exponent, c.bit_min);
  EXPECT_EQ(pre.shiftcount, c.shiftcount);
  EXPECT_EQ(pre.ln2b, c.ln2b);
  // The split loses nothing at the top: 50804297 >> 19 is 96, so ln2b is the exponent's leading
  // bits as a number.
  EXPECT_EQ(c.exponent >> pre.shiftcount, static_cast<uint32_t>(pre.ln2b));

  // b_preinit holds exactly 2^ln2b in both word widths.
  for (int width : {24, 32}) {
    uint32_t words[6];
    // Starts at a value no case expects, so a call that leaves it unwritten fails.
    int shiftcount = -1;
    compute_b_preinit(c.exponent, c.bit_min, width, &shiftcount, words);
    EXPECT_EQ(shiftcount, c.shiftcount);
    for (int i = 0; i < 6; ++i) {
      // A power of two sets one bit in one word: ln2b = 127 gives bit 7 of word 5 at width 24, but
      // bit 31 of word 3 at width 32.
      const uint32_t expected = (i == c.ln2b / width) ? (1u << (c.ln2b % width)) : 0u;
      EXPECT_EQ(words[i], expected) << "width " << width << " word " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, PreprocessExponent,
    ::testing::Values(preinit_case{50804297, 67, 19, 96},     // int192 word 3 = 1, int144 word 4 = 1
                      preinit_case{100003, 17, 12, 24},       // stops at the first value >= 20
                      preinit_case{100003, 30, 11, 48},       //
                      preinit_case{100003, 70, 10, 97},       //
                      preinit_case{3321932063u, 91, 25, 99},  // highest exponent bit is bit 31
                      preinit_case{4294967291u, 94, 25, 127}));

TEST(BPreinit, TypedWrappersMatchWords) {
  int sc24 = 0, sc32 = 0;
  const int144 b24 = compute_b_preinit24(50804297, 67, &sc24);
  const int192 b32 = compute_b_preinit32(50804297, 67, &sc32);
  EXPECT_EQ(sc24, 19);
  EXPECT_EQ(sc32, 19);
  EXPECT_EQ((std::array<uint32_t, 6>{b24.d0, b24.d1, b24.d2, b24.d3, b24.d4, b24.d5}),
            (std::array<uint32_t, 6>{0, 0, 0, 0, 1, 0}));
  EXPECT_EQ((std::array<uint32_t, 6>{b32.d0, b32.d1, b32.d2, b32.d3, b32.d4, b32.d5}),
            (std::array<uint32_t, 6>{0, 0, 0, 1, 0, 0}));
}

TEST(KBase, EncodesBothWidths) {
  // The bits straddle the word boundaries: bit 60 lands at 60 - 48 = 12 in d2 of the 24-bit form,
  // and at 60 - 32 = 28 in d1 of the 32-bit form.
  const uint64_t k = (uint64_t{1} << 60) + (uint64_t{1} << 30) + 5;
  const int72 k72 = encode_k_base72(k);
  EXPECT_EQ(k72.d0, 5u);
  EXPECT_EQ(k72.d1, 1u << 6);
  EXPECT_EQ(k72.d2, 1u << 12);
  const int96 k96 = encode_k_base96(k);
  EXPECT_EQ(k96.d0, (1u << 30) + 5);
  EXPECT_EQ(k96.d1, 1u << 28);
  EXPECT_EQ(k96.d2, 0u);
  // All 64 bits set: two full 24-bit words leave 16 bits for d2.
  const int72 kmax = encode_k_base72(~uint64_t{0});
  EXPECT_EQ(kmax.d0, 0xFFFFFFu);
  EXPECT_EQ(kmax.d1, 0xFFFFFFu);
  EXPECT_EQ(kmax.d2, 0xFFFFu);
}

// Factor i occupies three words from res[1 + 3 * i], most significant first. The 24-bit parts are
// repacked into 32-bit words, so the low byte of res[2], 0x78, becomes the top byte of d0.
TEST(ResultBuffer, DecodesBothWordFormats) {
  uint32_t res[32] = {};
  res[0] = 2;
  res[1] = 0x12;
  res[2] = 0x345678;
  res[3] = 0x9ABCDE;
  res[4] = 0xDEADBEEF;
  res[5] = 0x01234567;
  res[6] = 0x89ABCDEF;
  const int96 q24 = decode_factor(res, 0, true);
  EXPECT_EQ(q24.d0, 0x789ABCDEu);
  EXPECT_EQ(q24.d1, 0x123456u);
  EXPECT_EQ(q24.d2, 0u);
  const int96 q32 = decode_factor(res, 1, false);
  EXPECT_EQ(q32.d0, 0x89ABCDEFu);
  EXPECT_EQ(q32.d1, 0x01234567u);
  EXPECT_EQ(q32.d2, 0xDEADBEEFu);
  // The largest 72-bit value in 24-bit parts.
  res[1] = res[2] = res[3] = 0xFFFFFF;
  const int96 m = decode_factor(res, 0, true);
  EXPECT_EQ(m.d0, 0xFFFFFFFFu);
  EXPECT_EQ(m.d1, 0xFFFFFFFFu);
  EXPECT_EQ(m.d2, 0xFFu);
}

}  // namespace
}  // namespace trifex
