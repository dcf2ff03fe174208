// The device runtime interface.
//
// Everything above the platform layer (start-up, the class pipelines, the
// device-sieve set-up) talks to the device only through these functions. Two
// back ends implement them: the host device (src/platform/host/), which runs
// the kernels on a pool of CPU threads, and a thin mapping onto the CUDA
// runtime (src/platform/cuda/). Which one is linked is decided when building.
//
// Error codes are plain ints with 0 = success. The named codes below carry the
// numbers the CUDA runtime uses for the same conditions, so both back ends
// report the same numbers.
#pragma once

#include <cstddef>
#include <string>

namespace trifex::device {

using error_t = int;

enum error_code : int {
  success = 0,
  error_invalid_value = 1,
  error_memory_allocation = 2,
  error_initialization = 3,
  error_invalid_configuration = 9,
  error_invalid_device_pointer = 17,
  error_insufficient_driver = 35,
  error_no_device = 100,
  error_invalid_device = 101,
  error_invalid_resource_handle = 400,
  error_not_ready = 600,
  error_launch_out_of_resources = 701,
  error_launch_failure = 719,
};

// Opaque stream handle; nullptr is the default stream, which is ordered
// against every other stream (work queued on it starts after all earlier work
// of every stream and finishes before later work of any stream starts).
struct stream_opaque;
using stream_t = stream_opaque*;

struct extent3 {
  unsigned x = 1, y = 1, z = 1;
};

struct launch_config {
  extent3 grid;
  extent3 block;
  std::size_t shared_bytes = 0;  // dynamic shared memory per block
  stream_t stream = nullptr;
};

struct properties {
  std::string name;
  int major = 0;
  int minor = 0;
  int max_threads_per_block = 0;
  int shared_memory_per_mp = 0;  // bytes
  // Static plus dynamic shared memory of one block: the limit every kernel
  // has, and the larger one a kernel may be opted in to
  // (set_max_dynamic_shared_memory).
  int shared_memory_per_block = 0;        // bytes
  int shared_memory_per_block_optin = 0;  // bytes
  int multiprocessor_count = 0;
  int clock_rate_khz = 0;
  int memory_clock_rate_khz = 0;
  int memory_bus_width = 0;  // bits
};

enum class copy_kind { host_to_device, device_to_host, device_to_device, host_to_host };

// Version of the device runtime this binary was built against, encoded as
// 1000 * major + 10 * minor.
int toolkit_version();

error_t runtime_version(int* version);
error_t driver_version(int* version);

error_t set_device(int device);
error_t get_device_properties(properties* props, int device);
// Host threads waiting for the device block instead of spinning.
error_t set_blocking_sync();
// Hint: prefer shared memory over L1 cache for the kernels.
error_t prefer_shared_memory();

// Lets `kernel` (the address of a __global__ function) be launched with up to
// `bytes` of dynamic shared memory, beyond the per-block limit that holds
// otherwise. Its static shared memory plus `bytes` must stay within
// shared_memory_per_block_optin; error_invalid_value when not (the setting is
// then unchanged). Only device-code units name kernels, so only they call it.
error_t set_max_dynamic_shared_memory(const void* kernel, int bytes);

error_t stream_create(stream_t* stream);
error_t stream_destroy(stream_t stream);
// success when all work queued on the stream has finished, error_not_ready
// while some is pending, any other code on failure.
error_t stream_query(stream_t stream);
// For a host thread that has nothing to do until one of the streams is free:
// returns success once stream_query would give success for at least one of
// streams[0 .. count-1], or at once with the error a stream reports (never
// waits on a failed stream). The host device blocks until device work
// finishes; the CUDA mapping polls the streams, yielding the processor in
// between.
error_t wait_for_any_stream(const stream_t* streams, int count);

error_t malloc_device(void** ptr, std::size_t bytes);
error_t free_device(void* ptr);
// Page-locked host memory, usable as the host side of asynchronous copies.
error_t malloc_host(void** ptr, std::size_t bytes);
error_t free_host(void* ptr);

// Blocking copy / fill: queued on the default stream, returns when it and all
// earlier device work are done.
error_t copy(void* dst, const void* src, std::size_t bytes, copy_kind kind);
error_t set_bytes(void* dst, int value, std::size_t bytes);
// Queued in stream order; returns at once.
error_t copy_async(void* dst, const void* src, std::size_t bytes, copy_kind kind, stream_t stream);
error_t set_bytes_async(void* dst, int value, std::size_t bytes, stream_t stream);

// Waits until all work on the device has finished.
error_t synchronize();

// The pending error of the calling host thread; get_ clears it, peek_ not.
error_t get_last_error();
error_t peek_last_error();
const char* error_string(error_t error);

}  // namespace trifex::device
