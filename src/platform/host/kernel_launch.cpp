// Kernel launches on the host device: the configuration is checked as a
// device would check it, then the grid is queued on its stream and its blocks
// are spread over the workers.
#include <memory>
#include <utility>

#include "platform/host/device_thread.h"
#include "platform/host/fault_injection.h"
#include "platform/host/grid_launch.h"
#include "platform/host/kernel_attributes.h"
#include "platform/host/last_error.h"
#include "platform/host/launch_limits.h"
#include "platform/host/runtime.h"
#include "platform/host/worker_context.h"

namespace trifex::hostdev {

void launch_kernel(const device::launch_config& config, bool uses_barriers, std::function<void()> thread_body) {
  launch_kernel(nullptr, config, uses_barriers, 1, std::move(thread_body));
}

void launch_kernel(const device::launch_config& config, bool uses_barriers, unsigned lanes,
                   std::function<void()> thread_body) {
  launch_kernel(nullptr, config, uses_barriers, lanes, std::move(thread_body));
}

void launch_kernel(const void* kernel, const device::launch_config& config, bool uses_barriers, unsigned lanes,
                   std::function<void()> thread_body) {
  // Fibers of a block with barriers must each be one device thread.
  const bool lanes_fit = lanes == 1 || (lanes > 1 && !uses_barriers && config.block.x % lanes == 0);
  const kernel_shared_memory shared = kernel_attribute_table::get().shared_memory(kernel);
  if (const device::error_t refused = check_launch(config, shared); refused != device::success) {
    record_error(refused);
    return;
  }
  if (!lanes_fit || !thread_body) {
    record_error(device::error_invalid_configuration);
    return;
  }
  if (const device::error_t injected = runtime::get().faults().fail(fault_kind::launch); injected != device::success) {
    record_error(injected);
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
