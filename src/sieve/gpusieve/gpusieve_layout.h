// The fixed layout of the device sieve's two tables, shared by the host
// set-up that builds them and the device code that reads them.
//
// primes: index 0-3 (2, 3, 5, 7) never sieve; index 4-53 are the head primes;
// from index 54 on the primes are arranged in rows of 256 columns, in five
// groups of rows with their own word formats:
//
//   group  rows       first prime  row kinds                         packed word (upper bits)
//   A      0-24       54           single rows, word i = p << 16     -
//   B      25         6454         one single row                    -
//   C      26-47      6710         base row + packed triples         e:7 d:7  << 18
//   D      48-316     12342        base row + packed quadruples      e:5 d:7  << 20
//   E      317-       81206        base row + packed quadruples      e:1 d:7  << 24
//
// In groups C, D, E with c rows, column i holds the c consecutive primes
// f + i*c .. f + i*c + c - 1 and row m of the group holds f + m + i*c in
// column i. A packed word stores d = (p - b)/2 and e = recip(b) - recip(p)
// against the prime b of its reference row, the row before the triple or
// quadruple it belongs to (the base row for the first one); its low bits,
// below the group's mask, are free for the prime's start offset.
//
// pinfo (bytes, read as 32-bit words):
//   head          256 words; word i (4 <= i < 54) = (p_i << 16) | offset,
//                 written by the offset kernel
//   A row         512 words: i = p << 16 | offset, 256 + i = recip_a(p)
//   B/base row    768 words: i = offset, 256 + i = recip, 512 + i = p
//   packed row    256 words: i = packed word | offset
//
// rowinfo (signed 32-bit): per row its block's byte offset, the prime index of
// column 0, the column step (group size) and the mask of the prime data, then
// (prime, inverse) pairs by prime index.
#pragma once

#include <cstdint>

