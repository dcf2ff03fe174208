// Versions, device selection, properties and the scheduling hints of the
// host device.
#include "platform/device.h"
#include "platform/host/last_error.h"
#include "platform/host/runtime.h"

namespace trifex::device {

int toolkit_version() { return hostdev::host_runtime_version; }

error_t runtime_version(int* version) {
  if (version == nullptr) return hostdev::record_error(error_invalid_value);
  *version = hostdev::host_runtime_version;
  return success;
}

error_t driver_version(int* version) {
  if (version == nullptr) return hostdev::record_error(error_invalid_value);
  *version = hostdev::host_runtime_version;
  return success;
}

error_t set_device(int device) {
  if (device != 0) return hostdev::record_error(error_invalid_device);
  // Starts the workers, as a device runtime creates its context here.
  if (!hostdev::runtime::get().usable()) return hostdev::record_error(error_initialization);
  return success;
}

error_t get_device_properties(properties* props, int device) {
  if (device != 0) return hostdev::record_error(error_invalid_device);
  if (props == nullptr) return hostdev::record_error(error_invalid_value);
  *props = hostdev::runtime::get().properties();
  return success;
}

// Waiting host threads always block on condition variables here.
error_t set_blocking_sync() { return success; }

// Shared memory and cache are the same host memory.
error_t prefer_shared_memory() { return success; }

}  // namespace trifex::device
