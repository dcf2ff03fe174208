/*
 * Maps ids 10 to 17 to the launch functions of the kernels that take their candidates from
 * bit_array. The k base and the six b words are converted once, ahead of the switch, because all
 * eight kernels take the same int96 and int192 types. The call returns no status, so launch errors
 * have to be picked up through the device interface.
 */
#include "kernels/k_base.h"
#include "kernels/tf_kernels_gs.h"

namespace trifex {

void launch_device_sieve_kernel(int kernel_id, const device::launch_config& config, uint32_t exponent,
                                uint64_t k_base, const uint32_t* bit_array, uint32_t bits_to_process,
                                int shiftcount, const uint32_t b_preinit[6], uint32_t* res, int bit_max64) {
  const int192 b{b_preinit[0], b_preinit[1], b_preinit[2], b_preinit[3], b_preinit[4], b_preinit[5]};
  const int96 k = encode_k_base96(k_base);
  switch (kernel_id) {
    case 10: launch_trifex_75_gs(config, exponent, k, bit_array, bits_to_process, shiftcount, b, res); break;
    case 11: launch_trifex_95_gs(config, exponent, k, bit_array, bits_to_process, shiftcount, b, res); break;
    case 12: launch_trifex_barrett76_gs(config, exponent, k, bit_array, bits_to_process, shiftcount, b, res); break;
    case 13: launch_trifex_barrett77_gs(config, exponent, k, bit_array, bits_to_process, shiftcount, b, res); break;
    case 14: launch_trifex_barrett79_gs(config, exponent, k, bit_array, bits_to_process, shiftcount, b, res); break;
    // From here to id 17 the kernels also take bit_max64; for ids 10 to 14 its value is ignored.
    case 15:
      launch_trifex_barrett87_gs(config, exponent, k, bit_array, bits_to_process, shiftcount, b, res, bit_max64);
      break;
    case 16:
      launch_trifex_barrett88_gs(config, exponent, k, bit_array, bits_to_process, shiftcount, b, res, bit_max64);
      break;
    case 17:
      launch_trifex_barrett92_gs(config, exponent, k, bit_array, bits_to_process, shiftcount, b, res, bit_max64);
      break;
    // An unknown id, including the host-sieve ids 1 to 9, leaves the stream and res untouched.
    default: break;
  }
}

}  // namespace trifex
