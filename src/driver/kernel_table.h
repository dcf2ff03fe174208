// The seventeen factor-test kernels: the one table that knows each of them
// (id, name, bit range, word width, sieve, launcher), and the automatic
// choice among them. Kernel choice, the class pipelines, the self-test, the
// tests and the benchmarks read it; adding a kernel adds a row here.
#pragma once

#include "driver/mystuff.h"
#include "kernels/factor_kernels.h"

namespace trifex {

// Where a kernel's candidates come from.
enum class candidate_sieve { none, host, device };

struct kernel_info {
  int id;
  const char* name;
  int min_bit_min;  // lowest bit_min served, 0 = no lower limit
  int max_bit_max;  // highest bit_max_stage served
  bool one_level;   // only stages of exactly one bit level
  int word_bits;    // 24 or 32: b_preinit's words and the factor words of the result buffer
  candidate_sieve sieve;
  factor_kernel_launcher launch;  // nullptr where no kernel is built for the id yet
};

// The row of id; for ids outside 1..17 the row of id 0: "UNKNOWN kernel",
// no sieve, no launcher.
const kernel_info& kernel_info_for(int id);

// "UNKNOWN kernel" for ids outside 1..17.
const char* kernel_name(int id);

// True for the ids 10..17.
bool kernel_uses_device_sieve(int id);

// True only for id 1, whose factors come back in 24-bit words.
bool kernel_uses_24bit_words(int id);

// The device sieve can feed a kernel: it is switched on and the exponent is
// not below the limit its prime table allows.
bool device_sieve_usable(const mystuff_t* mystuff);

// 1 when the id can serve bit_min .. bit_max_stage of *mystuff (and, for the
// device-sieve ids, the device sieve is usable); 0 otherwise, always for id 0
// and ids above 17.
int kernel_fits_range(int id, const mystuff_t* mystuff);

// The preferred kernel for the device and bit range of *mystuff;
// KERNEL_AUTO (0) when none fits.
int choose_kernel(const mystuff_t* mystuff);

}  // namespace trifex
