// get_last_error, peek_last_error and error_string of the host device.
#include "platform/host/last_error.h"

#include "platform/host/runtime.h"

namespace trifex::hostdev {

namespace {

// Each host thread has its own slot, so a failure recorded on one thread is never read from here
// by another. It holds one error: a later failure replaces an earlier one that nobody has read.
thread_local device::error_t tls_pending_error = device::success;

}  // namespace

// Success leaves the slot untouched, so a refused launch followed by a successful one still shows
// error_invalid_configuration at the next get_last_error.
device::error_t record_error(device::error_t error) {
  if (error != device::success) tls_pending_error = error;
  return error;
}

}  // namespace trifex::hostdev

namespace trifex::device {

// A kernel fault that made the context unusable cannot be cleared: a device
// runtime reports it to every later query until the process ends.
error_t get_last_error() {
  // Returning here skips the reset below, so the thread's own pending error stays in its slot.
  if (const error_t lost = hostdev::runtime::get().faults().lost_context(); lost != success) return lost;
  // Copied before the reset: a second call in a row gives success unless something failed in
  // between.
  const error_t error = hostdev::tls_pending_error;
  hostdev::tls_pending_error = success;
  return error;
}

// Leaves the slot as it is, so a later get_last_error can still return the same error.
error_t peek_last_error() {
  if (const error_t lost = hostdev::runtime::get().faults().lost_context(); lost != success) return lost;
  return hostdev::tls_pending_error;
}

// Returns string literals, which the caller must not free.
const char* error_string(error_t error) {
  switch (error) {
    case success:
      return "no error";
    case error_invalid_value:
      return "invalid argument";
    case error_memory_allocation:
      return "out of memory";
    case error_initialization:
      return "initialization error";
    case error_invalid_configuration:
      return "invalid configuration argument";
    case error_invalid_device_pointer:
      return "invalid device pointer";
    case error_insufficient_driver:
      return "driver version is insufficient for runtime version";
    case error_no_device:
      return "no device is detected";
    case error_invalid_device:
      return "invalid device ordinal";
    case error_invalid_resource_handle:
      return "invalid resource handle";
    case error_not_ready:
      return "device not ready";
    case error_launch_out_of_resources:
      return "too many resources requested for launch";
    case error_launch_failure:
      return "unspecified launch failure";
  }
  return "unrecognized error code";
}

}  // namespace trifex::device
