#include "io/checkpoint.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/file_replace.h"
#include "io/regular_file.h"
#include "kernels/params.h"
#include "search/bit_levels.h"
#include "search/class_filter.h"

namespace trifex {
namespace {

// A valid checkpoint is far shorter; reading one byte more than this shows
// a longer file for what it is.
constexpr std::size_t kCheckpointReadMax = 100;
constexpr std::size_t kCheckpointPrefixMax = 69;

std::string checkpoint_prefix(uint32_t exponent, int bit_min, int bit_max) {
  char text[128];
  std::snprintf(text, sizeof text, "%s%u %d %d %d %s: ", "M", exponent, bit_min, bit_max, NUM_CLASSES,
                TRIFEX_VERSION);
  return text;
}

// A decimal int as "%d" prints it: optional '-', digits, no overflow.
bool read_int(std::string_view text, std::size_t* pos, int* value) {
  std::size_t p = *pos;
  bool negative = false;
  if (p < text.size() && text[p] == '-') {
    negative = true;
    ++p;
  }
  const std::size_t digits_start = p;
  long long v = 0;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
    v = v * 10 + (text[p] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (p == digits_start) return false;
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  *pos = p;
  return true;
}

// The most factors a stage can have counted when `last_class` is finished.
// Each class counts its factors apart and the stage adds them up in an int,
// so no class may count more than its share of INT_MAX if a whole stage is to
// stay within it; the finished classes that can hold factors (those tf has
// processed) therefore account for at most that many shares. A larger count
// can only be a forged or damaged file, and taking it would overflow the sum.
int most_factors_after(uint32_t exponent, int bit_min, int last_class) {
  uint64_t k_min = k_at_bit_level(exponent, bit_min);
  k_min -= k_min % NUM_CLASSES;
  int processed = 0;
  for (int c = 0; c <= last_class; ++c) {
    if (class_allowed(exponent, k_min, c)) ++processed;
  }
  // Only for a prime exponent is the filter known to pass exactly
  // CLASSES_WITH_FACTORS classes; the program runs no other.
  if (processed > CLASSES_WITH_FACTORS) processed = CLASSES_WITH_FACTORS;
  return processed * (INT_MAX / CLASSES_WITH_FACTORS);
}

}  // namespace

uint32_t checkpoint_crc(std::string_view text) {
  uint32_t crc = 0;
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    for (int bit = 7; bit >= 0; --bit) {
      const bool out = (crc & 0x80000000u) != 0;
      const bool data = ((byte >> bit) & 1u) != 0;
      crc <<= 1;
      if (out != data) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

std::string checkpoint_file_name(uint32_t exponent) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%u.ckp", "M", exponent);
  return name;
}

std::string checkpoint_line(uint32_t exponent, int bit_min, int bit_max, int last_class, int factors) {
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, "%d %d", last_class, factors);
  const std::string text = checkpoint_prefix(exponent, bit_min, bit_max) + numbers;
  char crc[16];
  std::snprintf(crc, sizeof crc, " %08X", checkpoint_crc(text));
  return text + crc;
}

bool save_checkpoint(uint32_t exponent, int bit_min, int bit_max, int last_class, int factors) {
  const std::string name = checkpoint_file_name(exponent);
  const std::string line = checkpoint_line(exponent, bit_min, bit_max, last_class, factors);
  const replace_result r = replace_file(name, name + ".tmp", [&line](std::FILE* out) {
    return std::fwrite(line.data(), 1, line.size(), out) == line.size();
  });
  if (r != replace_result::ok) {
    std::printf("WARNING, could not write checkpoint file \"%s\" (%s)\n", name.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

int parse_checkpoint(std::string_view content, uint32_t exponent, int bit_min, int bit_max, int* last_class,
                     int* factors) {
  *last_class = -1;
  *factors = 0;
  const std::string prefix = checkpoint_prefix(exponent, bit_min, bit_max);
  if (prefix.size() > kCheckpointPrefixMax || content.substr(0, prefix.size()) != prefix) return 0;
  std::size_t pos = prefix.size();
  int cls = 0;
  int count = 0;
  if (!read_int(content, &pos, &cls)) return 0;
  if (pos >= content.size() || content[pos] != ' ') return 0;
  ++pos;
  if (!read_int(content, &pos, &count)) return 0;
  if (cls < 0 || cls >= NUM_CLASSES || count < 0) return 0;
  if (count > most_factors_after(exponent, bit_min, cls)) return 0;
  // Anything but the exact line this build writes (a line end, another
  // CRC, leading zeros) is not a checkpoint of this run.
  if (content != checkpoint_line(exponent, bit_min, bit_max, cls, count)) return 0;
  *last_class = cls;
  *factors = count;
  return 1;
}

int load_checkpoint(uint32_t exponent, int bit_min, int bit_max, int* last_class, int* factors) {
  *last_class = -1;
  *factors = 0;
  const std::string name = checkpoint_file_name(exponent);
  const file_ptr file = open_regular_file(name);
  if (!file) {
    if (errno == EACCES) warn_if_foreign_link(name);
    return 0;
  }
  char buffer[kCheckpointReadMax + 1];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
  if (std::ferror(file.get())) return 0;
  return parse_checkpoint(std::string_view(buffer, n), exponent, bit_min, bit_max, last_class, factors);
}

void remove_checkpoint(uint32_t exponent) {
  const std::string name = checkpoint_file_name(exponent);
  // Synced: after a power cut a finished stage's checkpoint must not be back.
  if (!remove_durably(name) && errno != ENOENT) {
    std::printf("WARNING: can't delete the checkpoint file \"%s\"\n", name.c_str());
  }
}

}  // namespace trifex
