// Host side of the device sieve's tables: the row count that GPUSievePrimes
// becomes, the list of primes, the two reciprocal forms and the layout of
// pinfo and rowinfo (gpusieve_layout.h). Pure functions on host memory, used
// by gpusieve_setup and by the tests.
#pragma once

#include <cstdint>

namespace trifex {

// Fills out[0 .. n-1] with the first n primes (2, 3, 5, ...), sieving the odd
// numbers below 40*n. Prints "error allocating tiny_soe flags" and exits with
// status 1 when the flags cannot be allocated.
void tiny_soe(int n, uint32_t* out);

namespace gpusieve {

// The smallest valid row count R with 54 + 256*R >= the request, counted from
// floor((gpu_sieve_primes - 54) / 256), or from 0 below 310.
int adjusted_row_count(int gpu_sieve_primes);

// floor((2^32 - 1) / p) + 1 (groups A, B, C) and floor(2^32/p - 0.5) in
// double precision (groups D, E): two approximations of 2^32/p.
uint32_t recip_a(uint32_t p);
uint32_t recip_b(uint32_t p);

// Lays out primes[0 .. 54 + 256*rows - 1] for a valid row count: pinfo
// (pinfo_bytes(rows) bytes) and rowinfo (rowinfo_entries(P) entries) are
// overwritten completely; the head, the offsets and the inverses are left 0.
// Prints "Bad compress: p, d, e" for every packed word whose fields overflow
// and returns how many there were (the word is stored anyway).
int build_tables(const uint32_t* primes, int rows, uint32_t* pinfo, int32_t* rowinfo);

}  // namespace gpusieve
}  // namespace trifex
