// The device sieve: marks, on the device, which candidates of a stretch of a
// class (a chunk) have no factor among the first GPUSievePrimes primes.
//
// The chunk bit array (mystuff->d_sieve_bits, gpu_sieve_size bits): bit j
// stands for k = k_base + j*NUM_CLASSES, k_base being the value last passed
// to gpusieve_prepare_base, and is 1 when q = 2*exponent*k + 1 is divisible
// by none of the sieving primes 11 .. p_(P-1) (13 .. with MORE_CLASSES).
// Bit j is bit (j % 32) of the 32-bit word j / 32, words little-endian
// (equivalently bit j % 8 of byte j / 8). After gpusieve_run(mystuff, n) the
// bits below 65536 * ceil(min(gpu_sieve_size, n) / 65536) are valid; later
// bits keep older contents.
//
// Calling order per class: gpusieve_prepare_exponent, gpusieve_prepare_base
// with the class's first k, then per chunk gpusieve_run and the factor
// kernel, and gpusieve_prepare_base with the next chunk's k. Every call
// returns when its device work has finished; launch errors stay pending in
// the device runtime for the caller to collect. Host thread only.
#pragma once

#include <cstdint>

#include "driver/mystuff.h"

namespace trifex {

// Once per run (SieveOnGPU=1): rounds gpu_sieve_primes to the next valid row
// count, builds the tables, allocates the bit array and copies the tables to
// the device; sets gpu_sieve_primes, gpu_sieve_min_exp, d_sieve_bits,
// d_pinfo and d_rowinfo. A failing device call prints
// "gpusieve(<line>) : CUDA Runtime API error <code>: <text>." on stderr and
// exits with status -1; a failing host allocation exits with status 1.
void gpusieve_setup(mystuff_t* mystuff);

// Frees the three device buffers of gpusieve_setup (end of the run).
void gpusieve_release(mystuff_t* mystuff);

// Computes the inverses for mystuff->exponent, unless they are already on
// the device for that exponent.
void gpusieve_prepare_exponent(mystuff_t* mystuff);

// Computes every prime's first multiple from k_base on.
void gpusieve_prepare_base(mystuff_t* mystuff, uint64_t k_base);

// Sieves the first min(gpu_sieve_size, n) bits (rounded up to whole 65536-bit
// slices) of the chunk prepared last.
void gpusieve_run(mystuff_t* mystuff, uint64_t n);

}  // namespace trifex
