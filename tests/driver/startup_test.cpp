#include "driver/startup.h"

#include <gtest/gtest.h>

namespace trifex {
namespace {

TEST(Startup, CudaCoresPerMultiprocessor) {
  struct cores_case {
    int major, minor, cores;
  };
  const cores_case cases[] = {
      {1, 0, 8}, {1, 3, 8}, {2, 0, 32}, {2, 1, 48}, {3, 0, 192}, {3, 5, 192}, {5, 0, 128}, {5, 2, 128},
      // No fixed figure: the two lines are left out.
      {2, 2, 0}, {4, 0, 0}, {6, 0, 0}, {7, 0, 0}, {7, 5, 0}, {8, 6, 0}, {12, 0, 0},
  };
  for (const cores_case& c : cases) {
    EXPECT_EQ(cuda_cores_per_mp(c.major, c.minor), c.cores) << c.major << "." << c.minor;
  }
}

}  // namespace
}  // namespace trifex
