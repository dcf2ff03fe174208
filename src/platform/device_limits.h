// The limits of a device of compute capability 7.5, the newest the device
// code is built for and the one the host device reports. Every number here is
// one a device runtime enforces; the host device's launch check, the
// properties it reports, the kernels' shared-memory budgets and the
// compile-time checks of device code all read them from this one place.
//
// Plain constants without includes, so that nvcc's device code and host files
// of both back ends can use them.
#pragma once

#include <cstddef>

namespace trifex::device_limits {

constexpr int kComputeCapabilityMajor = 7;
constexpr int kComputeCapabilityMinor = 5;

// Threads and dimensions of one block, and of one grid in blocks.
constexpr unsigned kMaxThreadsPerBlock = 1024;
constexpr unsigned kMaxBlockXY = 1024;
constexpr unsigned kMaxBlockZ = 64;
constexpr unsigned kMaxGridX = 2147483647u;  // 2^31 - 1
constexpr unsigned kMaxGridYZ = 65535;

// Shared memory: what every kernel may use per block, what a kernel opted in
// (cudaFuncAttributeMaxDynamicSharedMemorySize) may use, and what one
// multiprocessor has. Compute capability 9.0 and later reserve another
// 1024 bytes per block for the system beyond these.
constexpr std::size_t kSharedMemoryPerBlock = 48 * 1024;
constexpr std::size_t kSharedMemoryPerBlockOptin = 64 * 1024;
constexpr std::size_t kSharedMemoryPerMultiprocessor = 64 * 1024;

}  // namespace trifex::device_limits
