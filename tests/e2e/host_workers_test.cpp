// The worker threads of the host device as the program sees them: an
// unusable TRIFEX_HOST_WORKERS, and workers the system refuses to start.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/process_runner.h"

namespace trifex::test {
namespace {

TEST(HostWorkers, UnusableSettingWarnsAndTheDeviceUsesWhatItSays) {
  for (const char* setting : {"0", "4x"}) {
    scratch_dir dir;
    const process_result r = run_process(TRIFEX_BIN, {"-x"}, dir.path(), {std::string("TRIFEX_HOST_WORKERS=") + setting});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m,
                                  std::regex("WARNING: TRIFEX_HOST_WORKERS=\"" + std::string(setting) +
                                             "\" is not a number from 1 to 4096; using ([0-9]+) workers?, one per "
                                             "CPU this process may run on\n\nCUDA device info\n")))
        << r.output;
    EXPECT_NE(r.output.find("  number of multiprocessors " + m[1].str() + "\n"), std::string::npos) << r.output;
  }
}

TEST(HostWorkers, WorkersThatCannotStartEndWithTheDeviceSelectionError) {
#if defined(__SANITIZE_ADDRESS__)
#define TRIFEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRIFEX_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef TRIFEX_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  // 4096 thread stacks cannot fit into a few hundred MiB of address space,
  // the rest of start-up easily does.
  scratch_dir dir;
  const process_result r =
      run_process("/bin/sh", {"-c", "ulimit -v 500000 && exec \"$0\" -x", TRIFEX_BIN}, dir.path(),
                  {"TRIFEX_HOST_WORKERS=4096"});
  EXPECT_EQ(r.exit_status, 1) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex("\nERROR: the host device could not start its worker threads: "
                                                     "[^\n]+ \\(after [0-9]+ of 4096 worker threads\\)\n"
                                                     "cudaSetDevice\\(0\\) failed\n"
                                                     "  cudaGetLastError\\(\\) returned 3: initialization error\n$")))
      << r.output;
}

}  // namespace
}  // namespace trifex::test
