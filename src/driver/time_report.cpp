#include "driver/time_report.h"

#include <cstdio>

#include "kernels/params.h"

namespace trifex {

namespace {

// Days, hours and minutes appear only when the estimate needs them, so both
// durations of one report share the same units. A larger unit appears from
// its first full count on: exactly one minute is "1m  0.000s", not "0.000s".
std::string duration(uint64_t x, uint64_t estimate) {
  char buf[128];
  std::string out;
  if (estimate >= 86400000ULL) {
    std::snprintf(buf, sizeof buf, "%llud ", static_cast<unsigned long long>(x / 86400000ULL));
    out += buf;
  }
  if (estimate >= 3600000ULL) {
    std::snprintf(buf, sizeof buf, "%2lluh ", static_cast<unsigned long long>((x / 3600000ULL) % 24));
    out += buf;
  }
  if (estimate >= 60000ULL) {
    std::snprintf(buf, sizeof buf, "%2llum ", static_cast<unsigned long long>((x / 60000ULL) % 60));
    out += buf;
  }
  std::snprintf(buf, sizeof buf, "%2llu.%03llus\n", static_cast<unsigned long long>((x / 1000) % 60),
                static_cast<unsigned long long>(x % 1000));
  out += buf;
  return out;
}

}  // namespace

std::string time_report(uint64_t elapsed_ms, int restart_classes) {
  // A resume that found every class done leaves nothing to extrapolate
  // from; the time spent is then the whole estimate.
  const uint64_t remaining = static_cast<uint64_t>(CLASSES_WITH_FACTORS - restart_classes);
  const uint64_t estimate =
      remaining == 0 ? elapsed_ms : elapsed_ms * CLASSES_WITH_FACTORS / remaining;
  std::string out = restart_classes != 0 ? "tf(): time spent since restart:   " : "tf(): total time spent: ";
  out += duration(elapsed_ms, estimate);
  if (restart_classes != 0) {
    out += "      estimated total time spent: ";
    out += duration(estimate, estimate);
  }
  out += "\n";
  return out;
}

}  // namespace trifex
