// The barrett kernels of the host-sieve pipeline and their launch functions.
// The arithmetic is in tf_barrett96.cuh; each kernel only finds its k.
#include <cstdint>

#include "kernels/factor_kernels.h"
#include "kernels/record_factor.cuh"
#include "kernels/tf_barrett96.cuh"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex {
namespace {

// Thread t tests k = k_base + k_tab[t] * NUM_CLASSES (with the threads up to
// t + TRIFEX_LANES - 1 when one call runs several lanes).
template <int BITS>
__device__ __forceinline__ void test_host_sieve_candidate(uint32_t exponent, const int96& k_base,
                                                          const uint32_t* k_tab, int shiftcount,
                                                          const int192& b_preinit, uint32_t* res) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  int96 q[TRIFEX_LANES];
  TRIFEX_UNROLL
  for (int l = 0; l < TRIFEX_LANES; ++l) {
    q[l] = barrett96::candidate_q(exponent, barrett96::candidate_k(k_base, k_tab[t + l]));
  }
  int96 r[TRIFEX_LANES];
  barrett96::pow2_mod_lanes<BITS>(exponent, q, shiftcount, b_preinit, r);
  TRIFEX_UNROLL
  for (int l = 0; l < TRIFEX_LANES; ++l) {
    if (barrett96::is_one(r[l])) record_factor(res, q[l]);
  }
}

}  // namespace

__global__ void __launch_bounds__(256) trifex_barrett76(uint32_t exponent, int96 k_base, const uint32_t* k_tab,
                                                        int shiftcount, int192 b_preinit, uint32_t* res) {
  test_host_sieve_candidate<76>(exponent, k_base, k_tab, shiftcount, b_preinit, res);
}

__global__ void __launch_bounds__(256) trifex_barrett77(uint32_t exponent, int96 k_base, const uint32_t* k_tab,
                                                        int shiftcount, int192 b_preinit, uint32_t* res) {
  test_host_sieve_candidate<77>(exponent, k_base, k_tab, shiftcount, b_preinit, res);
}

__global__ void __launch_bounds__(256) trifex_barrett79(uint32_t exponent, int96 k_base, const uint32_t* k_tab,
                                                        int shiftcount, int192 b_preinit, uint32_t* res) {
  test_host_sieve_candidate<79>(exponent, k_base, k_tab, shiftcount, b_preinit, res);
}

// bit_max64 (bit_min - 63) is part of the interface of the three widest
// kernels; the arithmetic normalises every candidate by its own bit length
// instead, which also covers the candidates past k_max of a class's last
// launch (up to 2^69 above the level, several bits at the lowest levels).
__global__ void __launch_bounds__(256) trifex_barrett87(uint32_t exponent, int96 k_base, const uint32_t* k_tab,
                                                        int shiftcount, int192 b_preinit, uint32_t* res,
                                                        int bit_max64) {
  (void)bit_max64;
  test_host_sieve_candidate<87>(exponent, k_base, k_tab, shiftcount, b_preinit, res);
}

__global__ void __launch_bounds__(256) trifex_barrett88(uint32_t exponent, int96 k_base, const uint32_t* k_tab,
                                                        int shiftcount, int192 b_preinit, uint32_t* res,
                                                        int bit_max64) {
  (void)bit_max64;
  test_host_sieve_candidate<88>(exponent, k_base, k_tab, shiftcount, b_preinit, res);
}

__global__ void __launch_bounds__(256) trifex_barrett92(uint32_t exponent, int96 k_base, const uint32_t* k_tab,
                                                        int shiftcount, int192 b_preinit, uint32_t* res,
                                                        int bit_max64) {
  (void)bit_max64;
  test_host_sieve_candidate<92>(exponent, k_base, k_tab, shiftcount, b_preinit, res);
}

void launch_trifex_barrett76(const device::launch_config& config, uint32_t exponent, int96 k_base,
                             const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res) {
  TRIFEX_LAUNCH_LANES(trifex_barrett76, config, exponent, k_base, k_tab, shiftcount, b_preinit, res);
}

void launch_trifex_barrett77(const device::launch_config& config, uint32_t exponent, int96 k_base,
                             const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res) {
  TRIFEX_LAUNCH_LANES(trifex_barrett77, config, exponent, k_base, k_tab, shiftcount, b_preinit, res);
}

void launch_trifex_barrett79(const device::launch_config& config, uint32_t exponent, int96 k_base,
                             const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res) {
  TRIFEX_LAUNCH_LANES(trifex_barrett79, config, exponent, k_base, k_tab, shiftcount, b_preinit, res);
}

void launch_trifex_barrett87(const device::launch_config& config, uint32_t exponent, int96 k_base,
                             const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res,
                             int bit_max64) {
  TRIFEX_LAUNCH_LANES(trifex_barrett87, config, exponent, k_base, k_tab, shiftcount, b_preinit, res, bit_max64);
}

void launch_trifex_barrett88(const device::launch_config& config, uint32_t exponent, int96 k_base,
                             const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res,
                             int bit_max64) {
  TRIFEX_LAUNCH_LANES(trifex_barrett88, config, exponent, k_base, k_tab, shiftcount, b_preinit, res, bit_max64);
}

void launch_trifex_barrett92(const device::launch_config& config, uint32_t exponent, int96 k_base,
                             const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res,
                             int bit_max64) {
  TRIFEX_LAUNCH_LANES(trifex_barrett92, config, exponent, k_base, k_tab, shiftcount, b_preinit, res, bit_max64);
}

}  // namespace trifex
