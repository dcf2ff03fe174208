// A factor in the last class: the class loop must run through class
// NUM_CLASSES - 1, or this factor would be missed without a word.
#include <gtest/gtest.h>

#include <string>

#include "support/process_runner.h"

namespace trifex::test {
namespace {

struct last_class_case {
  const char* bin;
  const char* exponent;
  const char* bit_min;
  const char* bit_max;
  const char* factor;  // its k is NUM_CLASSES - 1 modulo NUM_CLASSES of that build
};

const last_class_case cases[] = {
    // k = 234779 = 558 * 420 + 419
    {TRIFEX_BIN, "60002797", "44", "45", "28174793353727"},
    // k = 1122659 = 242 * 4620 + 4619
    {TRIFEX_MC_BIN, "56906281", "46", "47", "127772697042359"},
};

TEST(LastClass, FactorInTheLastClassIsFound) {
  for (const last_class_case& c : cases) {
    scratch_dir dir;
    dir.write_file("trifex.ini", "SieveOnGPU=0\nGridSize=0\nWorkFileAddDelay=0\nCheckpoints=0\n");
    const process_result r = run_process(c.bin, {"-v", "0", "-tf", c.exponent, c.bit_min, c.bit_max}, dir.path());
    EXPECT_EQ(r.exit_status, 0) << c.bin << "\n" << r.output;
    // The last grid of a class may reach past the range and find more.
    const std::string found = "M" + std::string(c.exponent) + " has a factor: " + c.factor + " [TF:";
    EXPECT_NE(dir.read_file("results.txt").find(found), std::string::npos) << c.bin << "\n" << r.output;
  }
}

}  // namespace
}  // namespace trifex::test
