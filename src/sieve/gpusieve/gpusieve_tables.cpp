#include "sieve/gpusieve/gpusieve_tables.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "sieve/gpusieve/gpusieve_layout.h"

namespace trifex {

void tiny_soe(int n, uint32_t* out) {
  const int64_t flags_count = 20 * static_cast<int64_t>(n);
  std::unique_ptr<unsigned char[]> flags(new (std::nothrow) unsigned char[flags_count]);
  if (!flags) {
    std::printf("error allocating tiny_soe flags\n");
    std::exit(1);
  }
  std::memset(flags.get(), 1, flags_count);
  int found = 0;
  if (found < n) out[found++] = 2;
  // Flag j stands for the odd number 2j + 1.
  const int64_t sieve_end = static_cast<int64_t>(std::sqrt(40.0 * n));
  int64_t j = 1;
  for (; j < sieve_end && found < n; ++j) {
    if (!flags[j]) continue;
    const int64_t p = 2 * j + 1;
    for (int64_t m = j + p; m < flags_count; m += p) flags[m] = 0;
    out[found++] = static_cast<uint32_t>(p);
  }
  for (; found < n && j < flags_count; ++j) {
    if (flags[j]) out[found++] = static_cast<uint32_t>(2 * j + 1);
  }
}

namespace gpusieve {

int adjusted_row_count(int gpu_sieve_primes) {
  int rows = gpu_sieve_primes < 310 ? 0 : (gpu_sieve_primes - FIRST_ROW_PRIME) / ROW_COLUMNS;
  while (!row_count_valid(rows)) ++rows;
  return rows;
}

uint32_t recip_a(uint32_t p) { return 0xFFFFFFFFu / p + 1; }

uint32_t recip_b(uint32_t p) { return static_cast<uint32_t>(4294967296.0 / p - 0.5); }

namespace {

// The two reciprocal forms as types, so that the table loops inline them.
struct recip_a_form {
  uint32_t operator()(uint32_t p) const { return recip_a(p); }
};
struct recip_b_form {
  uint32_t operator()(uint32_t p) const { return recip_b(p); }
};

class table_writer {
 public:
  table_writer(const uint32_t* primes, uint32_t* pinfo, int32_t* rowinfo)
      : primes_(primes), pinfo_(pinfo), rowinfo_(rowinfo) {}

  // Group A: prime in the upper half of word i, reciprocal in word 256 + i.
  void single_rows(int count) {
    for (int r = 0; r < count; ++r) {
      const int first = FIRST_ROW_PRIME + ROW_COLUMNS * r;
      describe_row(first, 1, ROW_MASK_A);
      for (int i = 0; i < ROW_COLUMNS; ++i) {
        const uint32_t p = primes_[first + i];
        pinfo_[at_ + i] = p << 16;
        pinfo_[at_ + RECIP_WORDS_AT + i] = recip_a(p);
      }
      at_ += SINGLE_ROW_WORDS;
    }
  }

  // Group B, or the base row of C, D, E: offset word 0, reciprocal, prime.
  template <typename Recip>
  void base_row(int first, int step, Recip recip) {
    describe_row(first, step, 0);
    for (int i = 0; i < ROW_COLUMNS; ++i) {
      const uint32_t p = primes_[first + i * step];
      pinfo_[at_ + i] = 0;
      pinfo_[at_ + RECIP_WORDS_AT + i] = recip(p);
      pinfo_[at_ + PRIME_WORDS_AT + i] = p;
    }
    at_ += BASE_ROW_WORDS;
  }

