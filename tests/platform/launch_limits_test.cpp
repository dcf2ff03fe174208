// The host device refuses what a device of compute capability 7.5 refuses:
// every launch limit at its edge (at the limit the launch runs, one past it is
// refused with the error a GPU gives, reported through get_last_error:
// invalid configuration for shapes, invalid value for shared memory), and
// the opt-in for more than 48 KiB of shared memory per block.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>

#include "platform/device.h"
#include "platform/device_buffers.h"
#include "platform/device_compat.h"
#include "platform/host/kernel_attributes.h"
#include "platform/host/launch_limits.h"

namespace trifex {
namespace {

using test::device_array;

// Each thread counts itself; the last byte of the dynamic shared memory must
// be there.
__device__ void count_thread(unsigned* count, unsigned dynamic_bytes) {
  TRIFEX_DYNAMIC_SHARED(unsigned char, dynamic);
  if (dynamic_bytes > 0) dynamic[dynamic_bytes - 1] = 1;
  atomicAdd(count, 1u);
}

// The same with 512 bytes of static shared memory, which each thread uses.
constexpr unsigned kStaticWords = 128;
__device__ void count_thread_static(unsigned* count, unsigned dynamic_bytes) {
  __shared__ unsigned words[kStaticWords];
  TRIFEX_DYNAMIC_SHARED(unsigned char, dynamic);
  if (dynamic_bytes > 0) dynamic[dynamic_bytes - 1] = 1;
  words[threadIdx.x % kStaticWords] = 1;
  atomicAdd(count, words[threadIdx.x % kStaticWords]);
}

__global__ void count_threads(unsigned* count, unsigned dynamic_bytes) { count_thread(count, dynamic_bytes); }
__global__ void count_threads_static(unsigned* count, unsigned dynamic_bytes) {
  count_thread_static(count, dynamic_bytes);
}
TRIFEX_STATIC_SHARED_BYTES(count_threads_static, kStaticWords * sizeof(unsigned));

// Kernels opted in by the tests below (the opt-in lasts for the process).
__global__ void opted_in(unsigned* count, unsigned dynamic_bytes) { count_thread(count, dynamic_bytes); }
__global__ void opted_in_static(unsigned* count, unsigned dynamic_bytes) {
  count_thread_static(count, dynamic_bytes);
}
TRIFEX_STATIC_SHARED_BYTES(opted_in_static, kStaticWords * sizeof(unsigned));

using kernel_fn = void (*)(unsigned*, unsigned);

device::launch_config shape(device::extent3 grid, device::extent3 block, std::size_t shared = 0) {
  device::launch_config config;
  config.grid = grid;
  config.block = block;
  config.shared_bytes = shared;
  return config;
}

unsigned long long threads_of(const device::launch_config& c) {
  return static_cast<unsigned long long>(c.grid.x) * c.grid.y * c.grid.z * c.block.x * c.block.y * c.block.z;
}

// Launches and waits; the error the launch left and the threads that ran.
struct launch_outcome {
  device::error_t error;
  unsigned threads;
};

launch_outcome launch(kernel_fn kernel, const device::launch_config& config) {
  device_array<unsigned> count(1);
  EXPECT_EQ(device::set_bytes(count.get(), 0, count.bytes()), device::success);
  EXPECT_EQ(device::get_last_error(), device::success);
  TRIFEX_LAUNCH(kernel, config, false, count.get(), static_cast<unsigned>(config.shared_bytes));
  const device::error_t error = device::get_last_error();
  EXPECT_EQ(device::synchronize(), device::success);
  return {error, count.download()[0]};
}

struct edge {
  const char* what;
  kernel_fn kernel;
  device::launch_config at_limit;
  device::launch_config one_past;
  bool run_at_limit;  // false where running it would take minutes on the host
  device::error_t refusal = device::error_invalid_configuration;
};

const edge edges[] = {
    {"1024 threads in x", count_threads, shape({1, 1, 1}, {1024, 1, 1}), shape({1, 1, 1}, {1025, 1, 1}), true},
    {"1024 threads in y", count_threads, shape({1, 1, 1}, {1, 1024, 1}), shape({1, 1, 1}, {1, 1025, 1}), true},
    {"64 threads in z", count_threads, shape({1, 1, 1}, {1, 1, 64}), shape({1, 1, 1}, {1, 1, 65}), true},
    {"1024 threads in a block", count_threads, shape({1, 1, 1}, {256, 4, 1}), shape({1, 1, 1}, {257, 4, 1}), true},
    {"grid x of 2^31-1", count_threads, shape({0x7FFFFFFFu, 1, 1}, {1, 1, 1}), shape({0x80000000u, 1, 1}, {1, 1, 1}),
     false},
    {"grid y of 65535", count_threads, shape({1, 65535, 1}, {1, 1, 1}), shape({1, 65536, 1}, {1, 1, 1}), true},
    {"grid z of 65535", count_threads, shape({1, 1, 65535}, {1, 1, 1}), shape({1, 1, 65536}, {1, 1, 1}), true},
    {"48 KiB of dynamic shared memory", count_threads, shape({1, 1, 1}, {32, 1, 1}, 49152),
     shape({1, 1, 1}, {32, 1, 1}, 49153), true, device::error_invalid_value},
    {"48 KiB of static and dynamic shared memory", count_threads_static, shape({1, 1, 1}, {32, 1, 1}, 49152 - 512),
     shape({1, 1, 1}, {32, 1, 1}, 49153 - 512), true, device::error_invalid_value},
    // A shape error is reported before a shared-memory one, as by a GPU.
    {"1024 threads with 48 KiB", count_threads, shape({1, 1, 1}, {1024, 1, 1}, 49152),
     shape({1, 1, 1}, {1025, 1, 1}, 49153), true},
};

void PrintTo(const edge& e, std::ostream* os) { *os << e.what; }

class LaunchLimit : public ::testing::TestWithParam<edge> {};

TEST_P(LaunchLimit, RunsAtTheLimitAndIsRefusedOnePast) {
  const edge& e = GetParam();
  const hostdev::kernel_shared_memory shared =
      hostdev::kernel_attribute_table::get().shared_memory(hostdev::kernel_address(e.kernel));
  EXPECT_EQ(hostdev::check_launch(e.at_limit, shared), device::success);
  EXPECT_EQ(hostdev::check_launch(e.one_past, shared), e.refusal);

  if (e.run_at_limit) {
    const launch_outcome ran = launch(e.kernel, e.at_limit);
    EXPECT_EQ(ran.error, device::success);
    EXPECT_EQ(ran.threads, threads_of(e.at_limit));
  }
  const launch_outcome refused = launch(e.kernel, e.one_past);
  EXPECT_EQ(refused.error, e.refusal);
  EXPECT_STREQ(device::error_string(refused.error), e.refusal == device::error_invalid_value
                                                        ? "invalid argument"
                                                        : "invalid configuration argument");
  EXPECT_EQ(refused.threads, 0u);
  EXPECT_EQ(device::get_last_error(), device::success);  // reading the error cleared it
}

INSTANTIATE_TEST_SUITE_P(ComputeCapability75, LaunchLimit, ::testing::ValuesIn(edges),
                         [](const ::testing::TestParamInfo<edge>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(SharedMemoryLimits, DeviceReportsTheLimitsItEnforces) {
  device::properties props;
  ASSERT_EQ(device::get_device_properties(&props, 0), device::success);
  EXPECT_EQ(props.shared_memory_per_block, 49152);
  EXPECT_EQ(props.shared_memory_per_block_optin, 65536);
}

TEST(SharedMemoryOptIn, RaisesTheLimitUpTo64KiBWithTheStaticSharedMemory) {
  struct opt_in_case {
    kernel_fn kernel;
    int opt_in_max;  // static + this = 64 KiB
  };
  for (const opt_in_case& c : {opt_in_case{opted_in, 65536}, opt_in_case{opted_in_static, 65536 - 512}}) {
    const void* kernel = hostdev::kernel_address(c.kernel);
    const auto dyn = [](std::size_t bytes) { return shape({1, 1, 1}, {32, 1, 1}, bytes); };
    // Refused without opt-in, and after an opt-in the device cannot grant,
    // which leaves the setting as it was.
    EXPECT_EQ(launch(c.kernel, dyn(49153)).error, device::error_invalid_value);
    for (const int bad : {c.opt_in_max + 1, -1}) {
      EXPECT_EQ(device::set_max_dynamic_shared_memory(kernel, bad), device::error_invalid_value) << bad;
      EXPECT_EQ(device::get_last_error(), device::error_invalid_value);
    }
    EXPECT_EQ(launch(c.kernel, dyn(49153)).error, device::error_invalid_value);

    ASSERT_EQ(device::set_max_dynamic_shared_memory(kernel, c.opt_in_max), device::success);
    const launch_outcome at_limit = launch(c.kernel, dyn(static_cast<std::size_t>(c.opt_in_max)));
    EXPECT_EQ(at_limit.error, device::success);
    EXPECT_EQ(at_limit.threads, 32u);
    const launch_outcome one_past = launch(c.kernel, dyn(static_cast<std::size_t>(c.opt_in_max) + 1));
    EXPECT_EQ(one_past.error, device::error_invalid_value);
    EXPECT_EQ(one_past.threads, 0u);
  }
}

}  // namespace
}  // namespace trifex
