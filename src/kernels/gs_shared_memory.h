// The shared memory of a device-sieve kernel block, known to host code (the
// pipeline sizes its launches with it) and to device code (the kernels
// collect their survivors within it).
//
// Static: one 16-bit running count per thread. Dynamic: `k_deltas`, 4 bytes
// per survivor of one collection round. A round holds the survivors of the
// smallest survivor share the pipeline ever assumes (GS_MIN_SURVIVOR_SHARE
// percent of the block's bits); a block with more collects in several
// rounds, so the kernel never uses more than that, whatever the sieve depth.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/params.h"
#include "platform/device_limits.h"

#if defined(__CUDACC__)
#define TRIFEX_GS_HOST_DEVICE __host__ __device__
#else
#define TRIFEX_GS_HOST_DEVICE
#endif

namespace trifex::gs {

constexpr uint32_t GS_MIN_SURVIVOR_SHARE = 22;

constexpr std::size_t GS_STATIC_SHARED_BYTES = THREADS_PER_BLOCK * sizeof(uint16_t);

// Survivors one round holds: bits * share * 4 / 100 bytes at the smallest
// share, 4 bytes each.
TRIFEX_GS_HOST_DEVICE constexpr uint32_t round_capacity(uint32_t bits_to_process) {
  return bits_to_process * GS_MIN_SURVIVOR_SHARE * 4u / 100u / 4u;
}

// The dynamic shared memory a block is launched with: exactly one round.
constexpr std::size_t launch_dynamic_shared_bytes(uint32_t bits_to_process) {
  return static_cast<std::size_t>(round_capacity(bits_to_process)) * sizeof(int32_t);
}

// The largest GPUSieveProcessSize (32 Ki bits) stays within the 48 KiB of
// shared memory per block that every device grants a kernel without opt-in.
static_assert(GS_STATIC_SHARED_BYTES + launch_dynamic_shared_bytes(32768) <= device_limits::kSharedMemoryPerBlock,
              "device-sieve kernel blocks must fit the shared memory every launch may use");

}  // namespace trifex::gs

#undef TRIFEX_GS_HOST_DEVICE
