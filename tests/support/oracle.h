// Independent arithmetic for tests: GMP's integers, never the code under test.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <string>

#include "kernels/wide_int.h"

namespace trifex::test {

// A small RAII wrapper around mpz_t, enough for the oracles.
class big {
 public:
  big() { mpz_init(v_); }
  explicit big(uint64_t x) {
    mpz_init(v_);
    mpz_import(v_, 1, -1, sizeof x, 0, 0, &x);
  }
  explicit big(const std::string& decimal) { mpz_init_set_str(v_, decimal.c_str(), 10); }
  big(const big& o) { mpz_init_set(v_, o.v_); }
  big& operator=(const big& o) {
    mpz_set(v_, o.v_);
    return *this;
  }
  ~big() { mpz_clear(v_); }

  mpz_ptr get() { return v_; }
  mpz_srcptr get() const { return v_; }

  std::string str() const;
  // Words of `bits` bits each (24 or 32), least significant first.
  void to_words(uint32_t* words, int count, int bits) const;
  static big from_words(const uint32_t* words, int count, int bits);

  friend bool operator==(const big& a, const big& b) { return mpz_cmp(a.v_, b.v_) == 0; }
  friend bool operator!=(const big& a, const big& b) { return !(a == b); }

 private:
  mpz_t v_;
};

// q = 2 * k * p + 1.
big candidate(uint32_t p, uint64_t k);
// 2^p mod q.
big pow2_mod(uint32_t p, const big& q);

big from_int96(const int96& x);
big from_int72(const int72& x);
int96 to_int96(const big& x);
int72 to_int72(const big& x);

}  // namespace trifex::test
