// Read-only views of the host sieve's state, for tests and diagnostics.
#pragma once

#include <cstdint>

namespace trifex {

// Number of entries of the prime table (the largest sieve_limit plus spares).
constexpr int HOST_SIEVE_PRIME_TABLE_SIZE = 200025;

// Entry i of the prime table (0 <= i < HOST_SIEVE_PRIME_TABLE_SIZE) once set up.
int32_t host_sieve_table_prime(int index);

// Length of the current class's sieve prime list (its sieve_limit).
int host_sieve_prime_count();

// Entry i of the current class's sieve prime list and its start offset in the
// next segment to be sieved (0 <= i < host_sieve_prime_count()).
int32_t host_sieve_list_prime(int index);
int32_t host_sieve_k_init(int index);

// Next bit of the current segment to examine; SIEVE_SIZE when it is used up.
int host_sieve_resume_bit();

}  // namespace trifex
