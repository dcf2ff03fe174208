// The barrett kernels of the device-sieve pipeline: the arithmetic of the
// host-sieve barrett kernels (tf_barrett96.cuh) fed by the device sieve's bit
// array.
#include <cstdint>

#include "kernels/params.h"
#include "kernels/tf_barrett96.cuh"
#include "kernels/tf_candidates_gs.cuh"
#include "kernels/tf_kernels_gs.h"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex {
namespace {

template <int BITS>
struct barrett_arith {
  TRIFEX_HD static int96 q(uint32_t exponent, const int96& k_base, uint32_t offset) {
    return barrett96::candidate_q(exponent, barrett96::candidate_k(k_base, offset));
  }
  template <int L>
  TRIFEX_HD static void residues(uint32_t exponent, const int96 (&q)[L], int shiftcount, const int192& b_preinit,
                                 int96 (&r)[L]) {
    barrett96::pow2_mod_lanes<BITS>(exponent, q, shiftcount, b_preinit, r);
  }
};

}  // namespace

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_barrett76_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
                        int shiftcount, int192 b_preinit, uint32_t* res) {
  __shared__ uint16_t bitcount[THREADS_PER_BLOCK];
  TRIFEX_DYNAMIC_SHARED(int32_t, k_deltas);
  gs::test_device_sieve_block<barrett_arith<76>, TRIFEX_LANES>(
      exponent, k_base, gs::device_sieve_source{bit_array, bits_to_process, k_deltas, bitcount}, shiftcount,
      b_preinit, res);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_barrett77_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
                        int shiftcount, int192 b_preinit, uint32_t* res) {
  __shared__ uint16_t bitcount[THREADS_PER_BLOCK];
  TRIFEX_DYNAMIC_SHARED(int32_t, k_deltas);
  gs::test_device_sieve_block<barrett_arith<77>, TRIFEX_LANES>(
      exponent, k_base, gs::device_sieve_source{bit_array, bits_to_process, k_deltas, bitcount}, shiftcount,
      b_preinit, res);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_barrett79_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
                        int shiftcount, int192 b_preinit, uint32_t* res) {
  __shared__ uint16_t bitcount[THREADS_PER_BLOCK];
  TRIFEX_DYNAMIC_SHARED(int32_t, k_deltas);
  gs::test_device_sieve_block<barrett_arith<79>, TRIFEX_LANES>(
      exponent, k_base, gs::device_sieve_source{bit_array, bits_to_process, k_deltas, bitcount}, shiftcount,
      b_preinit, res);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_barrett87_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
                        int shiftcount, int192 b_preinit, uint32_t* res,
                        int bit_max64) {
  (void)bit_max64;  // see trifex_barrett87: each candidate is normalised by its own length
  __shared__ uint16_t bitcount[THREADS_PER_BLOCK];
  TRIFEX_DYNAMIC_SHARED(int32_t, k_deltas);
  gs::test_device_sieve_block<barrett_arith<87>, TRIFEX_LANES>(
      exponent, k_base, gs::device_sieve_source{bit_array, bits_to_process, k_deltas, bitcount}, shiftcount,
      b_preinit, res);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_barrett88_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
                        int shiftcount, int192 b_preinit, uint32_t* res,
                        int bit_max64) {
  (void)bit_max64;  // see trifex_barrett87: each candidate is normalised by its own length
  __shared__ uint16_t bitcount[THREADS_PER_BLOCK];
  TRIFEX_DYNAMIC_SHARED(int32_t, k_deltas);
  gs::test_device_sieve_block<barrett_arith<88>, TRIFEX_LANES>(
      exponent, k_base, gs::device_sieve_source{bit_array, bits_to_process, k_deltas, bitcount}, shiftcount,
      b_preinit, res);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_barrett92_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
                        int shiftcount, int192 b_preinit, uint32_t* res,
                        int bit_max64) {
  (void)bit_max64;  // see trifex_barrett87: each candidate is normalised by its own length
  __shared__ uint16_t bitcount[THREADS_PER_BLOCK];
  TRIFEX_DYNAMIC_SHARED(int32_t, k_deltas);
  gs::test_device_sieve_block<barrett_arith<92>, TRIFEX_LANES>(
      exponent, k_base, gs::device_sieve_source{bit_array, bits_to_process, k_deltas, bitcount}, shiftcount,
      b_preinit, res);
}

void launch_trifex_barrett76_gs(const device::launch_config& config, uint32_t exponent, int96 k_base,
                                const uint32_t* bit_array, uint32_t bits_to_process, int shiftcount,
                                int192 b_preinit, uint32_t* res) {
  TRIFEX_LAUNCH(trifex_barrett76_gs, config, true, exponent, k_base, bit_array, bits_to_process, shiftcount,
                b_preinit, res);
}

void launch_trifex_barrett77_gs(const device::launch_config& config, uint32_t exponent, int96 k_base,
                                const uint32_t* bit_array, uint32_t bits_to_process, int shiftcount,
                                int192 b_preinit, uint32_t* res) {
  TRIFEX_LAUNCH(trifex_barrett77_gs, config, true, exponent, k_base, bit_array, bits_to_process, shiftcount,
                b_preinit, res);
}

void launch_trifex_barrett79_gs(const device::launch_config& config, uint32_t exponent, int96 k_base,
                                const uint32_t* bit_array, uint32_t bits_to_process, int shiftcount,
                                int192 b_preinit, uint32_t* res) {
  TRIFEX_LAUNCH(trifex_barrett79_gs, config, true, exponent, k_base, bit_array, bits_to_process, shiftcount,
                b_preinit, res);
}

void launch_trifex_barrett87_gs(const device::launch_config& config, uint32_t exponent, int96 k_base,
                                const uint32_t* bit_array, uint32_t bits_to_process, int shiftcount,
                                int192 b_preinit, uint32_t* res, int bit_max64) {
  TRIFEX_LAUNCH(trifex_barrett87_gs, config, true, exponent, k_base, bit_array, bits_to_process, shiftcount,
                b_preinit, res, bit_max64);
}

void launch_trifex_barrett88_gs(const device::launch_config& config, uint32_t exponent, int96 k_base,
                                const uint32_t* bit_array, uint32_t bits_to_process, int shiftcount,
                                int192 b_preinit, uint32_t* res, int bit_max64) {
  TRIFEX_LAUNCH(trifex_barrett88_gs, config, true, exponent, k_base, bit_array, bits_to_process, shiftcount,
                b_preinit, res, bit_max64);
}

void launch_trifex_barrett92_gs(const device::launch_config& config, uint32_t exponent, int96 k_base,
                                const uint32_t* bit_array, uint32_t bits_to_process, int shiftcount,
                                int192 b_preinit, uint32_t* res, int bit_max64) {
  TRIFEX_LAUNCH(trifex_barrett92_gs, config, true, exponent, k_base, bit_array, bits_to_process, shiftcount,
                b_preinit, res, bit_max64);
}

}  // namespace trifex
