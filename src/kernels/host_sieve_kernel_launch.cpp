/*
 * Turns a kernel id into a call of one launch function, converting the 64-bit k and the six-word
 * array into the structs that kernel takes. Ids 2 to 9 share one 96-bit k and one b of 32-bit
 * words, while id 1 gets its own 24-bit forms. Pointers, exponent and shift count pass through
 * unchanged.
 */
#include "kernels/host_sieve_kernel_launch.h"

#include "kernels/factor_kernels.h"
#include "kernels/k_base.h"

namespace trifex {

void launch_host_sieve_kernel(int kernel_id, const device::launch_config& config, uint32_t exponent,
                              uint64_t k_base, const uint32_t* k_tab, int shiftcount,
                              const uint32_t b_preinit[6], uint32_t* res, int bit_max64) {
  const int192 b32{b_preinit[0], b_preinit[1], b_preinit[2], b_preinit[3], b_preinit[4], b_preinit[5]};
  const int96 k96 = encode_k_base96(k_base);
  switch (kernel_id) {
    case 1:
      // Here k must be split anew: 2^24 + 5 becomes {5, 1, 0}, where k96 holds {16777221, 0, 0}.
      // The b words are only regrouped, so they must already be 24-bit parts.
      launch_trifex_71(config, exponent, encode_k_base72(k_base), k_tab, shiftcount,
                       int144{b_preinit[0], b_preinit[1], b_preinit[2], b_preinit[3], b_preinit[4], b_preinit[5]},
                       res);
      break;
    case 2:
      launch_trifex_75(config, exponent, k96, k_tab, shiftcount, b32, res);
      break;
    case 3:
      launch_trifex_95(config, exponent, k96, k_tab, shiftcount, b32, res);
      break;
    case 4:
      launch_trifex_barrett76(config, exponent, k96, k_tab, shiftcount, b32, res);
      break;
    case 5:
      launch_trifex_barrett77(config, exponent, k96, k_tab, shiftcount, b32, res);
      break;
    case 6:
      launch_trifex_barrett79(config, exponent, k96, k_tab, shiftcount, b32, res);
      break;
    case 7:
      launch_trifex_barrett87(config, exponent, k96, k_tab, shiftcount, b32, res, bit_max64);
      break;
    case 8:
      launch_trifex_barrett88(config, exponent, k96, k_tab, shiftcount, b32, res, bit_max64);
      break;
    case 9:
      launch_trifex_barrett92(config, exponent, k96, k_tab, shiftcount, b32, res, bit_max64);
      break;
    default:
      // Any other id queues nothing and reports nothing.
      break;
  }
}

}  // namespace trifex
