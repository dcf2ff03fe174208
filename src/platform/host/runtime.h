// The process-wide state of the host device, as a device runtime has it:
// created on first use, its workers stopped at process exit.
#pragma once

#include "platform/device.h"
#include "platform/host/allocation_registry.h"
#include "platform/host/execution_stats.h"
#include "platform/host/fault_injection.h"
#include "platform/host/work_scheduler.h"

namespace trifex::hostdev {

// Version of the host device runtime (1.0), reported as runtime, driver and
// toolkit version alike.
constexpr int host_runtime_version = 1000;

class runtime {
 public:
  static runtime& get();

  work_scheduler& scheduler() { return scheduler_; }
  allocation_registry& device_memory() { return device_memory_; }
  allocation_registry& pinned_memory() { return pinned_memory_; }
  const device::properties& properties() const { return properties_; }
  execution_stats& stats() { return stats_; }
  // The test seam that fails chosen runtime calls (fault_injection.h).
  fault_plan& faults() { return faults_; }
  // False when the workers could not be started; the device then refuses to
  // be selected (work queued anyway runs on the calling thread).
  bool usable() const { return scheduler_.start_failure().empty(); }

 private:
  runtime();

  execution_stats stats_;
  fault_plan faults_;
  device::properties properties_;
  allocation_registry device_memory_;
  allocation_registry pinned_memory_;
  work_scheduler scheduler_;
};

}  // namespace trifex::hostdev
