// The portable path: every candidate in scalar 64-bit Montgomery arithmetic.
#include "kernels/host_native/candidate_groups.h"
#include "kernels/host_native/montgomery_scalar.h"
#include "kernels/host_native/paths.h"

namespace trifex::host_native {

namespace {

// Independent candidates per loop: enough to hide the latency of one chain of
// dependent multiplies, few enough to stay in registers.
constexpr int kOneWordGroup = 8;
constexpr int kTwoWordGroup = 4;
constexpr int kChunk = 64;

}  // namespace

void find_divisors_scalar(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  const exponent_plan plan = make_plan(exponent);
  for (int base = 0; base < n; base += kChunk) {
    const int len = n - base < kChunk ? n - base : kChunk;
    candidate_list<u64, kChunk> one_word;
    candidate_list<u128, kChunk> two_words;
    for (int i = base; i < base + len; ++i) {
      divides[i] = 0;
      // 2^e - 1 is odd: no even q divides it, and q = 1 is never a factor.
      if (q[i] <= 1 || (q[i] & 1) == 0) continue;
      if (exponent == 0) {
        divides[i] = 1;
      } else if ((q[i] >> 64) == 0) {
        one_word.add(static_cast<u64>(q[i]), i);
      } else {
        two_words.add(q[i], i);
      }
    }
    run_in_groups<kOneWordGroup>(one_word, divides,
                                 [&](const u64* g, bool* v) { one_word_group<kOneWordGroup>(plan, g, v); });
    run_in_groups<kTwoWordGroup>(two_words, divides,
                                 [&](const u128* g, bool* v) { two_word_group<kTwoWordGroup>(plan, g, v); });
  }
}

}  // namespace trifex::host_native
