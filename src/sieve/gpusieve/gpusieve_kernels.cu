// The device sieve's kernels and the host functions that launch them.
//
// CalcModularInverses (once per exponent) and CalcBitToClear (once per chunk
// base) run one thread per sieving prime: block 0 takes the head primes
// (thread t = prime index t), block r + 1 column t of row r. SegSieve sieves
// one 65536-bit slice per block in shared memory, reading primes and offsets
// from pinfo alone. The host device runs SegSieveHostSlices instead (one
// thread per block of several slices, gpusieve_host_slice.h), or SegSieve
// itself with TRIFEX_HOST_ARITHMETIC=portable.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "driver/mystuff.h"
#include "kernels/params.h"
#include "kernels/wide_int.h"
#include "platform/device.h"
#include "platform/device_compat.h"
#include "sieve/gpusieve/gpusieve.h"
#include "sieve/gpusieve/gpusieve_decode.cuh"
#include "sieve/gpusieve/gpusieve_layout.h"
#include "sieve/gpusieve/gpusieve_module.h"
#if !defined(__CUDACC__)
#include "sieve/gpusieve/gpusieve_host_slice.h"
#endif

namespace trifex {

static_assert(THREADS_PER_BLOCK == gpusieve::ROW_COLUMNS, "one thread per column of a row");
static_assert(gpusieve::SLICE_WORDS % THREADS_PER_BLOCK == 0, "threads share a slice evenly");

namespace gpusieve {
namespace {

struct module_state {
  int rows = 0;
  uint32_t last_exponent = 0;  // 0: no inverses on the device
};

// The device sieve exists once per process.
module_state state;

// Index of the prime that thread t of block b works on, or -1.
__device__ __forceinline__ int prime_index(const int* rowinfo, unsigned b, unsigned t) {
  if (b == 0) {
    return t >= static_cast<unsigned>(FIRST_SIEVE_PRIME) && t < static_cast<unsigned>(FIRST_ROW_PRIME)
               ? static_cast<int>(t)
               : -1;
  }
  const unsigned r = b - 1;
  return rowinfo[ROWINFO_ROW_FIRST_PRIME + r] + static_cast<int>(t) * rowinfo[ROWINFO_ROW_GROUP_SIZE + r];
}

__device__ __forceinline__ void clear_bit(uint32_t* words, uint32_t j) { words[j >> 5] &= ~(1u << (j & 31)); }

}  // namespace
}  // namespace gpusieve

// inverse_i = (2 * NUM_CLASSES * exponent)^-1 mod p_i: the step of q mod p_i
// from one bit to the next, inverted.
__global__ void __launch_bounds__(THREADS_PER_BLOCK) CalcModularInverses(uint32_t exponent, int* rowinfo) {
  const int i = gpusieve::prime_index(rowinfo, blockIdx.x, threadIdx.x);
  if (i < 0) return;
  int* pair = rowinfo + gpusieve::ROWINFO_PRIME_PAIRS + 2 * i;
  const uint32_t p = static_cast<uint32_t>(pair[0]);
  const uint32_t step = static_cast<uint32_t>((2ull * NUM_CLASSES * exponent) % p);
  pair[1] = static_cast<int>(gpusieve::inverse_mod(step, p));
}

// offset_i = the first bit j with 2 * exponent * (k_base + j * NUM_CLASSES) + 1
// divisible by p_i, stored beside the prime's data in pinfo.
__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    CalcBitToClear(uint32_t exponent, int96 k_base, int* rowinfo, unsigned char* pinfo) {
  const int i = gpusieve::prime_index(rowinfo, blockIdx.x, threadIdx.x);
  if (i < 0) return;
  const int* pair = rowinfo + gpusieve::ROWINFO_PRIME_PAIRS + 2 * i;
  const uint32_t p = static_cast<uint32_t>(pair[0]);
  const uint64_t inverse = static_cast<uint32_t>(pair[1]);
  const uint64_t k = (static_cast<uint64_t>(k_base.d1) << 32 | k_base.d0) % p;
  const uint64_t r = (2ull * exponent * k) % p;
  const uint32_t offset = static_cast<uint32_t>(((p - 1 - r) * inverse) % p);
  uint32_t* info = reinterpret_cast<uint32_t*>(pinfo);
  if (blockIdx.x == 0) {
    info[i] = p << 16 | offset;
    return;
  }
  const unsigned row = blockIdx.x - 1;
  const uint32_t mask = static_cast<uint32_t>(rowinfo[gpusieve::ROWINFO_ROW_MASK + row]);
  uint32_t& word = info[rowinfo[gpusieve::ROWINFO_ROW_OFFSET + row] / 4 + threadIdx.x];
  word = (word & mask) | offset;
}

// Block b sieves bits 65536*b .. 65536*b + 65535 of the chunk. Each thread
// owns 256 bits of the slice for the head primes (so they need neither
// atomics nor a barrier) and then sieves column t of every row into the
// shared slice.
__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    SegSieve(unsigned char* bit_array, const unsigned char* pinfo, unsigned rows) {
  using namespace gpusieve;
  constexpr int OWN_WORDS = SLICE_WORDS / THREADS_PER_BLOCK;
  __shared__ uint32_t slice[SLICE_WORDS];
  const uint32_t* info = reinterpret_cast<const uint32_t*>(pinfo);
  const unsigned t = threadIdx.x;
  const uint32_t base = blockIdx.x * static_cast<uint32_t>(SLICE_BITS);

  uint32_t* own = slice + OWN_WORDS * t;
  for (int w = 0; w < OWN_WORDS; ++w) own[w] = ~0u;
  const uint32_t own_base = base + 32 * OWN_WORDS * t;
  for (int i = FIRST_SIEVE_PRIME; i < FIRST_ROW_PRIME; ++i) {
    const uint32_t p = head_prime(info[i]);
    for (uint32_t j = first_hit_exact(own_base, head_offset(info[i]), p); j < 32 * OWN_WORDS; j += p) {
      clear_bit(own, j);
    }
  }
  __syncthreads();

  for_each_row_prime(info, static_cast<int>(rows), static_cast<int>(t), [&](uint32_t p, uint32_t recip, uint32_t offset) {
    for (uint32_t j = first_hit(base, offset, p, recip); j < static_cast<uint32_t>(SLICE_BITS); j += p) {
      atomicAnd(&slice[j >> 5], ~(1u << (j & 31)));
    }
  });
  __syncthreads();

  uint32_t* out = reinterpret_cast<uint32_t*>(bit_array) + static_cast<size_t>(blockIdx.x) * SLICE_WORDS;
  for (int w = 0; w < OWN_WORDS; ++w) out[t + THREADS_PER_BLOCK * w] = slice[t + THREADS_PER_BLOCK * w];
}
TRIFEX_STATIC_SHARED_BYTES(SegSieve, gpusieve::SLICE_WORDS * sizeof(uint32_t));

#if !defined(__CUDACC__)
// SegSieve for the host device: thread 0 of block b sieves slices
// per_block*b .. (up to `slices`) in place, so a block costs no fiber
// switches, barriers or atomics, and each prime's first multiple serves
// several slices.
__global__ void SegSieveHostSlices(unsigned char* bit_array, const unsigned char* pinfo, unsigned rows,
                                   unsigned slices, unsigned per_block, gpusieve::host_slice::sieve_path path) {
  if (threadIdx.x != 0) return;
  const unsigned first = blockIdx.x * per_block;
  const unsigned count = std::min(per_block, slices - first);
  uint32_t* words = reinterpret_cast<uint32_t*>(bit_array) + static_cast<size_t>(first) * gpusieve::SLICE_WORDS;
  gpusieve::host_slice::sieve_slices(words, reinterpret_cast<const uint32_t*>(pinfo), static_cast<int>(rows),
                                     first * static_cast<uint32_t>(gpusieve::SLICE_BITS), static_cast<int>(count),
                                     path);
}
#endif

namespace gpusieve {

void set_rows(int rows) {
  state.rows = rows;
  state.last_exponent = 0;
}

int rows() { return state.rows; }

namespace {

device::launch_config grid_of(unsigned blocks) {
  device::launch_config config;
  config.grid = {blocks, 1, 1};
  config.block = {static_cast<unsigned>(THREADS_PER_BLOCK), 1, 1};
  return config;
}

}  // namespace

#if !defined(TRIFEX_DEVICE_CUDA)
// TRIFEX_HOST_ARITHMETIC=portable runs what a GPU runs, the sieve included.
slice_method default_slice_method() {
#if defined(TRIFEX_HOST_NATIVE_ARITHMETIC)
  return slice_method::host_slices;
#else
  return slice_method::cooperative;
#endif
}

void run_segsieve(unsigned blocks, unsigned char* bit_array, const unsigned char* pinfo, unsigned rows,
                  slice_method method, host_slice::sieve_path path) {
  if (method == slice_method::cooperative) {
    TRIFEX_LAUNCH(SegSieve, grid_of(blocks), true, bit_array, pinfo, rows);
  } else {
    device::properties props;
    device::get_device_properties(&props, 0);
    const unsigned per_block =
        static_cast<unsigned>(host_slice::block_slices(blocks, static_cast<unsigned>(props.multiprocessor_count)));
    TRIFEX_LAUNCH(SegSieveHostSlices, grid_of((blocks + per_block - 1) / per_block), false, bit_array, pinfo, rows,
                  blocks, per_block, path);
  }
  device::synchronize();
}
#endif

}  // namespace gpusieve

void gpusieve_prepare_exponent(mystuff_t* mystuff) {
  if (mystuff->exponent == gpusieve::state.last_exponent) return;
  TRIFEX_LAUNCH(CalcModularInverses, gpusieve::grid_of(gpusieve::state.rows + 1), false, mystuff->exponent,
                mystuff->d_rowinfo);
  // Inverses that a failed launch never wrote are not the exponent's: the
  // next call computes them again.
  if (device::synchronize() == device::success && device::peek_last_error() == device::success) {
    gpusieve::state.last_exponent = mystuff->exponent;
  }
}

void gpusieve_prepare_base(mystuff_t* mystuff, uint64_t k_base) {
  const int96 k96{static_cast<uint32_t>(k_base), static_cast<uint32_t>(k_base >> 32), 0u};
  TRIFEX_LAUNCH(CalcBitToClear, gpusieve::grid_of(gpusieve::state.rows + 1), false, mystuff->exponent, k96,
                mystuff->d_rowinfo, mystuff->d_pinfo);
  device::synchronize();
}

void gpusieve_run(mystuff_t* mystuff, uint64_t n) {
  const uint64_t bits = std::min<uint64_t>(static_cast<uint64_t>(mystuff->gpu_sieve_size), n);
  const unsigned blocks = static_cast<unsigned>((bits + gpusieve::SLICE_BITS - 1) / gpusieve::SLICE_BITS);
  unsigned char* bit_array = reinterpret_cast<unsigned char*>(mystuff->d_sieve_bits);
  const unsigned rows = static_cast<unsigned>(gpusieve::state.rows);
#if defined(TRIFEX_DEVICE_CUDA)
  TRIFEX_LAUNCH(SegSieve, gpusieve::grid_of(blocks), true, bit_array, mystuff->d_pinfo, rows);
  device::synchronize();
#else
  gpusieve::run_segsieve(blocks, bit_array, mystuff->d_pinfo, rows, gpusieve::default_slice_method(),
                         gpusieve::host_slice::running_sieve_path());
#endif
}

}  // namespace trifex