namespace trifex::gpusieve {

// Layout arithmetic that both the host and the device evaluate.
#if defined(__CUDACC__)
#define GPUSIEVE_HD __host__ __device__ __forceinline__
#else
#define GPUSIEVE_HD inline
#endif

constexpr int ROW_COLUMNS = 256;
constexpr int HEAD_WORDS = 256;
constexpr int HEAD_BYTES = 4 * HEAD_WORDS;
constexpr int FIRST_ROW_PRIME = 54;  // index of the first prime in a row
// The first prime that sieves: 11 divides NUM_CLASSES in the 4620-class build.
#ifdef MORE_CLASSES
constexpr int FIRST_SIEVE_PRIME = 5;
#else
constexpr int FIRST_SIEVE_PRIME = 4;
#endif

// Words per row block.
constexpr int SINGLE_ROW_WORDS = 512;  // group A
constexpr int BASE_ROW_WORDS = 768;    // group B and the base rows of C, D, E
constexpr int PACKED_ROW_WORDS = 256;
// Word groups inside a block.
constexpr int RECIP_WORDS_AT = 256;
constexpr int PRIME_WORDS_AT = 512;

// Group boundaries in rows and prime indices.
constexpr int GROUP_A_ROWS = 25;
constexpr int GROUP_B_ROW = 25;
constexpr int GROUP_C_FIRST_ROW = 26;
constexpr int GROUP_D_FIRST_ROW = 48;
constexpr int GROUP_E_FIRST_ROW = 317;
constexpr int GROUP_B_FIRST_PRIME = FIRST_ROW_PRIME + ROW_COLUMNS * GROUP_A_ROWS;        // 6454
constexpr int GROUP_C_FIRST_PRIME = GROUP_B_FIRST_PRIME + ROW_COLUMNS;                   // 6710
constexpr int GROUP_D_FIRST_PRIME = GROUP_C_FIRST_PRIME + ROW_COLUMNS * (GROUP_D_FIRST_ROW - GROUP_C_FIRST_ROW);
constexpr int GROUP_E_FIRST_PRIME = GROUP_D_FIRST_PRIME + ROW_COLUMNS * (GROUP_E_FIRST_ROW - GROUP_D_FIRST_ROW);
static_assert(GROUP_D_FIRST_PRIME == 12342 && GROUP_E_FIRST_PRIME == 81206, "group boundaries");

// Packed words: shift of the (e, d) field and the largest e of each group.
constexpr int HALF_STEP_BITS = 7;
constexpr uint32_t HALF_STEP_MAX = 127;
constexpr int GROUP_C_SHIFT = 18, GROUP_D_SHIFT = 20, GROUP_E_SHIFT = 24;
constexpr uint32_t GROUP_C_RECIP_STEP_MAX = 127, GROUP_D_RECIP_STEP_MAX = 31, GROUP_E_RECIP_STEP_MAX = 1;
constexpr int GROUP_C_TUPLE = 3, GROUP_D_TUPLE = 4, GROUP_E_TUPLE = 4;

constexpr uint32_t ROW_MASK_A = 0xFFFF0000u;
constexpr uint32_t ROW_MASK_C = 0xFFFC0000u;
constexpr uint32_t ROW_MASK_D = 0xFFF00000u;
constexpr uint32_t ROW_MASK_E = 0xFF000000u;

// rowinfo sections (entries).
constexpr int ROWINFO_ROW_CAPACITY = 4224;
constexpr int ROWINFO_ROW_OFFSET = 0;
constexpr int ROWINFO_ROW_FIRST_PRIME = ROWINFO_ROW_CAPACITY;
constexpr int ROWINFO_ROW_GROUP_SIZE = 2 * ROWINFO_ROW_CAPACITY;
constexpr int ROWINFO_ROW_MASK = 3 * ROWINFO_ROW_CAPACITY;
constexpr int ROWINFO_PRIME_PAIRS = 4 * ROWINFO_ROW_CAPACITY;  // 16896

// The largest row count set-up accepts (GPUSievePrimes up to 1075000).
constexpr int MAX_ROWS = 4202;
static_assert(MAX_ROWS < ROWINFO_ROW_CAPACITY, "rowinfo holds every row");

// One device-sieve slice: the bits one SegSieve block sieves in shared memory.
constexpr int SLICE_BITS = 65536;
constexpr int SLICE_BYTES = SLICE_BITS / 8;
constexpr int SLICE_WORDS = SLICE_BITS / 32;

GPUSIEVE_HD constexpr int sieve_primes_of_rows(int rows) { return FIRST_ROW_PRIME + ROW_COLUMNS * rows; }

GPUSIEVE_HD constexpr int min_int(int a, int b) { return a < b ? a : b; }

// Rows of groups C, D, E for a row count (0 when the group is absent).
GPUSIEVE_HD constexpr int group_c_rows(int rows) {
  return rows > GROUP_C_FIRST_ROW ? min_int(rows, GROUP_D_FIRST_ROW) - GROUP_C_FIRST_ROW : 0;
}
GPUSIEVE_HD constexpr int group_d_rows(int rows) {
  return rows > GROUP_D_FIRST_ROW ? min_int(rows, GROUP_E_FIRST_ROW) - GROUP_D_FIRST_ROW : 0;
}
GPUSIEVE_HD constexpr int group_e_rows(int rows) { return rows > GROUP_E_FIRST_ROW ? rows - GROUP_E_FIRST_ROW : 0; }

// A row count is valid when every packed group ends on a whole triple or
// quadruple after its base row (group A rows are free, group B has one).
GPUSIEVE_HD constexpr bool row_count_valid(int rows) {
  if (rows < 0) return false;
  if (rows > 1 && (min_int(rows, 25) - 1) % 3 != 0) return false;
  if (rows == 26) return false;
  if (rows > 26 && (min_int(rows, 48) - 26) % 3 != 1) return false;
  if (rows > 48 && min_int(rows, 317) % 4 != 1) return false;
  if (rows > 317 && (rows - 317) % 4 != 1) return false;
  return true;
}

// Bytes of pinfo for a (valid) row count.
GPUSIEVE_HD constexpr int pinfo_bytes(int rows) {
  const int a = min_int(rows, GROUP_A_ROWS);
  int bytes = HEAD_BYTES + 4 * SINGLE_ROW_WORDS * a;
  if (rows > GROUP_B_ROW) bytes += 4 * BASE_ROW_WORDS;
  const int c = group_c_rows(rows), d = group_d_rows(rows), e = group_e_rows(rows);
  if (c > 0) bytes += 4 * BASE_ROW_WORDS + 4 * PACKED_ROW_WORDS * (c - 1);
  if (d > 0) bytes += 4 * BASE_ROW_WORDS + 4 * PACKED_ROW_WORDS * (d - 1);
  if (e > 0) bytes += 4 * BASE_ROW_WORDS + 4 * PACKED_ROW_WORDS * (e - 1);
  return bytes;
}

// Entries of rowinfo for P sieving primes.
GPUSIEVE_HD constexpr int rowinfo_entries(int primes) { return ROWINFO_PRIME_PAIRS + 2 * primes; }

static_assert(pinfo_bytes(0) == 1024 && pinfo_bytes(1) == 3072 && pinfo_bytes(322) == 364544 &&
                  pinfo_bytes(4202) == 4337664,
              "pinfo sizes");
static_assert(4 * rowinfo_entries(82486) == 727472, "rowinfo size");

}  // namespace trifex::gpusieve
