// Device side of the result buffer (see result_buffer.h for the layout).
#pragma once

#include <cstdint>

#include "kernels/params.h"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex {

// Thousands of threads and several concurrent grids may find factors at
// once: the count is claimed atomically and only the claimant writes its slot.
TRIFEX_HD void record_factor(uint32_t* res, uint32_t hi, uint32_t mid, uint32_t lo) {
  const unsigned i = atomicAdd(&res[0], 1u);
  if (i < static_cast<unsigned>(MAX_FACTORS_PER_CLASS)) {
    res[1 + 3 * i] = hi;
    res[2 + 3 * i] = mid;
    res[3 + 3 * i] = lo;
  }
}

TRIFEX_HD void record_factor(uint32_t* res, const int96& q) { record_factor(res, q.d2, q.d1, q.d0); }
TRIFEX_HD void record_factor(uint32_t* res, const int72& q) { record_factor(res, q.d2, q.d1, q.d0); }

}  // namespace trifex
