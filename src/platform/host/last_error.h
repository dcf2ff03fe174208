// The pending error of each host thread, as the device runtime keeps it.
#pragma once

#include "platform/device.h"

namespace trifex::hostdev {

// Makes error the calling thread's pending error (unless it is success) and
// returns it, so that failing calls can end with `return record_error(...)`.
device::error_t record_error(device::error_t error);

}  // namespace trifex::hostdev
