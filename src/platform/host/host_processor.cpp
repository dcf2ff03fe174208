/*
 * Describes the processor and memory from what Linux exposes: /proc/cpuinfo, the cpufreq files and
 * sysconf. Each query returns an empty string or 0 when it finds no usable value, so callers must
 * read those as unknown. The clock comes from the cpufreq files if possible, and from cpuinfo only
 * after them.
 */
#include "platform/host/host_processor.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace trifex::hostdev {

namespace {

// Value of the first "key : value" line of /proc/cpuinfo with this key.
std::string cpuinfo_value(const std::string& key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Tabs may pad the key before the colon, so they are trimmed for the exact comparison below.
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) continue;
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : value.substr(first);
  }
  return {};
}

// A positive decimal number that fills the whole text, else 0.
unsigned long long parse_positive(const std::string& text) {
  // strtoull alone would skip leading spaces and accept a sign, turning -1 into a huge value.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0 ? value : 0;
}

}  // namespace

std::string processor_model() { return cpuinfo_value("model name"); }

int processor_clock_khz() {
  for (const char* path : {"/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq",
                           "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq"}) {
    std::ifstream in(path);
    std::string text;
    if (in >> text) {
      const unsigned long long khz = parse_positive(text);
      // The upper bound keeps the cast within int.
      if (khz > 0 && khz < 1000000000ULL) return static_cast<int>(khz);
    }
  }
  const std::string mhz = cpuinfo_value("cpu MHz");
  if (!mhz.empty()) {
    char* end = nullptr;
    const double value = std::strtod(mhz.c_str(), &end);
    // Converts MHz to kHz, rounding to nearest: 2893.202 becomes 2893202. Values below 1e6 MHz
    // stay within int after scaling.
    if (end != mhz.c_str() && value > 0.0 && value < 1e6) return static_cast<int>(value * 1000.0 + 0.5);
  }
  return 0;
}

unsigned long long physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
}

}  // namespace trifex::hostdev
