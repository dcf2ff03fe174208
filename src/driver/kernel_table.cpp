/*
 * Holds the limits and launch function of each factor kernel in one constant table and picks a
 * kernel for the current stage from it. choose_kernel walks a preference list, chosen by sieve and
 * compute capability, and takes the first id that kernel_fits_range accepts. That test reads the
 * exponent, stage bounds and sieve settings in mystuff, so these must be set before a kernel is
 * chosen. KERNEL_AUTO doubles as the answer for "nothing fits" and as the id of the placeholder
 * row.
 */
#include "driver/kernel_table.h"

#include <array>

namespace trifex {
namespace {

// Indexed by id. The device-sieve ids 10..17 share the rule of their
// host-sieve twin and only add the device-sieve condition.
constexpr candidate_sieve H = candidate_sieve::host;
constexpr candidate_sieve D = candidate_sieve::device;
constexpr std::array<kernel_info, KERNEL_ID_MAX + 1> kernel_rows = {{
    {KERNEL_AUTO, "UNKNOWN kernel", 0, 0, false, 32, candidate_sieve::none, nullptr},
    {KERNEL_71BIT_MUL24, "71bit_mul24", 0, 71, false, 24, H, launch_factor_kernel<KERNEL_71BIT_MUL24>},
    {KERNEL_75BIT_MUL32, "75bit_mul32", 0, 75, false, 32, H, launch_factor_kernel<KERNEL_75BIT_MUL32>},
    {KERNEL_95BIT_MUL32, "95bit_mul32", 0, 95, false, 32, H, launch_factor_kernel<KERNEL_95BIT_MUL32>},
    {KERNEL_BARRETT76_MUL32, "barrett76_mul32", 64, 76, false, 32, H, launch_factor_kernel<KERNEL_BARRETT76_MUL32>},
    {KERNEL_BARRETT77_MUL32, "barrett77_mul32", 64, 77, false, 32, H, launch_factor_kernel<KERNEL_BARRETT77_MUL32>},
    {KERNEL_BARRETT79_MUL32, "barrett79_mul32", 64, 79, false, 32, H, launch_factor_kernel<KERNEL_BARRETT79_MUL32>},
    {KERNEL_BARRETT87_MUL32, "barrett87_mul32", 65, 87, true, 32, H, launch_factor_kernel<KERNEL_BARRETT87_MUL32>},
    {KERNEL_BARRETT88_MUL32, "barrett88_mul32", 65, 88, true, 32, H, launch_factor_kernel<KERNEL_BARRETT88_MUL32>},
    {KERNEL_BARRETT92_MUL32, "barrett92_mul32", 65, 92, true, 32, H, launch_factor_kernel<KERNEL_BARRETT92_MUL32>},
    {KERNEL_75BIT_MUL32_GS, "75bit_mul32_gs", 0, 75, false, 32, D, launch_factor_kernel<KERNEL_75BIT_MUL32_GS>},
    {KERNEL_95BIT_MUL32_GS, "95bit_mul32_gs", 0, 95, false, 32, D, launch_factor_kernel<KERNEL_95BIT_MUL32_GS>},
    {KERNEL_BARRETT76_MUL32_GS, "barrett76_mul32_gs", 64, 76, false, 32, D, launch_factor_kernel<KERNEL_BARRETT76_MUL32_GS>},
    {KERNEL_BARRETT77_MUL32_GS, "barrett77_mul32_gs", 64, 77, false, 32, D, launch_factor_kernel<KERNEL_BARRETT77_MUL32_GS>},
    {KERNEL_BARRETT79_MUL32_GS, "barrett79_mul32_gs", 64, 79, false, 32, D, launch_factor_kernel<KERNEL_BARRETT79_MUL32_GS>},
    {KERNEL_BARRETT87_MUL32_GS, "barrett87_mul32_gs", 65, 87, true, 32, D, launch_factor_kernel<KERNEL_BARRETT87_MUL32_GS>},
    {KERNEL_BARRETT88_MUL32_GS, "barrett88_mul32_gs", 65, 88, true, 32, D, launch_factor_kernel<KERNEL_BARRETT88_MUL32_GS>},
    {KERNEL_BARRETT92_MUL32_GS, "barrett92_mul32_gs", 65, 92, true, 32, D, launch_factor_kernel<KERNEL_BARRETT92_MUL32_GS>},
}};

constexpr bool rows_in_id_order() {
  for (std::size_t i = 0; i < kernel_rows.size(); ++i) {
    if (kernel_rows[i].id != static_cast<int>(i)) return false;
  }
  return true;
}
// Lookups index the table by id without searching, so a misplaced row would apply one kernel's
// limits to another.
static_assert(rows_in_id_order(), "row i of the kernel table must describe kernel id i");

bool valid_id(int id) { return id >= 1 && id <= KERNEL_ID_MAX; }

// Barrett kernels beat the general ones wherever they fit. Devices of compute
// capability 1.x multiply 24-bit words fast, so they also consider id 1 and
// rank the 77-bit kernel higher.
constexpr int preference_device_sieve[] = {
    KERNEL_BARRETT76_MUL32_GS, KERNEL_BARRETT87_MUL32_GS, KERNEL_BARRETT88_MUL32_GS,
    KERNEL_BARRETT77_MUL32_GS, KERNEL_BARRETT79_MUL32_GS, KERNEL_BARRETT92_MUL32_GS,
    KERNEL_75BIT_MUL32_GS,     KERNEL_95BIT_MUL32_GS};
// Order decides between kernels that overlap. For 76 to 77 the 76-bit kernel is too short and the
// 87-bit one wins; for 74 to 77 the one-level kernels drop out and the 77-bit one is taken. The
// 95-bit kernel comes last because it accepts every stage ending at 95 or below.
constexpr int preference_host_sieve[] = {
    KERNEL_BARRETT76_MUL32, KERNEL_BARRETT87_MUL32, KERNEL_BARRETT88_MUL32, KERNEL_BARRETT77_MUL32,
    KERNEL_BARRETT79_MUL32, KERNEL_BARRETT92_MUL32, KERNEL_75BIT_MUL32,     KERNEL_95BIT_MUL32};
// Id 1 is absent here because it has no device-sieve row.
constexpr int preference_device_sieve_cc1[] = {
    KERNEL_BARRETT76_MUL32_GS, KERNEL_BARRETT77_MUL32_GS, KERNEL_BARRETT87_MUL32_GS,
    KERNEL_BARRETT88_MUL32_GS, KERNEL_BARRETT79_MUL32_GS, KERNEL_BARRETT92_MUL32_GS,
    KERNEL_75BIT_MUL32_GS,     KERNEL_95BIT_MUL32_GS};
// The 76-bit kernel already takes stages that start at 64 or above and end by 76, so id 1 is
// reached only when a stage starts below 64 and ends at 71 or lower.
constexpr int preference_host_sieve_cc1[] = {
    KERNEL_BARRETT76_MUL32, KERNEL_BARRETT77_MUL32, KERNEL_71BIT_MUL24,
    KERNEL_BARRETT87_MUL32, KERNEL_BARRETT88_MUL32, KERNEL_BARRETT79_MUL32,
    KERNEL_BARRETT92_MUL32, KERNEL_75BIT_MUL32,     KERNEL_95BIT_MUL32};

template <std::size_t N>
int first_fitting(const int (&ids)[N], const mystuff_t* mystuff) {
  for (int id : ids) {
    if (kernel_fits_range(id, mystuff)) return id;
  }
  return KERNEL_AUTO;
}

}  // namespace

// An id outside the table yields row 0, whose launch pointer is null, so check the id before
// launching through the result.
const kernel_info& kernel_info_for(int id) { return kernel_rows[valid_id(id) ? id : 0]; }

const char* kernel_name(int id) { return kernel_info_for(id).name; }

bool kernel_uses_device_sieve(int id) { return kernel_info_for(id).sieve == candidate_sieve::device; }

bool kernel_uses_24bit_words(int id) { return kernel_info_for(id).word_bits == 24; }

bool device_sieve_usable(const mystuff_t* mystuff) {
  return mystuff->gpu_sieving == 1 && mystuff->exponent >= mystuff->gpu_sieve_min_exp;
}

int kernel_fits_range(int id, const mystuff_t* mystuff) {
  if (!valid_id(id)) return 0;
  const kernel_info& row = kernel_rows[id];
  if (mystuff->bit_min < row.min_bit_min) return 0;
  if (mystuff->bit_max_stage > row.max_bit_max) return 0;
  // A stage from 87 to 88 passes for the 88-bit Barrett kernel, while 86 to 88 fails although both
  // ends are within its limits.
  if (row.one_level && mystuff->bit_max_stage - mystuff->bit_min != 1) return 0;
  if (kernel_uses_device_sieve(id) && !device_sieve_usable(mystuff)) return 0;
  return 1;
}

int choose_kernel(const mystuff_t* mystuff) {
  const bool cc1 = mystuff->compcap_major == 1;
  int id = KERNEL_AUTO;
  if (mystuff->gpu_sieving == 1) {
    id = cc1 ? first_fitting(preference_device_sieve_cc1, mystuff)
             : first_fitting(preference_device_sieve, mystuff);
  }
  // Also reached with the device sieve switched on, when the exponent is below gpu_sieve_min_exp
  // and every device-sieve row is refused. A stage ending above 95 fits no row in either list and
  // leaves KERNEL_AUTO.
  if (id == KERNEL_AUTO) {
    id = cc1 ? first_fitting(preference_host_sieve_cc1, mystuff)
             : first_fitting(preference_host_sieve, mystuff);
  }
  return id;
}

}  // namespace trifex