  // A group of `rows` rows from prime index `first`: its base row, then the
  // packed rows, each tuple against the row before it. Columns are laid out
  // a few at a time down all rows, so that the reads of the prime list stay
  // sequential although a row takes every rows-th prime.
  template <typename Recip>
  void packed_group(int first, int rows, int tuple, int shift, uint32_t recip_step_max, uint32_t mask,
                    Recip recip) {
    if (rows == 0) return;
    const int group_at = at_;
    base_row(first, rows, recip);
    for (int m = 1; m < rows; ++m) {
      describe_row(first + m, rows, mask);
      at_ += PACKED_ROW_WORDS;
    }
    constexpr int TILE = 16;
    for (int i0 = 0; i0 < ROW_COLUMNS; i0 += TILE) {
      uint32_t ref_p[TILE], ref_recip[TILE];
      for (int i = 0; i < TILE; ++i) {
        ref_p[i] = pinfo_[group_at + PRIME_WORDS_AT + i0 + i];
        ref_recip[i] = pinfo_[group_at + RECIP_WORDS_AT + i0 + i];
      }
      uint32_t* word = pinfo_ + group_at + BASE_ROW_WORDS + i0;
      for (int m = 1; m < rows; ++m, word += PACKED_ROW_WORDS) {
        const bool new_reference = m % tuple == 0;
        for (int i = 0; i < TILE; ++i) {
          const uint32_t p = primes_[first + m + (i0 + i) * rows];
          const uint32_t p_recip = recip(p);
          const uint32_t d = (p - ref_p[i]) / 2;
          const uint32_t e = ref_recip[i] - p_recip;
          if (d > HALF_STEP_MAX || e > recip_step_max) {
            std::printf("Bad compress: %d, %d, %d\n", static_cast<int>(p), static_cast<int>(d), static_cast<int>(e));
            ++bad_compress_;
          }
          word[i] = ((e << HALF_STEP_BITS) + d) << shift;
          if (new_reference) {
            ref_p[i] = p;
            ref_recip[i] = p_recip;
          }
        }
      }
    }
  }

  int bad_compress() const { return bad_compress_; }

 private:
  void describe_row(int first_prime, int group_size, uint32_t mask) {
    rowinfo_[ROWINFO_ROW_OFFSET + row_] = 4 * at_;
    rowinfo_[ROWINFO_ROW_FIRST_PRIME + row_] = first_prime;
    rowinfo_[ROWINFO_ROW_GROUP_SIZE + row_] = group_size;
    rowinfo_[ROWINFO_ROW_MASK + row_] = static_cast<int32_t>(mask);
    ++row_;
  }

  const uint32_t* primes_;
  uint32_t* pinfo_;
  int32_t* rowinfo_;
  int at_ = HEAD_WORDS;  // next block, in words
  int row_ = 0;
  int bad_compress_ = 0;
};

}  // namespace

int build_tables(const uint32_t* primes, int rows, uint32_t* pinfo, int32_t* rowinfo) {
  const int prime_count = sieve_primes_of_rows(rows);
  // Every word is written, the parts the kernels fill in as zeros.
  std::memset(pinfo, 0, HEAD_BYTES);
  for (int section = 0; section < 4; ++section) {
    std::memset(rowinfo + section * ROWINFO_ROW_CAPACITY + rows, 0,
                sizeof(int32_t) * (ROWINFO_ROW_CAPACITY - rows));
  }
  std::memset(rowinfo + ROWINFO_PRIME_PAIRS, 0, sizeof(int32_t) * 8);
  for (int i = 4; i < prime_count; ++i) rowinfo[ROWINFO_PRIME_PAIRS + 2 * i + 1] = 0;

  table_writer writer(primes, pinfo, rowinfo);
  writer.single_rows(min_int(rows, GROUP_A_ROWS));
  if (rows > GROUP_B_ROW) writer.base_row(GROUP_B_FIRST_PRIME, 1, recip_a_form{});
  writer.packed_group(GROUP_C_FIRST_PRIME, group_c_rows(rows), GROUP_C_TUPLE, GROUP_C_SHIFT, GROUP_C_RECIP_STEP_MAX,
                      ROW_MASK_C, recip_a_form{});
  writer.packed_group(GROUP_D_FIRST_PRIME, group_d_rows(rows), GROUP_D_TUPLE, GROUP_D_SHIFT, GROUP_D_RECIP_STEP_MAX,
                      ROW_MASK_D, recip_b_form{});
  writer.packed_group(GROUP_E_FIRST_PRIME, group_e_rows(rows), GROUP_E_TUPLE, GROUP_E_SHIFT, GROUP_E_RECIP_STEP_MAX,
                      ROW_MASK_E, recip_b_form{});

  for (int i = 4; i < prime_count; ++i) rowinfo[ROWINFO_PRIME_PAIRS + 2 * i] = static_cast<int32_t>(primes[i]);
  return writer.bad_compress();
}

}  // namespace gpusieve
}  // namespace trifex
