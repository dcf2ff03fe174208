// Which arithmetic the factor kernels run on the host device, for the device
// name shown at start-up.
#pragma once

namespace trifex::hostdev {

// A short description, e.g. "portable device arithmetic".
const char* kernel_arithmetic_name();

}  // namespace trifex::hostdev
