#include "platform/host/runtime.h"

#include <cstdio>
#include <string>

#include "platform/device_limits.h"
#include "platform/host/host_processor.h"
#include "platform/host/kernel_paths.h"
#include "platform/host/worker_count.h"

namespace trifex::hostdev {

namespace {

device::properties describe_device(unsigned workers) {
  device::properties props;
  const std::string model = processor_model();
  props.name = (model.empty() ? "host processor" : "host processor: " + model) + " (" +
               kernel_paths_name() + ")";
  props.major = device_limits::kComputeCapabilityMajor;
  props.minor = device_limits::kComputeCapabilityMinor;
  props.max_threads_per_block = static_cast<int>(device_limits::kMaxThreadsPerBlock);
  props.shared_memory_per_mp = static_cast<int>(device_limits::kSharedMemoryPerMultiprocessor);
  props.shared_memory_per_block = static_cast<int>(device_limits::kSharedMemoryPerBlock);
  props.shared_memory_per_block_optin = static_cast<int>(device_limits::kSharedMemoryPerBlockOptin);
  props.multiprocessor_count = static_cast<int>(workers);
  props.clock_rate_khz = processor_clock_khz();
  props.memory_clock_rate_khz = 0;
  props.memory_bus_width = 0;
  return props;
}

// Stops the workers when static objects are destroyed at exit.
struct stop_at_exit {
  runtime& rt;
  ~stop_at_exit() { rt.scheduler().shutdown(); }
};

}  // namespace

runtime::runtime()
    : faults_(fault_plan::from_environment()),
      device_memory_(physical_memory_bytes()),
      pinned_memory_(physical_memory_bytes()),
      scheduler_(worker_count_setting(), stats_) {
  properties_ = describe_device(scheduler_.worker_count());
  if (!scheduler_.start_failure().empty()) {
    std::printf("ERROR: the host device could not start its worker threads: %s\n",
                scheduler_.start_failure().c_str());
    std::fflush(stdout);
  }
}

runtime& runtime::get() {
  // Never deleted: destructors of static objects constructed before the first
  // use of the device run after the guard below and may still free memory or
  // destroy streams. Once the guard has stopped the workers, the runtime runs
  // any further work on the calling thread.
  static runtime* const instance = new runtime();
  static const stop_at_exit guard{*instance};
  return *instance;
}

execution_counters read_execution_counters() {
  execution_stats& stats = runtime::get().stats();
  execution_counters counters;
  counters.loop_blocks = stats.loop_blocks.load();
  counters.fiber_blocks = stats.fiber_blocks.load();
  counters.fiber_stacks = stats.fiber_stacks.load();
  return counters;
}

}  // namespace trifex::hostdev
