// Launch functions of the host-sieve factor kernels (ids 1-9).
//
// Each queues one grid on config.stream; thread t tests
// k = k_base + k_tab[t] * NUM_CLASSES and records q = 2*k*exponent + 1 in res
// when 2^exponent = 1 (mod q). Launch errors surface through
// device::get_last_error(). The kernels themselves live in the device-code
// units tf_72bit.cu, tf_96bit.cu and tf_barrett96.cu.
#pragma once

#include <cstdint>

#include "kernels/wide_int.h"
#include "platform/device.h"

namespace trifex {

void launch_trifex_71(const device::launch_config& config, uint32_t exponent, int72 k_base,
                      const uint32_t* k_tab, int shiftcount, int144 b_preinit, uint32_t* res);

void launch_trifex_75(const device::launch_config& config, uint32_t exponent, int96 k_base,
                      const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res);
void launch_trifex_95(const device::launch_config& config, uint32_t exponent, int96 k_base,
                      const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res);

void launch_trifex_barrett76(const device::launch_config& config, uint32_t exponent, int96 k_base,
                             const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res);
void launch_trifex_barrett77(const device::launch_config& config, uint32_t exponent, int96 k_base,
                             const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res);
void launch_trifex_barrett79(const device::launch_config& config, uint32_t exponent, int96 k_base,
                             const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res);
void launch_trifex_barrett87(const device::launch_config& config, uint32_t exponent, int96 k_base,
                             const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res,
                             int bit_max64);
void launch_trifex_barrett88(const device::launch_config& config, uint32_t exponent, int96 k_base,
                             const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res,
                             int bit_max64);
void launch_trifex_barrett92(const device::launch_config& config, uint32_t exponent, int96 k_base,
                             const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res,
                             int bit_max64);

}  // namespace trifex
