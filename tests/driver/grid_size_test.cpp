/*
 * Pins how threads_per_grid_for sizes a grid: start with 256 threads per multiprocessor and double
 * while the ceiling allows. With 20 multiprocessors and a ceiling of 131072 that is 5120 * 16 =
 * 81920, because doubling again to 163840 would exceed it.
 */
#include "driver/grid_size.h"

#include <gtest/gtest.h>

namespace trifex {
namespace {

struct grid_case {
  int multiprocessors;
  int grid_size;  // GridSize setting 0..3
  int expected;
};

TEST(GridSize, ThreadsPerGridForEachGridSize) {
  const int ceiling[] = {131072, 262144, 524288, 1048576};
  const grid_case cases[] = {
      {20, 0, 81920},  {20, 1, 163840},  {20, 2, 327680},  {20, 3, 655360},
      // Above the ceiling already: one block of 256 per multiprocessor.
      {1000, 0, 256000}, {1000, 1, 256000}, {1000, 2, 512000}, {1000, 3, 1024000},
      {1, 0, 131072},  {1, 3, 1048576},  {2, 3, 1048576},   {15, 3, 983040},
      {512, 0, 131072}, {513, 0, 131328},
  };
  for (const grid_case& c : cases) {
    const int t = threads_per_grid_for(c.multiprocessors, ceiling[c.grid_size]);
    EXPECT_EQ(t, c.expected) << c.multiprocessors << " MPs, GridSize " << c.grid_size;
    EXPECT_EQ(t % 256, 0);
  }
}

}  // namespace
}  // namespace trifex
