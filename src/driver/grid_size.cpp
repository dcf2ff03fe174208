/*
 * Grows the grid by doubling, in 64 bits so that the doubled value cannot overflow int.
 */
#include "driver/grid_size.h"

#include "kernels/params.h"

namespace trifex {

int threads_per_grid_for(int multiprocessors, int threads_per_grid_max) {
  long long t = static_cast<long long>(THREADS_PER_BLOCK) * multiprocessors;
  while (2 * t <= threads_per_grid_max) t *= 2;
  return static_cast<int>(t);
}

}  // namespace trifex
