// Device and pinned memory, copies and fills of the host device. All three
// kinds of memory are ordinary host memory; copies and fills are queued like
// any other device work so that they keep stream order.
#include <cstring>
#include <memory>

#include "platform/device.h"
#include "platform/host/last_error.h"
#include "platform/host/runtime.h"

namespace trifex::device {

namespace {

using hostdev::record_error;
using hostdev::runtime;

// Shared by device and pinned allocation, which differ only in the registry passed in. Once ptr
// itself is valid, each failure leaves *ptr null.
error_t allocate(hostdev::allocation_registry& registry, void** ptr, std::size_t bytes) {
  if (ptr == nullptr) return record_error(error_invalid_value);
  *ptr = nullptr;
  // A zero-byte request succeeds with a null pointer and returns before the fault plan is asked.
  // Passing that null to release later is accepted as well.
  if (bytes == 0) return success;
  if (const error_t injected = runtime::get().faults().fail(hostdev::fault_kind::allocation); injected != success) {
    return record_error(injected);
  }
  *ptr = registry.allocate(bytes);
  return *ptr == nullptr ? record_error(error_memory_allocation) : success;
}

// unknown_pointer is the error for an address this registry does not hold:
// error_invalid_device_pointer for device memory, error_invalid_value for pinned memory.
error_t release(hostdev::allocation_registry& registry, void* ptr, error_t unknown_pointer) {
  if (ptr == nullptr) return success;
  // Like a device runtime, freeing waits for the device: work still queued
  // may use the memory.
  runtime::get().scheduler().synchronize();
  return registry.release(ptr) ? success : record_error(unknown_pointer);
}

// An enum variable can hold a value outside its enumerators, and such a value ends at the final
// return. The kind is only validated; the copy itself is the same for all four.
bool valid_kind(copy_kind kind) {
  switch (kind) {
    case copy_kind::host_to_device:
    case copy_kind::device_to_host:
    case copy_kind::device_to_device:
    case copy_kind::host_to_host:
      return true;
  }
  return false;
}

// The operation keeps the default of one unit, so one worker does the whole copy. It holds only
// the raw pointers, so both buffers must stay valid until it has run.
std::unique_ptr<hostdev::operation> copy_operation(void* dst, const void* src, std::size_t bytes) {
  auto op = std::make_unique<hostdev::operation>();
  op->run_unit = [dst, src, bytes](std::uint64_t, hostdev::worker_context&) {
    // memmove allows overlapping ranges. With zero bytes the pointers may be null, so the call is
    // skipped.
    if (bytes > 0) std::memmove(dst, src, bytes);
  };
  return op;
}

// memset uses only the low byte of value, so 0x1FF fills with 0xFF.
std::unique_ptr<hostdev::operation> fill_operation(void* dst, int value, std::size_t bytes) {
  auto op = std::make_unique<hostdev::operation>();
  op->run_unit = [dst, value, bytes](std::uint64_t, hostdev::worker_context&) {
    if (bytes > 0) std::memset(dst, value, bytes);
  };
  return op;
}

// Arguments are checked first, so a call refused for them never reaches the fault plan. The result
// is returned unrecorded; the callers record it.
error_t check_copy(void* dst, const void* src, std::size_t bytes, copy_kind kind) {
  if (!valid_kind(kind)) return error_invalid_value;
  if (bytes > 0 && (dst == nullptr || src == nullptr)) return error_invalid_value;
  return runtime::get().faults().fail(hostdev::fault_kind::copy);
}

// Fills share the copy fault kind, so a plan that fails copies applies to them too.
error_t check_fill(void* dst, std::size_t bytes) {
  if (bytes > 0 && dst == nullptr) return error_invalid_value;
  return runtime::get().faults().fail(hostdev::fault_kind::copy);
}

}  // namespace

error_t malloc_device(void** ptr, std::size_t bytes) { return allocate(runtime::get().device_memory(), ptr, bytes); }

error_t free_device(void* ptr) {
  return release(runtime::get().device_memory(), ptr, error_invalid_device_pointer);
}

error_t malloc_host(void** ptr, std::size_t bytes) { return allocate(runtime::get().pinned_memory(), ptr, bytes); }

error_t free_host(void* ptr) { return release(runtime::get().pinned_memory(), ptr, error_invalid_value); }

// Runs on the default stream, and so after everything queued earlier on any stream.
error_t copy(void* dst, const void* src, std::size_t bytes, copy_kind kind) {
  if (const error_t error = check_copy(dst, src, bytes, kind); error != success) return record_error(error);
  return record_error(runtime::get().scheduler().submit_and_wait(copy_operation(dst, src, bytes)));
}

error_t set_bytes(void* dst, int value, std::size_t bytes) {
  if (const error_t error = check_fill(dst, bytes); error != success) return record_error(error);
  return record_error(runtime::get().scheduler().submit_and_wait(fill_operation(dst, value, bytes)));
}

// Returns once the copy is queued, so src must stay unchanged and dst unread until the stream has
// passed this point.
error_t copy_async(void* dst, const void* src, std::size_t bytes, copy_kind kind, stream_t stream) {
  if (const error_t error = check_copy(dst, src, bytes, kind); error != success) return record_error(error);
  return record_error(runtime::get().scheduler().submit(stream, copy_operation(dst, src, bytes)));
}

error_t set_bytes_async(void* dst, int value, std::size_t bytes, stream_t stream) {
  if (const error_t error = check_fill(dst, bytes); error != success) return record_error(error);
  return record_error(runtime::get().scheduler().submit(stream, fill_operation(dst, value, bytes)));
}

}  // namespace trifex::device
