// The host-native factor test behind every kernel id on the host device
// (TRIFEX_HOST_ARITHMETIC=native): the same verdicts as the portable kernels,
// computed the way a CPU computes fastest. The kernel shell gathers the q of
// a block, calls find_divisors and records the factors itself.
#pragma once

#include <cstdint>

namespace trifex::host_native {
// For every i < n: divides[i] = 1 when 2^exponent == 1 (mod q[i]), else 0. q[i] odd, 1 <= q[i] < 2^96
// (q = 1 gives 0). Thread-safe, no allocation.
void find_divisors(uint32_t exponent, const unsigned __int128* q, int n, uint8_t* divides);
// The candidates of a kernel shell's block lie on a line: q = first + step * offset, with offset the k
// offset in steps of NUM_CLASSES. Handing over the line and the offsets instead of every q lets each
// path form its own limbs of q.
struct candidate_line {
  unsigned __int128 first;  // q of offset 0
  uint64_t step;            // 2 NUM_CLASSES exponent
  unsigned __int128 at(uint32_t offset) const { return first + static_cast<unsigned __int128>(step) * offset; }
};

// find_divisors on q[i] = line.at(offsets[i]); every such q as find_divisors requires, and first + step
// offset below 2^128 for every offset (no wrap).
void find_divisors_on_line(uint32_t exponent, const candidate_line& line, const uint32_t* offsets, int n,
                           uint8_t* divides);

// Receives the offset of each divisor find_divisors_in_bits finds.
using divisor_sink = void (*)(void* context, uint32_t offset);

// The candidates of a sieve's bits: bit j of the range (bit j % 32 of words[j / 32], j < 32 word_count)
// stands for offset first_offset + j when set. Calls found(context, offset) for each candidate that
// divides 2^exponent - 1, in ascending order of offset; the same conditions on q as find_divisors_on_line.
void find_divisors_in_bits(uint32_t exponent, const candidate_line& line, const uint32_t* words,
                           uint32_t word_count, uint32_t first_offset, divisor_sink found, void* context);
}
