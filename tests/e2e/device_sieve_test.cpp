// -tf runs with the device sieve (SieveOnGPU=1, the default) from end to end
// on the host device, and the refusal of settings whose kernel blocks need
// more shared memory than the device has.
#include <gtest/gtest.h>

#include <ostream>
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

// The start-up self-test (its device-sieve half runs the eight _gs kernels)
// with few sieve primes and every block size, where the survivor share is
// largest: each setting passes, or ends with the shared-memory message where
// the device truly lacks the memory. The host device refuses every launch a
// GPU of its compute capability refuses, so a launch asking for more shared
// memory than a block may have fails here as it would there.
struct sieve_setting {
  const char* program;
  int gpu_sieve_primes;
  int process_size;  // Ki bits
  int shared_mem_required;
  bool fits;  // within the 64 KiB the device has
};

void PrintTo(const sieve_setting& c, std::ostream* os) {
  *os << c.program << " GPUSievePrimes=" << c.gpu_sieve_primes << " GPUSieveProcessSize=" << c.process_size;
}

class DeviceSieveSetting : public ::testing::TestWithParam<sieve_setting> {};

TEST_P(DeviceSieveSetting, SelfTestPassesOrEndsWithTheSharedMemoryMessage) {
  const sieve_setting& c = GetParam();
  scratch_dir dir;
  // GPUSieveSize 12 Mi bits is a multiple of every block size (24 included);
  // an empty assignment file ends the run after the self-test.
  dir.write_file("trifex.ini", ini("GPUSieveSize=12\nGPUSievePrimes=" + std::to_string(c.gpu_sieve_primes) +
                                   "\nGPUSieveProcessSize=" + std::to_string(c.process_size) + "\n"));
  dir.write_file("worktodo.txt", "");
  const process_result r = run_process(c.program, {"-v", "3"}, dir.path());
  const std::string size_line = "  GPUSieveProcessSize       " + std::to_string(c.process_size) + "Ki bits\n";
  ASSERT_NE(r.output.find(size_line), std::string::npos) << r.output;
  const std::string required = "shared_mem_required = " + std::to_string(c.shared_mem_required) + " bytes\n";
  EXPECT_NE(r.output.find(required), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("cudaGetLastError"), std::string::npos) << r.output;
  if (c.fits) {
    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_NE(r.output.find("ERROR: get_next_assignment(): no valid assignment found in \"worktodo.txt\"\n"),
              std::string::npos)
        << r.output;
  } else {
    EXPECT_EQ(r.exit_status, 1) << r.output;
    EXPECT_NE(r.output.find("ERROR: Not enough shared memory available!\n"
                            "       Need " + std::to_string(c.shared_mem_required) + " bytes\n"
                            "       You can lower GPUSieveProcessSize or increase GPUSievePrimes to lower\n"
                            "       the amount of shared memory needed\n"),
              std::string::npos)
        << r.output;
  }
}

// GPUSievePrimes 0 sieves with 54 primes (share 50 %), 1000 with 1078 (38 %);
// 310 is the fewest primes sized for a share of 38 %, where most survivors
// come to a block (two or three collection rounds in a GPU's code).
std::vector<sieve_setting> sieve_settings() {
  struct row {
    int primes, size, required;
    bool fits;
  };
  const row rows[] = {{0, 8, 17408, true},     {0, 16, 33792, true},    {0, 24, 50176, true},
                      {0, 32, 66560, false},   {310, 8, 13475, true},   {310, 16, 25927, true},
                      {310, 24, 38379, true},  {310, 32, 50831, true},  {1000, 8, 13475, true},
                      {1000, 16, 25927, true}, {1000, 24, 38379, true}, {1000, 32, 50831, true}};
  std::vector<sieve_setting> out;
  for (const char* program : {TRIFEX_BIN, TRIFEX_MC_BIN}) {
    for (const row& r : rows) out.push_back({program, r.primes, r.size, r.required, r.fits});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(FewSievePrimes, DeviceSieveSetting, ::testing::ValuesIn(sieve_settings()),
                         [](const ::testing::TestParamInfo<sieve_setting>& info) {
                           const sieve_setting& c = info.param;
                           const bool mc = std::string(c.program) == TRIFEX_MC_BIN;
                           return std::string(mc ? "moreclasses" : "trifex") + "_primes" +
                                  std::to_string(c.gpu_sieve_primes) + "_size" + std::to_string(c.process_size);
                         });

}  // namespace
}  // namespace trifex::test
