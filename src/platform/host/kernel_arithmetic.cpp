#include "platform/host/kernel_arithmetic.h"

namespace trifex::hostdev {

// The kernels run the device code as a GPU runs it. A build whose kernels
// run a host-native arithmetic instead returns that arithmetic's own name
// here (trifex::host_native::arithmetic_name()).
const char* kernel_arithmetic_name() { return "portable device arithmetic"; }

}  // namespace trifex::hostdev
