// Launch functions of the device-sieve factor kernels (ids 10-17).
//
// Each queues one grid on config.stream (block.x = THREADS_PER_BLOCK,
// config.shared_bytes = the k_deltas share of class_pipeline_device_sieve):
// block b tests every candidate whose bit is set among bits
// b * bits_to_process .. (b + 1) * bits_to_process - 1 of bit_array, bit j
// standing for k = k_base + j * NUM_CLASSES, and records q = 2*k*exponent + 1
// in res when 2^exponent = 1 (mod q). The kernels live in the device-code
// units tf_96bit_gs.cu and tf_barrett96_gs.cu.
#pragma once

#include <cstdint>

#include "kernels/wide_int.h"
#include "platform/device.h"

namespace trifex {

#define TRIFEX_GS_LAUNCHER(name)                                                                          \
  void launch_##name(const device::launch_config& config, uint32_t exponent, int96 k_base,              \
                     const uint32_t* bit_array, uint32_t bits_to_process, int shiftcount, int192 b_preinit, \
                     uint32_t* res)
#define TRIFEX_GS_LAUNCHER_BITMAX(name)                                                                   \
  void launch_##name(const device::launch_config& config, uint32_t exponent, int96 k_base,              \
                     const uint32_t* bit_array, uint32_t bits_to_process, int shiftcount, int192 b_preinit, \
                     uint32_t* res, int bit_max64)

TRIFEX_GS_LAUNCHER(trifex_75_gs);
TRIFEX_GS_LAUNCHER(trifex_95_gs);
TRIFEX_GS_LAUNCHER(trifex_barrett76_gs);
TRIFEX_GS_LAUNCHER(trifex_barrett77_gs);
TRIFEX_GS_LAUNCHER(trifex_barrett79_gs);
TRIFEX_GS_LAUNCHER_BITMAX(trifex_barrett87_gs);
TRIFEX_GS_LAUNCHER_BITMAX(trifex_barrett88_gs);
TRIFEX_GS_LAUNCHER_BITMAX(trifex_barrett92_gs);

#undef TRIFEX_GS_LAUNCHER
#undef TRIFEX_GS_LAUNCHER_BITMAX

// Queues device-sieve kernel kernel_id (10-17); b_preinit holds the six
// 32-bit words of compute_b_preinit, bit_max64 goes to the ids that take it.
void launch_device_sieve_kernel(int kernel_id, const device::launch_config& config, uint32_t exponent,
                                uint64_t k_base, const uint32_t* bit_array, uint32_t bits_to_process,
                                int shiftcount, const uint32_t b_preinit[6], uint32_t* res, int bit_max64);

}  // namespace trifex
