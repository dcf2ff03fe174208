/*
 * Parses a fault setting, then numbers the runtime calls of each kind to decide which must fail
 * and with what error. fail() answers with a stored lost context first; otherwise it counts the
 * call and either traces it or compares its number with the ordinal. The counters and the stored
 * error are atomics, so concurrent calls get distinct numbers without a lock.
 */
#include "platform/host/fault_injection.h"

#include <cstdio>
#include <cstdlib>

namespace trifex::hostdev {

namespace {

// parse_fault_setting() looks names up through this table, so a kind left out could not be
// requested.
constexpr fault_kind all_kinds[fault_kind_count] = {fault_kind::allocation,      fault_kind::copy,
                                                    fault_kind::launch,          fault_kind::synchronisation,
                                                    fault_kind::stream,          fault_kind::query};

device::error_t error_of(fault_kind kind) {
  switch (kind) {
    case fault_kind::allocation:
      return device::error_memory_allocation;
    case fault_kind::copy:
    case fault_kind::stream:
      return device::error_invalid_value;
    case fault_kind::launch:
      return device::error_launch_out_of_resources;
    case fault_kind::synchronisation:
    case fault_kind::query:
      // What a device reports for the first call after its work failed.
      return device::error_launch_failure;
  }
  return device::error_invalid_value;
}

}  // namespace

bool poisons_context(fault_kind kind) {
  // An unspecified launch failure is a fault of a kernel that ran: a device
  // runtime answers every later call of the process with it. Refused
  // allocations, arguments and launches leave the context as it was.
  return error_of(kind) == device::error_launch_failure;
}

const char* fault_kind_name(fault_kind kind) {
  switch (kind) {
    case fault_kind::allocation:
      return "allocation";
    case fault_kind::copy:
      return "copy";
    case fault_kind::launch:
      return "launch";
    case fault_kind::synchronisation:
      return "synchronisation";
    case fault_kind::stream:
      return "stream";
    case fault_kind::query:
      return "query";
  }
  return "?";
}

std::optional<fault_setting> parse_fault_setting(const std::string& text) {
  fault_setting setting;
  if (text == "trace") {
    setting.trace = true;
    return setting;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string name = text.substr(0, colon);
  std::string number = text.substr(colon + 1);
  // Only one '+' is removed: "copy:3++" leaves "3+", which the digit check below refuses.
  if (!number.empty() && number.back() == '+') {
    setting.persistent = true;
    number.pop_back();
  }
  for (const fault_kind kind : all_kinds) {
    if (name == fault_kind_name(kind)) setting.kind = kind;
  }
  // An unknown name has left kind empty. Eighteen digits stay below 2^64, so strtoull cannot
  // overflow and errno needs no check.
  if (!setting.kind || number.empty() || number.size() > 18 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  setting.ordinal = std::strtoull(number.c_str(), nullptr, 10);
  if (setting.ordinal == 0) return std::nullopt;
  return setting;
}

fault_setting fault_plan::from_environment() {
  const char* value = std::getenv("TRIFEX_HOST_FAULT");
  if (value == nullptr || *value == '\0') return fault_setting{};
  if (const std::optional<fault_setting> setting = parse_fault_setting(value)) return *setting;
  std::printf("WARNING: ignoring TRIFEX_HOST_FAULT=\"%s\" (expected <kind>:<N>, <kind>:<N>+ or trace)\n", value);
  return fault_setting{};
}

device::error_t fault_plan::fail(fault_kind kind) {
  if (const device::error_t lost = lost_context(); lost != device::success) return lost;
  // With no setting, kind is empty and differs from every kind, so calls pass uncounted.
  if (!setting_.trace && setting_.kind != kind) return device::success;
  // fetch_add returns the old count; adding 1 numbers the first call 1, matching the ordinal.
  const std::uint64_t n = calls_[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed) + 1;
  if (setting_.trace) {
    std::printf("host device call: %s %llu\n", fault_kind_name(kind), static_cast<unsigned long long>(n));
    return device::success;
  }
  // With "copy:3", calls 1 and 2 pass, 3 fails and 4 passes; with "copy:3+", 4 fails too.
  if (n < setting_.ordinal || (n > setting_.ordinal && !setting_.persistent)) return device::success;
  const device::error_t error = error_of(kind);
  // A single "query:2" is not stored, so later calls succeed again; "query:2+" makes the check at
  // the top of fail() answer for all kinds.
  if (setting_.persistent && poisons_context(kind)) lost_context_.store(error, std::memory_order_relaxed);
  return error;
}

}  // namespace trifex::hostdev
