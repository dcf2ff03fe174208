// One entry point for the nine host-sieve kernels, chosen by kernel id.
#pragma once

#include <cstdint>

#include "platform/device.h"

namespace trifex {

// Queues kernel kernel_id (1-9) on config.stream: b_preinit holds the six
// words compute_b_preinit produced for the kernel's word width (24 bits for
// id 1, else 32), bit_max64 is passed to the ids that take it.
void launch_host_sieve_kernel(int kernel_id, const device::launch_config& config, uint32_t exponent,
                              uint64_t k_base, const uint32_t* k_tab, int shiftcount,
                              const uint32_t b_preinit[6], uint32_t* res, int bit_max64);

}  // namespace trifex
