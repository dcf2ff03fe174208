// The one launch interface of the factor-test kernels.
//
// Every kernel id's launcher has the same signature: it queues one grid of
// the kernel on config.stream (config.shared_bytes of dynamic shared memory
// per block) with the arguments below, converted to the kernel's own
// parameter list (k_base and b_preinit in the kernel's word width). Launch
// errors surface through device::get_last_error(). The kernel table
// (driver/kernel_table.h) holds the launcher of each id; nothing else names
// them.
#pragma once

#include <cstdint>

#include "platform/device.h"

namespace trifex {

// Kernel ids. 1..9 are fed by the host sieve, 10..17 by the device sieve.
// KERNEL_AUTO asks tf for the automatic choice; as the outcome of a choice it
// means that no kernel fits.
enum kernel_id : int {
  KERNEL_AUTO = 0,
  KERNEL_71BIT_MUL24 = 1,
  KERNEL_75BIT_MUL32 = 2,
  KERNEL_95BIT_MUL32 = 3,
  KERNEL_BARRETT76_MUL32 = 4,
  KERNEL_BARRETT77_MUL32 = 5,
  KERNEL_BARRETT79_MUL32 = 6,
  KERNEL_BARRETT87_MUL32 = 7,
  KERNEL_BARRETT88_MUL32 = 8,
  KERNEL_BARRETT92_MUL32 = 9,
  KERNEL_75BIT_MUL32_GS = 10,
  KERNEL_95BIT_MUL32_GS = 11,
  KERNEL_BARRETT76_MUL32_GS = 12,
  KERNEL_BARRETT77_MUL32_GS = 13,
  KERNEL_BARRETT79_MUL32_GS = 14,
  KERNEL_BARRETT87_MUL32_GS = 15,
  KERNEL_BARRETT88_MUL32_GS = 16,
  KERNEL_BARRETT92_MUL32_GS = 17,
};

constexpr int KERNEL_ID_MAX = KERNEL_BARRETT92_MUL32_GS;

struct factor_kernel_args {
  uint32_t exponent = 0;
  uint64_t k_base = 0;  // k of offset 0: candidate j of the launch is k_base + j * NUM_CLASSES
  int shiftcount = 0;
  uint32_t b_preinit[6] = {};  // compute_b_preinit's words for the kernel's width (24 or 32 bits)
  uint32_t* res = nullptr;     // the device's result buffer
  int bit_max64 = 0;           // bit_min - 63, for the kernels that take it

  // Host sieve: threads_per_grid ascending offsets; thread t tests offset k_tab[t].
  const uint32_t* k_tab = nullptr;
  // Device sieve: bit j of bit_array set means offset j survived; block b
  // tests the set bits among b * bits_to_process ... (b + 1) * bits_to_process - 1.
  const uint32_t* bit_array = nullptr;
  uint32_t bits_to_process = 0;
};

using factor_kernel_launcher = void (*)(const device::launch_config& config, const factor_kernel_args& args);

// The launcher of kernel id ID. Defined once, in kernels/factor_kernel_shell.cuh,
// and instantiated by the device-code unit that holds kernel ID
// (tf_72bit.cu, tf_96bit.cu, tf_barrett96.cu).
template <int ID>
void launch_factor_kernel(const device::launch_config& config, const factor_kernel_args& args);

}  // namespace trifex
