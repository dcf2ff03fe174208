// The host device's fault seam: which TRIFEX_HOST_FAULT values it takes, and
// that it fails exactly the N-th call of the chosen kind (or, with "+", every
// call from the N-th on) with that kind's error. (Real processes failing through it: tests/e2e/device_faults_test.cpp.)
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/host/fault_injection.h"

namespace trifex::hostdev {
namespace {

TEST(FaultSetting, ParsesKindAndOrdinalOrTrace) {
  struct parse_case {
    const char* text;
    bool valid;
    fault_kind kind;
    unsigned long long ordinal;
    bool persistent;
  };
  const parse_case cases[] = {
      {"allocation:1", true, fault_kind::allocation, 1, false},
      {"copy:12", true, fault_kind::copy, 12, false},
      {"launch:3", true, fault_kind::launch, 3, false},
      {"synchronisation:7", true, fault_kind::synchronisation, 7, false},
      {"stream:2", true, fault_kind::stream, 2, false},
      {"query:1", true, fault_kind::query, 1, false},
      {"query:100+", true, fault_kind::query, 100, true},
      {"allocation:1+", true, fault_kind::allocation, 1, true},
      {"launch:+", false, fault_kind::launch, 0, false},
      {"launch:2++", false, fault_kind::launch, 0, false},
      {"launch:+2", false, fault_kind::launch, 0, false},
      {"launch:0+", false, fault_kind::launch, 0, false},
      {"launch:0", false, fault_kind::launch, 0, false},
      {"launch:-1", false, fault_kind::launch, 0, false},
      {"launch:", false, fault_kind::launch, 0, false},
      {"launch:1x", false, fault_kind::launch, 0, false},
      {"launch", false, fault_kind::launch, 0, false},
      {"kernel:1", false, fault_kind::launch, 0, false},
      {"", false, fault_kind::launch, 0, false},
  };
  for (const parse_case& c : cases) {
    const std::optional<fault_setting> s = parse_fault_setting(c.text);
    ASSERT_EQ(s.has_value(), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_FALSE(s->trace) << c.text;
    ASSERT_TRUE(s->kind.has_value()) << c.text;
    EXPECT_EQ(*s->kind, c.kind) << c.text;
    EXPECT_EQ(s->ordinal, c.ordinal) << c.text;
    EXPECT_EQ(s->persistent, c.persistent) << c.text;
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

TEST(FaultPlan, PersistentFaultFailsEveryCallFromTheNthAndAKernelFaultEveryCallOfEveryKind) {
  struct kind_case {
    fault_kind kind;
    device::error_t error;
    bool lost_context;  // a kernel fault: every later call of any kind fails too
  };
  const kind_case cases[] = {
      {fault_kind::allocation, device::error_memory_allocation, false},
      {fault_kind::copy, device::error_invalid_value, false},
      {fault_kind::launch, device::error_launch_out_of_resources, false},
      {fault_kind::synchronisation, device::error_launch_failure, true},
      {fault_kind::stream, device::error_invalid_value, false},
      {fault_kind::query, device::error_launch_failure, true},
  };
  for (const kind_case& c : cases) {
    SCOPED_TRACE(fault_kind_name(c.kind));
    fault_setting setting;
    setting.kind = c.kind;
    setting.ordinal = 2;
    setting.persistent = true;
    fault_plan plan(setting);
    const fault_kind other = c.kind == fault_kind::copy ? fault_kind::launch : fault_kind::copy;
    EXPECT_EQ(plan.fail(other), device::success);
    EXPECT_EQ(plan.fail(c.kind), device::success);
    EXPECT_EQ(plan.lost_context(), device::success);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(plan.fail(c.kind), c.error);
    EXPECT_EQ(plan.lost_context(), c.lost_context ? c.error : device::success);
    EXPECT_EQ(plan.fail(other), c.lost_context ? c.error : device::success);
    EXPECT_EQ(poisons_context(c.kind), c.lost_context);
  }
}

TEST(FaultPlan, OneOffKernelFaultLeavesTheContextUsable) {
  fault_setting setting;
  setting.kind = fault_kind::query;
  setting.ordinal = 1;
  fault_plan plan(setting);
  EXPECT_EQ(plan.fail(fault_kind::query), device::error_launch_failure);
  EXPECT_EQ(plan.lost_context(), device::success);
  EXPECT_EQ(plan.fail(fault_kind::query), device::success);
  EXPECT_EQ(plan.fail(fault_kind::launch), device::success);
}

TEST(FaultPlan, WithoutASettingNothingFails) {
  fault_plan plan{fault_setting{}};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(plan.fail(fault_kind::allocation), device::success);
}

}  // namespace
}  // namespace trifex::hostdev
