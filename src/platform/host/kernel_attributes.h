// What the host device knows of each kernel that a device runtime reads from
// the kernel's compiled code or is told by the program: its static shared
// memory, declared next to the kernel (TRIFEX_STATIC_SHARED_BYTES), and the
// dynamic shared memory it may be launched with.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "platform/device.h"
#include "platform/device_limits.h"

namespace trifex::hostdev {

struct kernel_shared_memory {
  std::size_t static_bytes = 0;
  std::size_t max_dynamic_bytes = device_limits::kSharedMemoryPerBlock;
};

// Process-wide, as the device runtime's table of registered kernels is. Keyed
// by the kernel's address; nullptr and kernels nobody declared have no static
// shared memory and the default limit.
class kernel_attribute_table {
 public:
  static kernel_attribute_table& get();

  void declare_static_shared(const void* kernel, std::size_t bytes);
  device::error_t set_max_dynamic_shared(const void* kernel, int bytes);
  kernel_shared_memory shared_memory(const void* kernel) const;

 private:
  kernel_attribute_table() = default;

  struct entry {
    std::size_t static_bytes = 0;
    bool opted_in = false;
    std::size_t opted_dynamic_bytes = 0;
  };

  mutable std::mutex mutex_;
  std::unordered_map<const void*, entry> entries_;
};

}  // namespace trifex::hostdev
