// Kernel launches on the host device: the configuration is checked as a
// device would check it, then the grid is queued on its stream and its blocks
// are spread over the workers.
#include <limits>
#include <memory>
#include <utility>

#include "platform/host/device_thread.h"
#include "platform/host/grid_launch.h"
#include "platform/host/last_error.h"
#include "platform/host/runtime.h"
#include "platform/host/worker_context.h"

namespace trifex::hostdev {

namespace {

constexpr unsigned max_threads_per_block = 1024;
constexpr unsigned max_block_z = 64;
constexpr unsigned max_grid_x = std::numeric_limits<int>::max();  // 2^31 - 1
constexpr unsigned max_grid_yz = 65535;
constexpr std::size_t max_dynamic_shared = 65536;

bool valid_configuration(const device::launch_config& config) {
  const device::extent3& g = config.grid;
  const device::extent3& b = config.block;
  if (g.x == 0 || g.y == 0 || g.z == 0 || b.x == 0 || b.y == 0 || b.z == 0) return false;
  if (g.x > max_grid_x || g.y > max_grid_yz || g.z > max_grid_yz) return false;
  if (b.x > max_threads_per_block || b.y > max_threads_per_block || b.z > max_block_z) return false;
  if (static_cast<unsigned long long>(b.x) * b.y * b.z > max_threads_per_block) return false;
  return config.shared_bytes <= max_dynamic_shared;
}

}  // namespace

void launch_kernel(const device::launch_config& config, bool uses_barriers, std::function<void()> thread_body) {
  launch_kernel(config, uses_barriers, 1, std::move(thread_body));
}

void launch_kernel(const device::launch_config& config, bool uses_barriers, unsigned lanes,
                   std::function<void()> thread_body) {
  // Fibers of a block with barriers must each be one device thread.
  const bool lanes_fit = lanes == 1 || (lanes > 1 && !uses_barriers && config.block.x % lanes == 0);
  if (!valid_configuration(config) || !lanes_fit || !thread_body) {
    record_error(device::error_invalid_configuration);
    return;
  }
  auto launch = std::make_shared<grid_launch>();
  launch->grid = config.grid;
  launch->block = config.block;
  launch->shared_bytes = config.shared_bytes;
  launch->uses_barriers = uses_barriers;
  launch->lanes = lanes;
  launch->thread_body = std::move(thread_body);

  auto op = std::make_unique<operation>();
  op->units = static_cast<std::uint64_t>(config.grid.x) * config.grid.y * config.grid.z;
  op->run_unit = [launch](std::uint64_t block, worker_context& worker) { worker.run_block(*launch, block); };
  record_error(runtime::get().scheduler().submit(config.stream, std::move(op)));
}

}  // namespace trifex::hostdev
