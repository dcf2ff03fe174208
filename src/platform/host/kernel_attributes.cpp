#include "platform/host/kernel_attributes.h"

#include "platform/host/device_thread.h"
#include "platform/host/last_error.h"

namespace trifex::hostdev {

kernel_attribute_table& kernel_attribute_table::get() {
  // Filled while static objects are constructed, before main and before the
  // runtime exists; never deleted, so launches from static destructors still
  // find it.
  static kernel_attribute_table* const table = new kernel_attribute_table();
  return *table;
}

void kernel_attribute_table::declare_static_shared(const void* kernel, std::size_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  entries_[kernel].static_bytes = bytes;
}

device::error_t kernel_attribute_table::set_max_dynamic_shared(const void* kernel, int bytes) {
  if (kernel == nullptr) return device::error_invalid_value;
  const std::lock_guard<std::mutex> lock(mutex_);
  entry& e = entries_[kernel];
  if (bytes < 0 || e.static_bytes + static_cast<std::size_t>(bytes) > device_limits::kSharedMemoryPerBlockOptin) {
    return device::error_invalid_value;
  }
  e.opted_in = true;
  e.opted_dynamic_bytes = static_cast<std::size_t>(bytes);
  return device::success;
}

kernel_shared_memory kernel_attribute_table::shared_memory(const void* kernel) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  kernel_shared_memory limits;
  const auto it = entries_.find(kernel);
  if (it == entries_.end()) return limits;
  const entry& e = it->second;
  limits.static_bytes = e.static_bytes;
  // Without opt-in the dynamic share is what the static share leaves of the
  // per-block limit, as a device runtime sets the attribute's default.
  if (e.opted_in) {
    limits.max_dynamic_bytes = e.opted_dynamic_bytes;
  } else {
    constexpr std::size_t kPerBlock = device_limits::kSharedMemoryPerBlock;
    limits.max_dynamic_bytes = e.static_bytes < kPerBlock ? kPerBlock - e.static_bytes : 0;
  }
  return limits;
}

bool declare_static_shared(const void* kernel, std::size_t bytes) {
  kernel_attribute_table::get().declare_static_shared(kernel, bytes);
  return true;
}

}  // namespace trifex::hostdev

namespace trifex::device {

error_t set_max_dynamic_shared_memory(const void* kernel, int bytes) {
  return hostdev::record_error(hostdev::kernel_attribute_table::get().set_max_dynamic_shared(kernel, bytes));
}

}  // namespace trifex::device
