// The plain reference for find_divisors: square-and-multiply on unsigned
// __int128 with an exact but slow modular product, one candidate at a time.
#include <cstdint>

#include "kernels/host_native/host_native.h"

namespace trifex::host_native {
namespace {

using u128 = unsigned __int128;

// a * b mod q for a, b < q < 2^96: b in 32-bit pieces from the top, every
// partial sum reduced before it could pass 2^128.
u128 mul_mod(u128 a, u128 b, u128 q) {
  if ((q >> 64) == 0) return a * b % q;  // the product fits 128 bits
  u128 r = 0;
  for (int shift = 64; shift >= 0; shift -= 32) {
    const u128 piece = (b >> shift) & 0xFFFFFFFFu;
    r = (r << 32) % q;     // r < 2^96, so r * 2^32 < 2^128
    r += (a * piece) % q;  // a * piece < 2^128; the sum < 2 q
    if (r >= q) r -= q;
  }
  return r;
}

bool divides_mersenne(uint32_t exponent, u128 q) {
  if (q <= 1) return false;
  u128 r = 1;
  for (int bit = 31; bit >= 0; --bit) {
    r = mul_mod(r, r, q);
    if ((exponent >> bit) & 1u) {
      r <<= 1;
      if (r >= q) r -= q;
    }
  }
  return r == 1;
}

}  // namespace

void find_divisors(uint32_t exponent, const unsigned __int128* q, int n, uint8_t* divides) {
  for (int i = 0; i < n; ++i) divides[i] = divides_mersenne(exponent, q[i]) ? 1 : 0;
}

const char* arithmetic_name() { return "portable 128-bit reference"; }

}  // namespace trifex::host_native
