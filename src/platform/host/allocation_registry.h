// The live allocations of one kind of memory (device or pinned host), so that
// freeing can tell its own pointers from foreign ones, as a device runtime does.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_set>

namespace trifex::hostdev {

class allocation_registry {
 public:
  explicit allocation_registry(unsigned long long capacity_bytes);
  ~allocation_registry();
  allocation_registry(const allocation_registry&) = delete;
  allocation_registry& operator=(const allocation_registry&) = delete;

  // 256-byte aligned memory, or nullptr when it cannot be had: more than the
  // capacity (physical memory) is refused outright rather than left to the
  // allocator, which may promise virtual memory it cannot back, or abort.
  void* allocate(std::size_t bytes);
  // false if ptr did not come from allocate() or was released already.
  bool release(void* ptr);

 private:
  const unsigned long long capacity_;
  std::mutex mutex_;
  std::unordered_set<void*> live_;
};

}  // namespace trifex::hostdev
