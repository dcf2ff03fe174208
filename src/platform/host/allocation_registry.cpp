/*
 * Hands out aligned host memory and keeps each live pointer in a mutex-guarded set, which release
 * consults before freeing and the destructor empties back to the heap.
 */
#include "platform/host/allocation_registry.h"

#include <cstdlib>
#include <new>

namespace trifex::hostdev {

allocation_registry::allocation_registry(unsigned long long capacity_bytes) : capacity_(capacity_bytes) {}

allocation_registry::~allocation_registry() {
  for (void* ptr : live_) std::free(ptr);
}

void* allocation_registry::allocate(std::size_t bytes) {
  // A capacity of 0 means no limit; the check is per request, not against a running total.
  if (capacity_ != 0 && bytes > capacity_) return nullptr;
  void* ptr = nullptr;
  if (posix_memalign(&ptr, 256, bytes == 0 ? 1 : bytes) != 0) return nullptr;
  try {
    const std::lock_guard<std::mutex> lock(mutex_);
    live_.insert(ptr);
  } catch (const std::bad_alloc&) {
    std::free(ptr);
    return nullptr;
  }
  return ptr;
}

bool allocation_registry::release(void* ptr) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Erased before the free: in the other order another thread could be given the same address
    // while the old entry still stands.
    if (live_.erase(ptr) == 0) return false;
  }
  std::free(ptr);
  return true;
}

}  // namespace trifex::hostdev
