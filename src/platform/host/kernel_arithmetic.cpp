#include "platform/host/kernel_arithmetic.h"

#if defined(TRIFEX_HOST_NATIVE_ARITHMETIC)
#include "kernels/host_native/host_native.h"
#endif

namespace trifex::hostdev {

#if defined(TRIFEX_HOST_NATIVE_ARITHMETIC)
// The path the host-native arithmetic chose for this CPU (or was forced to).
const char* kernel_arithmetic_name() { return host_native::arithmetic_name(); }
#else
// The kernels run the device code as a GPU runs it.
const char* kernel_arithmetic_name() { return "portable device arithmetic"; }
#endif

}  // namespace trifex::hostdev
