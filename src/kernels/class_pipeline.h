// The class pipelines: one residue class of one stage, sieved and tested.
#pragma once

#include <cstdint>

#include "driver/mystuff.h"

namespace trifex {

// Host-sieve pipeline for kernel ids 1-9. The host sieve must have been
// prepared for the class (host_sieve_prepare_class). While the device tests
// filled candidate buffers on several streams, the host sieves the next ones.
// Returns the number of factors the class reported (may exceed ten).
int process_class(uint64_t k_start, uint64_t k_max, mystuff_t* mystuff, int kernel_id);

// After a class with a measured host wait (cpu_wait >= 0): more sieve primes
// when the host waited more than 6 % of the class time, fewer below 2 %,
// within sieve_primes_min .. sieve_primes_upper_limit; never in the start-up
// self-test.
void tune_sieve_primes(mystuff_t* mystuff);

// Reports the factors the class left in h_RES: up to ten with their value,
// then one call with the count when there were ten or more.
void report_class_factors(mystuff_t* mystuff, bool words24, int count);

}  // namespace trifex
