#include "platform/host/launch_limits.h"

namespace trifex::hostdev {

// The runtime's documentation names one error for every launch that asks
// for more than the device has, but drivers answer a shared-memory request
// beyond the kernel's limit with invalid value, and callers see that code.
device::error_t check_launch(const device::launch_config& config, const kernel_shared_memory& shared,
                             const launch_limits& limits) {
  const device::extent3& g = config.grid;
  const device::extent3& b = config.block;
  const bool empty = g.x == 0 || g.y == 0 || g.z == 0 || b.x == 0 || b.y == 0 || b.z == 0;
  const bool grid_too_large = g.x > limits.max_grid_x || g.y > limits.max_grid_yz || g.z > limits.max_grid_yz;
  const bool block_too_large = b.x > limits.max_block_xy || b.y > limits.max_block_xy || b.z > limits.max_block_z ||
                               static_cast<unsigned long long>(b.x) * b.y * b.z > limits.max_threads_per_block;
  const bool too_much_shared = config.shared_bytes > shared.max_dynamic_bytes ||
                               shared.static_bytes + config.shared_bytes > device_limits::kSharedMemoryPerBlockOptin;
  if (empty || grid_too_large || block_too_large) return device::error_invalid_configuration;
  return too_much_shared ? device::error_invalid_value : device::success;
}

}  // namespace trifex::hostdev
