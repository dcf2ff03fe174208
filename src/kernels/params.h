// Compile-time constants shared by host and device code.
//
// The build switch MORE_CLASSES selects the second deliverable; every constant
// that depends on it is defined here and nowhere else.
#pragma once

#include <cstdint>

namespace trifex {

constexpr const char* TRIFEX_VERSION = "0.21";

constexpr int THREADS_PER_BLOCK = 256;

#ifdef MORE_CLASSES
constexpr int NUM_CLASSES = 4620;  // 4*3*5*7*11
constexpr int CLASSES_WITH_FACTORS = 960;
constexpr int SIEVE_SIZE = 193154;  // 2 * 13*17*19*23
constexpr uint64_t STAGE_K_SPAN = 1155000000000ULL;
constexpr uint64_t SELFTEST_WINDOW = 500000000ULL;
constexpr uint64_t SELFTEST_WINDOW_WIDE = 50000000000ULL;
// Sieve primes dividing NUM_CLASSES (never sieved): 3, 5, 7, 11.
constexpr int SIEVE_FIRST_CLASS_PRIME_INDEX = 4;
constexpr int SIEVE_WORD_STRIDE_FIRST = 7;
#else
constexpr int NUM_CLASSES = 420;  // 4*3*5*7
constexpr int CLASSES_WITH_FACTORS = 96;
constexpr int SIEVE_SIZE = 230945;  // 5 * 11*13*17*19
constexpr uint64_t STAGE_K_SPAN = 105000000000ULL;
constexpr uint64_t SELFTEST_WINDOW = 50000000ULL;
constexpr uint64_t SELFTEST_WINDOW_WIDE = 5000000000ULL;
// Sieve primes dividing NUM_CLASSES (never sieved): 3, 5, 7.
constexpr int SIEVE_FIRST_CLASS_PRIME_INDEX = 3;
constexpr int SIEVE_WORD_STRIDE_FIRST = 6;
#endif

constexpr int SIEVE_SIZE_LIMIT = 32;  // KiB
constexpr int SIEVE_SPLIT = 250;
constexpr int SIEVE_PRIMES_MIN = 2000;
constexpr int SIEVE_PRIMES_MAX = 200000;
constexpr int SIEVE_PRIMES_EXTRA = 25;

constexpr int NUM_STREAMS_MAX = 10;
constexpr int CPU_STREAMS_MAX = 5;

constexpr int RESULT_BUFFER_WORDS = 32;
constexpr int RESULT_BUFFER_BYTES = RESULT_BUFFER_WORDS * 4;
constexpr int MAX_FACTORS_PER_CLASS = 10;

constexpr int RET_FATAL_ERROR = 1000000001;
constexpr int RET_QUIT_REQUESTED = 1000000002;

}  // namespace trifex
