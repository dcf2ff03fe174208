// libFuzzer target: the checkpoint reader on arbitrary file content, for a
// fixed stage and for the stage the content itself names. Whatever it
// accepts must be exactly the line this build would write.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "io/checkpoint.h"
#include "kernels/params.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void try_stage(const std::string& content, uint32_t exponent, int bit_min, int bit_max) {
  int last_class = 0;
  int factors = 0;
  if (trifex::parse_checkpoint(content, exponent, bit_min, bit_max, &last_class, &factors) == 1) {
    check(last_class >= 0 && last_class < trifex::NUM_CLASSES && factors >= 0);
    // Room for what the remaining classes of the stage may add.
    check(factors <= INT_MAX / trifex::CLASSES_WITH_FACTORS * trifex::CLASSES_WITH_FACTORS);
    check(content == trifex::checkpoint_line(exponent, bit_min, bit_max, last_class, factors));
  } else {
    check(last_class == -1 && factors == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  try_stage(content, 66362159, 72, 73);
  // "M<exponent> <bit_min> <bit_max>" at the start names the stage to try.
  unsigned long exponent = 0;
  int bit_min = 0;
  int bit_max = 0;
  if (std::sscanf(content.c_str(), "M%10lu %3d %3d", &exponent, &bit_min, &bit_max) == 3 &&
      exponent <= UINT32_MAX) {
    try_stage(content, static_cast<uint32_t>(exponent), bit_min, bit_max);
  }
  return 0;
}
