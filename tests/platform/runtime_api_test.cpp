// The host device's answers to the runtime calls: versions, properties,
// memory management, and the errors that invalid requests leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/device_compat.h"
#include "platform/device_buffers.h"

namespace trifex {
namespace {

using test::device_array;

// Each runtime call answers in two ways, by its return code and by the last error it leaves, and
// these tests check one or both. get_last_error hands over the stored error and resets it to
// success, while peek_last_error leaves it in place, so the order of the reads matters and a test
// should not leave an error behind for the next one. A launch is judged through the last error
// alone. The launch tests therefore zero a flag, launch, read the error, synchronize and only then
// download the flag to see whether the kernel ran.
TEST(RuntimeApi, VersionsPassTheStartUpChecks) {
  int runtime = 0, driver = 0;
  ASSERT_EQ(device::runtime_version(&runtime), device::success);
  ASSERT_EQ(device::driver_version(&driver), device::success);
  EXPECT_EQ(runtime, 1000);
  EXPECT_EQ(runtime, device::toolkit_version());
  // The driver may be newer than the toolkit, but the runtime has to match it exactly.
  EXPECT_GE(driver, device::toolkit_version());
}

TEST(RuntimeApi, PropertiesDescribeTheHostProcessor) {
  device::properties props;
  ASSERT_EQ(device::set_device(0), device::success);
  ASSERT_EQ(device::get_device_properties(&props, 0), device::success);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // name is free.
  EXPECT_EQ(props.name.rfind("host processor", 0), 0u) << props.name;
  EXPECT_EQ(props.major, 7);
  EXPECT_EQ(props.minor, 5);
  EXPECT_EQ(props.max_threads_per_block, 1024);
  EXPECT_EQ(props.shared_memory_per_mp, 65536);
  EXPECT_GE(props.multiprocessor_count, 1);
  EXPECT_GE(props.clock_rate_khz, 0);
  EXPECT_EQ(device::set_blocking_sync(), device::success);
  EXPECT_EQ(device::prefer_shared_memory(), device::success);
}

TEST(RuntimeApi, OnlyDeviceZeroExists) {
  device::properties props;
  for (const int bad : {1, -1, 7}) {
    EXPECT_EQ(device::set_device(bad), device::error_invalid_device);
    EXPECT_EQ(device::get_device_properties(&props, bad), device::error_invalid_device);
    // One read after two failures is enough, because a single error is kept and not a queue. The
    // check after the loop relies on this.
    EXPECT_EQ(device::get_last_error(), device::error_invalid_device);
  }
  EXPECT_EQ(device::get_last_error(), device::success);
}

// The exchange is atomic because up to 1024 threads of a launch write the same word at once.
__global__ void mark_ran(unsigned* flag) { atomicExch(flag, 1u); }

struct bad_launch {
  const char* what;
  device::extent3 grid;
  device::extent3 block;
  std::size_t shared_bytes;
  device::error_t error = device::error_invalid_configuration;
  const char* text = "invalid configuration argument";
};

class InvalidLaunch : public ::testing::TestWithParam<bad_launch> {};

TEST_P(InvalidLaunch, SetsTheLastErrorAndQueuesNothing) {
  const bad_launch c = GetParam();
  device_array<unsigned> flag(1);
  ASSERT_EQ(device::set_bytes(flag.get(), 0, flag.bytes()), device::success);
  ASSERT_EQ(device::get_last_error(), device::success);

  device::launch_config config;
  config.grid = c.grid;
  config.block = c.block;
  config.shared_bytes = c.shared_bytes;
  TRIFEX_LAUNCH(mark_ran, config, false, flag.get());

  EXPECT_EQ(device::peek_last_error(), c.error);
  EXPECT_STREQ(device::error_string(device::peek_last_error()), c.text);
  EXPECT_EQ(device::get_last_error(), c.error);
  EXPECT_EQ(device::get_last_error(), device::success);
  ASSERT_EQ(device::synchronize(), device::success);
  EXPECT_EQ(flag.download()[0], 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, InvalidLaunch,
    ::testing::Values(bad_launch{"no blocks", {0, 1, 1}, {256, 1, 1}, 0},
                      bad_launch{"no threads", {1, 1, 1}, {0, 1, 1}, 0},
                      bad_launch{"2048 threads", {1, 1, 1}, {2048, 1, 1}, 0},
                      bad_launch{"1024 threads in x, 2 in y", {1, 1, 1}, {1024, 2, 1}, 0},
                      bad_launch{"65 threads in z", {1, 1, 1}, {1, 1, 65}, 0},
                      bad_launch{"grid x above 2^31-1", {0x80000000u, 1, 1}, {1, 1, 1}, 0},
                      bad_launch{"grid y above 65535", {1, 65536, 1}, {1, 1, 1}, 0},
                      bad_launch{"too much dynamic shared memory", {1, 1, 1}, {32, 1, 1}, 49153,
                                 device::error_invalid_value, "invalid argument"}),
    [](const ::testing::TestParamInfo<bad_launch>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(RuntimeApi, LargestValidLaunchRuns) {
  device_array<unsigned> flag(1);
  ASSERT_EQ(device::set_bytes(flag.get(), 0, flag.bytes()), device::success);
  // 49152 bytes is one less than the amount refused in the table above. The flag shows that the
  // kernel ran, not how many threads did.
  TRIFEX_LAUNCH(mark_ran, test::linear_launch(1, 1024, 49152), false, flag.get());
  EXPECT_EQ(device::get_last_error(), device::success);
  ASSERT_EQ(device::synchronize(), device::success);
  EXPECT_EQ(flag.download()[0], 1u);
}

TEST(RuntimeApi, LaunchOnUnknownStreamIsRejected) {
  int not_a_stream = 0;
  // The address of a local gives a handle that is not null and that the runtime never issued.
  const device::stream_t bogus = reinterpret_cast<device::stream_t>(&not_a_stream);
  device_array<unsigned> flag(1);
  ASSERT_EQ(device::set_bytes(flag.get(), 0, flag.bytes()), device::success);
  TRIFEX_LAUNCH(mark_ran, test::linear_launch(1, 1, 0, bogus), false, flag.get());
  EXPECT_EQ(device::get_last_error(), device::error_invalid_resource_handle);
  EXPECT_EQ(device::stream_query(bogus), device::error_invalid_resource_handle);
  EXPECT_EQ(device::stream_destroy(bogus), device::error_invalid_resource_handle);
  EXPECT_EQ(device::stream_destroy(nullptr), device::error_invalid_resource_handle);
  // If this fill went through, the flag would read 0x01010101, and if the launch had, 1; the final
  // check for 0 covers both.
  EXPECT_EQ(device::set_bytes_async(flag.get(), 1, 4, bogus), device::error_invalid_resource_handle);
  EXPECT_EQ(device::get_last_error(), device::error_invalid_resource_handle);
  ASSERT_EQ(device::synchronize(), device::success);
  EXPECT_EQ(flag.download()[0], 0u);
}

TEST(RuntimeApi, ImpossibleAllocationsFailCleanly) {
  // The largest size would wrap to a small one if it were rounded up for alignment. 2^62 has room
  // for rounding but is still far more than can be allocated.
  for (const std::size_t bytes : {std::numeric_limits<std::size_t>::max(), std::size_t{1} << 62}) {
    // The pointer starts out non-null, so finding nullptr afterwards proves that the failed call
    // wrote it. It is set again before the host allocation for the same reason.
    void* ptr = reinterpret_cast<void*>(1);
    EXPECT_EQ(device::malloc_device(&ptr, bytes), device::error_memory_allocation);
    EXPECT_EQ(ptr, nullptr);
    EXPECT_EQ(device::peek_last_error(), device::error_memory_allocation);
    EXPECT_STREQ(device::error_string(device::get_last_error()), "out of memory");
    ptr = reinterpret_cast<void*>(1);
    EXPECT_EQ(device::malloc_host(&ptr, bytes), device::error_memory_allocation);
    EXPECT_EQ(ptr, nullptr);
    EXPECT_EQ(device::get_last_error(), device::error_memory_allocation);
    EXPECT_EQ(device::get_last_error(), device::success);
  }
}

TEST(RuntimeApi, FreeingChecksItsPointer) {
  int on_stack = 0;
  EXPECT_EQ(device::free_device(nullptr), device::success);
  EXPECT_EQ(device::free_host(nullptr), device::success);
  EXPECT_EQ(device::get_last_error(), device::success);
  // The same mistake has a different code on each side: an invalid device pointer here, an invalid
  // value from free_host.
  EXPECT_EQ(device::free_device(&on_stack), device::error_invalid_device_pointer);
  EXPECT_EQ(device::get_last_error(), device::error_invalid_device_pointer);
  EXPECT_EQ(device::free_host(&on_stack), device::error_invalid_value);
  EXPECT_EQ(device::get_last_error(), device::error_invalid_value);

  // Device and pinned memory are told apart, and a second free is refused.
  void* d = nullptr;
  void* h = nullptr;
  ASSERT_EQ(device::malloc_device(&d, 64), device::success);
  ASSERT_EQ(device::malloc_host(&h, 64), device::success);
  // Device memory is expected on a 256-byte boundary, even for a block of 64 bytes.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d) % 256, 0u);
  // A refused free must leave the block allocated, since the matching frees that follow have to
  // succeed.
  EXPECT_EQ(device::free_host(d), device::error_invalid_value);
  EXPECT_EQ(device::free_device(h), device::error_invalid_device_pointer);
  EXPECT_EQ(device::free_device(d), device::success);
  EXPECT_EQ(device::free_host(h), device::success);
  EXPECT_EQ(device::free_device(d), device::error_invalid_device_pointer);
  EXPECT_EQ(device::get_last_error(), device::error_invalid_device_pointer);
}

TEST(RuntimeApi, InvalidArgumentsOfMemoryCalls) {
  void* d = nullptr;
  ASSERT_EQ(device::malloc_device(&d, 16), device::success);
  EXPECT_EQ(device::malloc_device(nullptr, 16), device::error_invalid_value);
  EXPECT_EQ(device::copy(d, nullptr, 16, device::copy_kind::host_to_device), device::error_invalid_value);
  // Both pointers are valid here, so the copy kind, which is none of the named values, is the only
  // thing left to refuse.
  EXPECT_EQ(device::copy(d, d, 16, static_cast<device::copy_kind>(9)), device::error_invalid_value);
  EXPECT_EQ(device::set_bytes(nullptr, 0, 16), device::error_invalid_value);
  // This read also clears the error, so the last check of the test speaks only for the zero-byte
  // calls and the free.
  EXPECT_EQ(device::get_last_error(), device::error_invalid_value);
  // Zero bytes need no memory at all.
  EXPECT_EQ(device::copy(nullptr, nullptr, 0, device::copy_kind::device_to_device), device::success);
  // Starting from a non-null value shows that a zero-byte allocation succeeds and stores nullptr.
  void* empty = reinterpret_cast<void*>(1);
  EXPECT_EQ(device::malloc_device(&empty, 0), device::success);
  EXPECT_EQ(empty, nullptr);
  EXPECT_EQ(device::free_device(d), device::success);
  EXPECT_EQ(device::get_last_error(), device::success);
}

TEST(RuntimeApi, LastErrorBelongsToTheCallingThread) {
  EXPECT_EQ(device::set_device(3), device::error_invalid_device);
  // The start value is not success, so the check below passes only if the other thread really
  // stored what it saw.
  device::error_t seen_by_other = -1;
  std::thread other([&] {
    seen_by_other = device::peek_last_error();
    // This failure belongs to the other thread and must not replace the invalid-device error
    // waiting in the first one.
    device::malloc_device(nullptr, 1);
  });
  // The join has to come before seen_by_other is read; without it the two threads would race on
  // it.
  other.join();
  EXPECT_EQ(seen_by_other, device::success);
  EXPECT_EQ(device::get_last_error(), device::error_invalid_device);
}

TEST(RuntimeApi, EveryErrorCodeHasAText) {
  const std::vector<device::error_t> codes = {
      device::success,          device::error_invalid_value,         device::error_memory_allocation,
      device::error_initialization, device::error_invalid_configuration, device::error_invalid_device_pointer,
      device::error_insufficient_driver, device::error_no_device,     device::error_invalid_device,
      device::error_invalid_resource_handle, device::error_not_ready, device::error_launch_failure};
  std::vector<std::string> texts;
  for (const device::error_t code : codes) {
    // Must stop the test on null, because building a std::string from a null pointer is undefined.
    ASSERT_NE(device::error_string(code), nullptr);
    texts.emplace_back(device::error_string(code));
    EXPECT_FALSE(texts.back().empty());
  }
  // std::unique finds only neighbouring duplicates, so the texts are sorted first; it returns the
  // end iterator when no two are equal.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end()) << "two codes share a text";
  // Codes without a text of their own, negative ones included, share one fallback string and never
  // yield null.
  for (const device::error_t unknown : {-1, 4, 999, 123456}) {
    ASSERT_NE(device::error_string(unknown), nullptr);
    EXPECT_STREQ(device::error_string(unknown), "unrecognized error code");
  }
}

}  // namespace
}  // namespace trifex
