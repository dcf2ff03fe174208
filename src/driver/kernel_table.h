// The seventeen factor-test kernels: their ids, names, the bit ranges each
// can serve, and the automatic choice among them.
#pragma once

#include "driver/mystuff.h"

namespace trifex {

// Kernel ids. 1..9 are fed by the host sieve, 10..17 by the device sieve.
// KERNEL_AUTO asks tf for the automatic choice; as the outcome of a choice it
// means that no kernel fits.
enum kernel_id : int {
  KERNEL_AUTO = 0,
  KERNEL_71BIT_MUL24 = 1,
  KERNEL_75BIT_MUL32 = 2,
  KERNEL_95BIT_MUL32 = 3,
  KERNEL_BARRETT76_MUL32 = 4,
  KERNEL_BARRETT77_MUL32 = 5,
  KERNEL_BARRETT79_MUL32 = 6,
  KERNEL_BARRETT87_MUL32 = 7,
  KERNEL_BARRETT88_MUL32 = 8,
  KERNEL_BARRETT92_MUL32 = 9,
  KERNEL_75BIT_MUL32_GS = 10,
  KERNEL_95BIT_MUL32_GS = 11,
  KERNEL_BARRETT76_MUL32_GS = 12,
  KERNEL_BARRETT77_MUL32_GS = 13,
  KERNEL_BARRETT79_MUL32_GS = 14,
  KERNEL_BARRETT87_MUL32_GS = 15,
  KERNEL_BARRETT88_MUL32_GS = 16,
  KERNEL_BARRETT92_MUL32_GS = 17,
};

constexpr int KERNEL_ID_MAX = KERNEL_BARRETT92_MUL32_GS;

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
