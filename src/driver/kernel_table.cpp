#include "driver/kernel_table.h"

#include <array>

namespace trifex {
namespace {

struct kernel_row {
  const char* name;
  int min_bit_min;  // lowest bit_min served, 0 = no lower limit
  int max_bit_max;  // highest bit_max_stage served
  bool one_level;   // only stages of exactly one bit level
};

// Indexed by id; the device-sieve ids 10..17 share the rule of their host-sieve
// twin and only add the device-sieve condition.
constexpr std::array<kernel_row, KERNEL_ID_MAX + 1> kernel_rows = {{
    {"UNKNOWN kernel", 0, 0, false},
    {"71bit_mul24", 0, 71, false},
    {"75bit_mul32", 0, 75, false},
    {"95bit_mul32", 0, 95, false},
    {"barrett76_mul32", 64, 76, false},
    {"barrett77_mul32", 64, 77, false},
    {"barrett79_mul32", 64, 79, false},
    {"barrett87_mul32", 65, 87, true},
    {"barrett88_mul32", 65, 88, true},
    {"barrett92_mul32", 65, 92, true},
    {"75bit_mul32_gs", 0, 75, false},
    {"95bit_mul32_gs", 0, 95, false},
    {"barrett76_mul32_gs", 64, 76, false},
    {"barrett77_mul32_gs", 64, 77, false},
    {"barrett79_mul32_gs", 64, 79, false},
    {"barrett87_mul32_gs", 65, 87, true},
    {"barrett88_mul32_gs", 65, 88, true},
    {"barrett92_mul32_gs", 65, 92, true},
}};

bool valid_id(int id) { return id >= 1 && id <= KERNEL_ID_MAX; }

// Barrett kernels beat the general ones wherever they fit. Devices of compute
// capability 1.x multiply 24-bit words fast, so they also consider id 1 and
// rank the 77-bit kernel higher.
constexpr int preference_device_sieve[] = {
    KERNEL_BARRETT76_MUL32_GS, KERNEL_BARRETT87_MUL32_GS, KERNEL_BARRETT88_MUL32_GS,
    KERNEL_BARRETT77_MUL32_GS, KERNEL_BARRETT79_MUL32_GS, KERNEL_BARRETT92_MUL32_GS,
    KERNEL_75BIT_MUL32_GS,     KERNEL_95BIT_MUL32_GS};
constexpr int preference_host_sieve[] = {
    KERNEL_BARRETT76_MUL32, KERNEL_BARRETT87_MUL32, KERNEL_BARRETT88_MUL32, KERNEL_BARRETT77_MUL32,
    KERNEL_BARRETT79_MUL32, KERNEL_BARRETT92_MUL32, KERNEL_75BIT_MUL32,     KERNEL_95BIT_MUL32};
constexpr int preference_device_sieve_cc1[] = {
    KERNEL_BARRETT76_MUL32_GS, KERNEL_BARRETT77_MUL32_GS, KERNEL_BARRETT87_MUL32_GS,
    KERNEL_BARRETT88_MUL32_GS, KERNEL_BARRETT79_MUL32_GS, KERNEL_BARRETT92_MUL32_GS,
    KERNEL_75BIT_MUL32_GS,     KERNEL_95BIT_MUL32_GS};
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

const char* kernel_name(int id) { return kernel_rows[valid_id(id) ? id : 0].name; }

bool kernel_uses_device_sieve(int id) {
  return id >= KERNEL_75BIT_MUL32_GS && id <= KERNEL_BARRETT92_MUL32_GS;
}

bool kernel_uses_24bit_words(int id) { return id == KERNEL_71BIT_MUL24; }

bool device_sieve_usable(const mystuff_t* mystuff) {
  return mystuff->gpu_sieving == 1 && mystuff->exponent >= mystuff->gpu_sieve_min_exp;
}

int kernel_fits_range(int id, const mystuff_t* mystuff) {
  if (!valid_id(id)) return 0;
  const kernel_row& row = kernel_rows[id];
  if (mystuff->bit_min < row.min_bit_min) return 0;
  if (mystuff->bit_max_stage > row.max_bit_max) return 0;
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
  if (id == KERNEL_AUTO) {
    id = cc1 ? first_fitting(preference_host_sieve_cc1, mystuff)
             : first_fitting(preference_host_sieve, mystuff);
  }
  return id;
}

}  // namespace trifex
