// -tf runs with the device sieve (SieveOnGPU=1, the default) from end to end
// on the host device, and the refusal of settings whose kernel blocks need
// more shared memory than the device has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process_runner.h"

namespace trifex::test {
namespace {

std::string ini(const std::string& extra = "") {
  // GridSize 0 keeps the start-up self-test of the host-sieve kernels short.
  return "SieveOnGPU=1\nGridSize=0\nWorkFileAddDelay=0\nCheckpoints=0\n"
         "ProgressHeader=class  done | exponent   bits  | sieve\n"
         "ProgressFormat=%C %c | %M %l-%u | %s\n" +
         extra;
}

TEST(DeviceSieveRun, KnownFactorIsReportedByBothPrograms) {
  for (const char* bin : {TRIFEX_BIN, TRIFEX_MC_BIN}) {
    scratch_dir dir;
    dir.write_file("trifex.ini", ini());
    const process_result r = run_process(bin, {"-tf", "60000253", "50", "51"}, dir.path());
    EXPECT_EQ(r.exit_status, 0) << bin << "\n" << r.output;
    EXPECT_NE(r.output.find("Using GPU kernel \"75bit_mul32_gs\"\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nM60000253 has a factor: 1835752740724751\n"), std::string::npos) << r.output;
    EXPECT_EQ(dir.read_file("results.txt"),
              "M60000253 has a factor: 1835752740724751 [TF:50:51:trifex 0.21 75bit_mul32_gs]\n"
              "found 1 factor for M60000253 from 2^50 to 2^51 [trifex 0.21 75bit_mul32_gs]\n")
        << bin;
  }
}

TEST(DeviceSieveRun, TooLittleSharedMemoryEndsTheRun) {
  // 54 sieve primes leave half of each 32 Ki-bit block: 65536 bytes of
  // survivors plus 1024, more than the host device's 64 KiB.
  scratch_dir dir;
  dir.write_file("trifex.ini", ini("GPUSievePrimes=54\nGPUSieveProcessSize=32\n"));
  const process_result r = run_process(TRIFEX_BIN, {"-tf", "60000253", "50", "51"}, dir.path());
  EXPECT_EQ(r.exit_status, 1) << r.output;
  EXPECT_NE(r.output.find("ERROR: Not enough shared memory available!\n"
                          "       Need 66560 bytes\n"
                          "       You can lower GPUSieveProcessSize or increase GPUSievePrimes to lower\n"
                          "       the amount of shared memory needed\n"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(dir.exists("results.txt"));
}

}  // namespace
}  // namespace trifex::test
