// trifex_75_gs and trifex_95_gs: the 32-bit-limb arithmetic of trifex_75 and
// trifex_95 (tf_96bit.cuh) fed by the device sieve's bit array.
#include <cstdint>

#include "kernels/params.h"
#include "kernels/tf_96bit.cuh"
#include "kernels/tf_candidates_gs.cuh"
#include "kernels/tf_kernels_gs.h"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex {
namespace {

template <int BITS>
struct tf96_arith {
  TRIFEX_HD static int96 q(uint32_t exponent, const int96& k_base, uint32_t offset) {
    return tf96::candidate(exponent, k_base, offset);
  }
  template <int L>
  TRIFEX_HD static void residues(uint32_t exponent, const int96 (&q)[L], int shiftcount, const int192& b_preinit,
                                 int96 (&r)[L]) {
    tf96::pow2_mod_lanes<BITS, L>(exponent, q, shiftcount, b_preinit, r);
  }
};

}  // namespace

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_75_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
                 int shiftcount, int192 b_preinit, uint32_t* res) {
  __shared__ uint16_t bitcount[THREADS_PER_BLOCK];
  TRIFEX_DYNAMIC_SHARED(int32_t, k_deltas);
  gs::test_device_sieve_block<tf96_arith<75>, TRIFEX_LANES>(
      exponent, k_base, gs::device_sieve_source{bit_array, bits_to_process, k_deltas, bitcount}, shiftcount,
      b_preinit, res);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_95_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
                 int shiftcount, int192 b_preinit, uint32_t* res) {
  __shared__ uint16_t bitcount[THREADS_PER_BLOCK];
  TRIFEX_DYNAMIC_SHARED(int32_t, k_deltas);
  gs::test_device_sieve_block<tf96_arith<95>, TRIFEX_LANES>(
      exponent, k_base, gs::device_sieve_source{bit_array, bits_to_process, k_deltas, bitcount}, shiftcount,
      b_preinit, res);
}

void launch_trifex_75_gs(const device::launch_config& config, uint32_t exponent, int96 k_base,
                         const uint32_t* bit_array, uint32_t bits_to_process, int shiftcount, int192 b_preinit,
                         uint32_t* res) {
  TRIFEX_LAUNCH(trifex_75_gs, config, true, exponent, k_base, bit_array, bits_to_process, shiftcount, b_preinit,
                res);
}

void launch_trifex_95_gs(const device::launch_config& config, uint32_t exponent, int96 k_base,
                         const uint32_t* bit_array, uint32_t bits_to_process, int shiftcount, int192 b_preinit,
                         uint32_t* res) {
  TRIFEX_LAUNCH(trifex_95_gs, config, true, exponent, k_base, bit_array, bits_to_process, shiftcount, b_preinit,
                res);
}

}  // namespace trifex
