/*
 * Computes reference values with GMP and converts them to and from the three-word structs. Both
 * struct widths share the same word loops and differ only in the bits per word, 32 or 24.
 */
#include "support/oracle.h"

namespace trifex::test {

std::string big::str() const {
  char* s = mpz_get_str(nullptr, 10, v_);
  std::string out(s);
  void (*free_fn)(void*, size_t) = nullptr;
  mp_get_memory_functions(nullptr, nullptr, &free_fn);
  // GMP allocated the string, so its own free function must release it, with a size that includes
  // the terminator.
  free_fn(s, out.size() + 1);
  return out;
}

void big::to_words(uint32_t* words, int count, int bits) const {
  // Works on a copy, as each step shifts out the word just taken. With 24 bits, 2^24 + 5 gives 5,
  // 1, 0; bits beyond the last word are dropped.
  big rest(*this);
  for (int i = 0; i < count; ++i) {
    words[i] = static_cast<uint32_t>(mpz_fdiv_ui(rest.v_, bits == 32 ? 0x100000000UL : (1UL << bits)));
    mpz_fdiv_q_2exp(rest.v_, rest.v_, bits);
  }
}

big big::from_words(const uint32_t* words, int count, int bits) {
  big r;
  for (int i = count - 1; i >= 0; --i) {
    mpz_mul_2exp(r.v_, r.v_, bits);
    mpz_add_ui(r.v_, r.v_, words[i]);
  }
  return r;
}

// For p = 11 and k = 1 this gives 23, and pow2_mod(11, 23) is 1, since 2048 = 89 * 23 + 1.
big candidate(uint32_t p, uint64_t k) {
  big q(k);
  mpz_mul_ui(q.get(), q.get(), p);
  mpz_mul_2exp(q.get(), q.get(), 1);
  mpz_add_ui(q.get(), q.get(), 1);
  return q;
}

big pow2_mod(uint32_t p, const big& q) {
  big r;
  big two(2);
  mpz_powm_ui(r.get(), two.get(), p, q.get());
  return r;
}

big from_int96(const int96& x) {
  const uint32_t w[3] = {x.d0, x.d1, x.d2};
  return big::from_words(w, 3, 32);
}

big from_int72(const int72& x) {
  const uint32_t w[3] = {x.d0, x.d1, x.d2};
  return big::from_words(w, 3, 24);
}

int96 to_int96(const big& x) {
  uint32_t w[3];
  x.to_words(w, 3, 32);
  return int96{w[0], w[1], w[2]};
}

int72 to_int72(const big& x) {
  uint32_t w[3];
  x.to_words(w, 3, 24);
  return int72{w[0], w[1], w[2]};
}

}  // namespace trifex::test
