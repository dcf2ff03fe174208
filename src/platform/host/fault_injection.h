// The host device's fault seam, for tests only: makes the N-th runtime call of
// one kind fail with the error a device runtime gives for it, so that the
// program's failure paths run in real processes.
//
//   TRIFEX_HOST_FAULT=<kind>:<N>   the N-th call (from 1) of <kind> fails
//   TRIFEX_HOST_FAULT=<kind>:<N>+  the N-th and every later call of <kind>
//                                  fails; for synchronisation and query the
//                                  error is a kernel fault, which leaves the
//                                  context unusable: from then on every
//                                  counted call of every kind, the wait for a
//                                  free stream and the last-error query
//                                  return it, and it is never cleared
//   TRIFEX_HOST_FAULT=trace        every call of every kind prints
//                                  "host device call: <kind> <n>" on stdout,
//                                  in line with the program's own output
//
// Kinds, the calls they count and the error the failing one returns:
//   allocation       malloc_device, malloc_host     error_memory_allocation
//   copy             copy, set_bytes, copy_async,   error_invalid_value
//                    set_bytes_async
//   launch           kernel launches that pass the  error_launch_out_of_resources
//                    configuration check
//   synchronisation  synchronize (after waiting)    error_launch_failure
//   stream           stream_create                  error_invalid_value
//   query            stream_query                   error_launch_failure
//
// Read once, when the host device starts; a value it cannot parse is reported
// and ignored.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/device.h"

namespace trifex::hostdev {

enum class fault_kind { allocation, copy, launch, synchronisation, stream, query };
constexpr int fault_kind_count = 6;

const char* fault_kind_name(fault_kind kind);

struct fault_setting {
  bool trace = false;
  std::optional<fault_kind> kind;  // set with ordinal: the call that fails
  std::uint64_t ordinal = 0;
  bool persistent = false;  // every call from the ordinal on fails
};

// Whether the error a failing call of `kind` returns is one a device keeps
// returning for every later call of the process (a kernel fault), not just
// an answer to that one call.
bool poisons_context(fault_kind kind);

// The setting a TRIFEX_HOST_FAULT value asks for; nullopt when it is not
// one (empty, unknown kind, N not a number from 1 up, anything after N but
// one '+').
std::optional<fault_setting> parse_fault_setting(const std::string& text);

class fault_plan {
 public:
  explicit fault_plan(const fault_setting& setting) : setting_(setting) {}
  // From TRIFEX_HOST_FAULT; warns on stdout about a value it ignores.
  static fault_setting from_environment();

  // Counts one call of `kind`; the error it must fail with, or success.
  device::error_t fail(fault_kind kind);

  // The kernel fault that made the context unusable, or success.
  device::error_t lost_context() const { return lost_context_.load(std::memory_order_relaxed); }

 private:
  fault_setting setting_;
  std::atomic<std::uint64_t> calls_[fault_kind_count] = {};
  std::atomic<device::error_t> lost_context_{device::success};
};

}  // namespace trifex::hostdev
