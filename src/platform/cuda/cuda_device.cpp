// The device runtime interface mapped one to one onto the CUDA runtime. Each
// function makes the corresponding runtime call and passes its error code on;
// the error numbers of device.h are the runtime's own.
#include <cuda_runtime.h>

#include <thread>

#include "platform/device.h"

namespace trifex::device {

namespace {

// Only relabels the pointer: stream_opaque is never dereferenced here, and nullptr stays nullptr,
// which selects the default stream. stream_create makes the reverse cast.
cudaStream_t native(stream_t stream) { return reinterpret_cast<cudaStream_t>(stream); }

// The switch has no default label, so a compiler can warn when copy_kind gains an enumerator
// without a case here.
cudaMemcpyKind native(copy_kind kind) {
  switch (kind) {
    case copy_kind::host_to_device:
      return cudaMemcpyHostToDevice;
    case copy_kind::device_to_host:
      return cudaMemcpyDeviceToHost;
    case copy_kind::device_to_device:
      return cudaMemcpyDeviceToDevice;
    case copy_kind::host_to_host:
      return cudaMemcpyHostToHost;
  }
  // Not a direction: the runtime rejects it as such.
  return static_cast<cudaMemcpyKind>(-1);
}

}  // namespace

// Compares through int because the two sides are different enum types.
constexpr bool same_number(error_code ours, cudaError_t runtime) {
  return static_cast<int>(ours) == static_cast<int>(runtime);
}

// This check is what lets the functions below return a cudaError_t as a plain error_t with no
// translation table. Were the runtime to number a condition differently, say not-ready other than
// 600, the build would stop here. A code added to device.h needs its own line.
static_assert(same_number(success, cudaSuccess) && same_number(error_invalid_value, cudaErrorInvalidValue) &&
                  same_number(error_memory_allocation, cudaErrorMemoryAllocation) &&
                  same_number(error_initialization, cudaErrorInitializationError) &&
                  same_number(error_invalid_configuration, cudaErrorInvalidConfiguration) &&
                  same_number(error_invalid_device_pointer, cudaErrorInvalidDevicePointer) &&
                  same_number(error_insufficient_driver, cudaErrorInsufficientDriver) &&
                  same_number(error_no_device, cudaErrorNoDevice) &&
                  same_number(error_invalid_device, cudaErrorInvalidDevice) &&
                  same_number(error_invalid_resource_handle, cudaErrorInvalidResourceHandle) &&
                  same_number(error_not_ready, cudaErrorNotReady) &&
                  same_number(error_launch_out_of_resources, cudaErrorLaunchOutOfResources) &&
                  same_number(error_launch_failure, cudaErrorLaunchFailure),
              "device.h error numbers must be the CUDA runtime's");

// Fixed when this unit is compiled, unlike runtime_version and driver_version, which ask the
// installed libraries at run time.
int toolkit_version() { return CUDART_VERSION; }

error_t runtime_version(int* version) { return cudaRuntimeGetVersion(version); }

error_t driver_version(int* version) { return cudaDriverGetVersion(version); }

error_t set_device(int device) { return cudaSetDevice(device); }

error_t get_device_properties(properties* props, int device) {
  // A null target goes to the runtime, so the caller gets the runtime's own error code and the
  // assignments below never see a null pointer.
  if (props == nullptr) return cudaGetDeviceProperties(nullptr, device);
  cudaDeviceProp prop{};
  const cudaError_t error = cudaGetDeviceProperties(&prop, device);
  // Up to this point props is untouched, so a failed query leaves the caller's values as they
  // were.
  if (error != cudaSuccess) return error;
  props->name = prop.name;
  props->major = prop.major;
  props->minor = prop.minor;
  props->max_threads_per_block = prop.maxThreadsPerBlock;
  props->shared_memory_per_mp = static_cast<int>(prop.sharedMemPerMultiprocessor);
  props->shared_memory_per_block = static_cast<int>(prop.sharedMemPerBlock);
  props->shared_memory_per_block_optin = static_cast<int>(prop.sharedMemPerBlockOptin);
  props->multiprocessor_count = prop.multiProcessorCount;
  props->memory_bus_width = prop.memoryBusWidth;
  // Newer runtimes keep the clock rates only as device attributes.
  int khz = 0;
  // A failure in either attribute query returns with the fields above already filled in, so props
  // may be used only after success.
  if (const cudaError_t e = cudaDeviceGetAttribute(&khz, cudaDevAttrClockRate, device); e != cudaSuccess) return e;
  props->clock_rate_khz = khz;
  if (const cudaError_t e = cudaDeviceGetAttribute(&khz, cudaDevAttrMemoryClockRate, device); e != cudaSuccess) {
    return e;
  }
  props->memory_clock_rate_khz = khz;
  return cudaSuccess;
}

// Acts on the current device, so a device other than the default must be chosen with set_device
// first.
error_t set_blocking_sync() { return cudaSetDeviceFlags(cudaDeviceScheduleBlockingSync); }

error_t prefer_shared_memory() { return cudaDeviceSetCacheConfig(cudaFuncCachePreferShared); }

error_t set_max_dynamic_shared_memory(const void* kernel, int bytes) {
  return cudaFuncSetAttribute(kernel, cudaFuncAttributeMaxDynamicSharedMemorySize, bytes);
}

error_t stream_create(stream_t* stream) {
  if (stream == nullptr) return cudaStreamCreate(nullptr);
  // The runtime writes into a local of its own handle type, which avoids passing it a stream_t
  // pointer under a false type.
  cudaStream_t created = nullptr;
  const cudaError_t error = cudaStreamCreate(&created);
  *stream = reinterpret_cast<stream_t>(created);
  // The handle is stored even when creation failed, so callers must test this code and not the
  // pointer.
  return error;
}

error_t stream_destroy(stream_t stream) { return cudaStreamDestroy(native(stream)); }

error_t stream_query(stream_t stream) { return cudaStreamQuery(native(stream)); }

// The runtime has no wait for the first of several streams; polling keeps the
// host thread free to notice whichever finishes first.
error_t wait_for_any_stream(const stream_t* streams, int count) {
  // With no streams the inner loop would have nothing to query and the outer one would spin
  // forever.
  if (streams == nullptr || count <= 0) return cudaErrorInvalidValue;
  for (;;) {
    for (int i = 0; i < count; ++i) {
      const cudaError_t status = cudaStreamQuery(native(streams[i]));
      // Both success and a real error end the wait. Streams are tried in index order, so {busy,
      // idle, failed} returns success from index 1 without querying index 2. The caller is not
      // told which stream it was and has to query them again.
      if (status != cudaErrorNotReady) return status;
    }
    // Reached only when a full pass found every stream still busy.
    std::this_thread::yield();
  }
}

error_t malloc_device(void** ptr, std::size_t bytes) { return cudaMalloc(ptr, bytes); }

error_t free_device(void* ptr) { return cudaFree(ptr); }

// Flags of 0 ask for default page-locked memory. Release it with free_host; free_device is for
// pointers from malloc_device.
error_t malloc_host(void** ptr, std::size_t bytes) { return cudaHostAlloc(ptr, bytes, 0); }

error_t free_host(void* ptr) { return cudaFreeHost(ptr); }

error_t copy(void* dst, const void* src, std::size_t bytes, copy_kind kind) {
  return cudaMemcpy(dst, src, bytes, native(kind));
}

// Fills byte by byte with the low 8 bits of value: 0 clears 32-bit words, but 1 turns each into
// 0x01010101.
error_t set_bytes(void* dst, int value, std::size_t bytes) { return cudaMemset(dst, value, bytes); }

// Success means the copy was queued, not that it has finished. Both buffers must stay allocated,
// and the destination unread, until stream_query reports success for this stream or synchronize
// returns.
error_t copy_async(void* dst, const void* src, std::size_t bytes, copy_kind kind, stream_t stream) {
  return cudaMemcpyAsync(dst, src, bytes, native(kind), native(stream));
}

error_t set_bytes_async(void* dst, int value, std::size_t bytes, stream_t stream) {
  return cudaMemsetAsync(dst, value, bytes, native(stream));
}

error_t synchronize() { return cudaDeviceSynchronize(); }

error_t get_last_error() { return cudaGetLastError(); }

error_t peek_last_error() { return cudaPeekAtLastError(); }

// The text belongs to the runtime and must not be freed.
const char* error_string(error_t error) { return cudaGetErrorString(static_cast<cudaError_t>(error)); }

}  // namespace trifex::device
