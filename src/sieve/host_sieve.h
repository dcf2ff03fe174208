// The host sieve: turns one residue class of k into ascending offsets of the
// candidates q = 2*k*exponent + 1 that have no small prime divisor.
//
// Within a class, bit b stands for k = k_start + b*NUM_CLASSES. The bits are
// sieved in segments of SIEVE_SIZE bits and handed out in candidate-offset
// buffers; every fill continues where the previous one stopped. The module
// state exists once per process and is used from the host thread only.
#pragma once

#include <cstdint>

namespace trifex {

// Once per run, before any class: builds the prime table and the lookup
// tables and allocates the two bit arrays. Prints
// "ERROR: can't allocate the host sieve buffers" and exits with status 1 when
// the arrays cannot be allocated. May be called again after host_sieve_release.
void host_sieve_setup();

// Frees the two bit arrays (end of the run).
void host_sieve_release();

// Starts a class: selects the first sieve_limit usable primes (250..200000),
// computes where each first divides a candidate and builds the pre-sieved
// pattern. The next fill starts at k = k_start.
void host_sieve_prepare_class(uint32_t exponent, uint64_t k_start, int sieve_limit);

// Writes exactly ktab_size strictly increasing offsets of surviving candidates,
// counted in bits from the bit where this call started; the sieve is left just
// after the last one. The caller advances its k base by
// (ktab[ktab_size - 1] + 1) * NUM_CLASSES. sieve_limit must be the value that
// prepared the class.
void host_sieve_fill_ktab(int ktab_size, uint32_t* ktab, int sieve_limit);

// x with 0 <= x < m and a*x = c (mod m), for prime m, 0 < a < m, 0 <= c < m.
int mod_div(int a, int m, int c);

}  // namespace trifex
