// The launch check of the host device: the limits of the device it reports
// (compute capability 7.5), refused with the error a device runtime gives.
#pragma once

#include "platform/device.h"
#include "platform/device_limits.h"
#include "platform/host/kernel_attributes.h"

namespace trifex::hostdev {

struct launch_limits {
  unsigned max_threads_per_block = device_limits::kMaxThreadsPerBlock;
  unsigned max_block_xy = device_limits::kMaxBlockXY;
  unsigned max_block_z = device_limits::kMaxBlockZ;
  unsigned max_grid_x = device_limits::kMaxGridX;
  unsigned max_grid_yz = device_limits::kMaxGridYZ;
};

constexpr launch_limits compute_capability_7_5_limits{};

// success, or the error a device runtime gives for a launch the device
// refuses: error_invalid_configuration for an empty grid or block or a
// dimension or thread count beyond its limit; error_invalid_value for more
// dynamic shared memory than the kernel may have (shared.max_dynamic_bytes,
// the rest of 48 KiB after its static shared memory unless it was opted in)
// or more static plus dynamic shared memory than any kernel may have (64 KiB).
device::error_t check_launch(const device::launch_config& config, const kernel_shared_memory& shared,
                             const launch_limits& limits = compute_capability_7_5_limits);

}  // namespace trifex::hostdev
