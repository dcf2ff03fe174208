// The host device's fault seam: which TRIFEX_HOST_FAULT values it takes, and
// that it fails exactly the N-th call of the chosen kind with that kind's
// error. (Real processes failing through it: tests/e2e/device_faults_test.cpp.)
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/host/fault_injection.h"

namespace trifex::hostdev {
namespace {

// Text goes through parse_fault_setting to become a fault_setting, and a fault_plan built from a
// setting then answers each fail() call with device::success or an error. A plan keeps its count
// between calls, so the order of the fail() calls within a test is part of what is checked.
// Settings and plans are built in the test itself, and each case gets a new plan, so no count
// carries over.
TEST(FaultSetting, ParsesKindAndOrdinalOrTrace) {
  struct parse_case {
    const char* text;
    bool valid;
    fault_kind kind;
    unsigned long long ordinal;
  };
  const parse_case cases[] = {
      {"allocation:1", true, fault_kind::allocation, 1},
      {"copy:12", true, fault_kind::copy, 12},
      {"launch:3", true, fault_kind::launch, 3},
      {"synchronisation:7", true, fault_kind::synchronisation, 7},
      {"stream:2", true, fault_kind::stream, 2},
      {"query:1", true, fault_kind::query, 1},
      {"launch:0", false, fault_kind::launch, 0},
      {"launch:-1", false, fault_kind::launch, 0},
      {"launch:", false, fault_kind::launch, 0},
      {"launch:1x", false, fault_kind::launch, 0},
      {"launch", false, fault_kind::launch, 0},
      {"kernel:1", false, fault_kind::launch, 0},
      {"", false, fault_kind::launch, 0},
  };
  for (const parse_case& c : cases) {
    const std::optional<fault_setting> s = parse_fault_setting(c.text);
    // An assertion, not an expectation: if parsing wrongly refuses a valid text, s is empty and
    // the dereferences below would be undefined.
    ASSERT_EQ(s.has_value(), c.valid) << c.text;
    // The kind and ordinal of the invalid rows are fillers and are not compared.
    if (!c.valid) continue;
    EXPECT_FALSE(s->trace) << c.text;
    ASSERT_TRUE(s->kind.has_value()) << c.text;
    EXPECT_EQ(*s->kind, c.kind) << c.text;
    EXPECT_EQ(s->ordinal, c.ordinal) << c.text;
  }
  const std::optional<fault_setting> trace = parse_fault_setting("trace");
  ASSERT_TRUE(trace.has_value());
  EXPECT_TRUE(trace->trace);
  EXPECT_FALSE(trace->kind.has_value());
}

TEST(FaultPlan, FailsOnlyTheNthCallOfItsKindWithThatKindsError) {
  struct kind_case {
    fault_kind kind;
    device::error_t error;
  };
  const kind_case cases[] = {
      {fault_kind::allocation, device::error_memory_allocation},
      {fault_kind::copy, device::error_invalid_value},
      {fault_kind::launch, device::error_launch_out_of_resources},
      {fault_kind::synchronisation, device::error_launch_failure},
      {fault_kind::stream, device::error_invalid_value},
      {fault_kind::query, device::error_launch_failure},
  };
  for (const kind_case& c : cases) {
    fault_setting setting;
    setting.kind = c.kind;
    setting.ordinal = 3;
    fault_plan plan(setting);
    // Copy stands in for the other kind, except when copy itself is under test.
    const fault_kind other = c.kind == fault_kind::copy ? fault_kind::launch : fault_kind::copy;
    // Five foreign calls go past the ordinal of 3, so a plan that counted all kinds together would
    // have used up its fault before c.kind is first called.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(plan.fail(other), device::success);
    EXPECT_EQ(plan.fail(c.kind), device::success);
    EXPECT_EQ(plan.fail(c.kind), device::success);
    EXPECT_EQ(plan.fail(c.kind), c.error) << fault_kind_name(c.kind);
    EXPECT_EQ(plan.fail(c.kind), device::success) << "only once";
  }
}

TEST(FaultPlan, WithoutASettingNothingFails) {
  fault_plan plan{fault_setting{}};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(plan.fail(fault_kind::allocation), device::success);
}

}  // namespace
}  // namespace trifex::hostdev
