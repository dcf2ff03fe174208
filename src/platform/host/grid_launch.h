// One queued kernel launch as the workers see it.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/device.h"

namespace trifex::hostdev {

struct grid_launch {
  device::extent3 grid;
  device::extent3 block;
  std::size_t shared_bytes = 0;  // dynamic shared memory per block
  bool uses_barriers = false;
  unsigned lanes = 1;  // consecutive threads in x that one call of thread_body runs
  std::function<void()> thread_body;

  unsigned threads_per_block() const { return block.x * block.y * block.z; }
};

}  // namespace trifex::hostdev
