// The part of the host device runtime that device code sees: the indices of
// the running kernel thread, the block barrier, and the launch entry point
// behind TRIFEX_LAUNCH. Included by platform/device_compat.h (host device
// only); free of the macros that header defines, so runtime files can use it.
#pragma once

#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/device.h"

namespace trifex::hostdev {

struct uint3 {
  unsigned x, y, z;
};
struct dim3 {
  unsigned x, y, z;
};

// What a running kernel thread sees of its block and grid. The host device
// runtime fills it before it runs a thread (fibers of one block share one
// block_context and differ only in tls_thread_idx).
struct block_context {
  uint3 block_idx;
  dim3 block_dim;
  dim3 grid_dim;
  unsigned char* dynamic_shared;
};

// Defined here rather than in the runtime so that every access compiles to a
// plain thread-local load (an extern thread_local goes through a wrapper call).
inline thread_local uint3 tls_thread_idx{0, 0, 0};
inline thread_local const block_context* tls_block = nullptr;

// Barrier of the current block. Valid only in kernels launched with
// uses_barriers = true; elsewhere it aborts with a message.
void syncthreads();

// Queues a kernel on the host device. thread_body runs once per device
// thread, with the indices above set. Invalid configurations set the last
// error and queue nothing. `kernel` is the address of the __global__
// function, whose shared memory attributes the check uses
// (kernel_attributes.h); the overloads without it launch a nameless kernel
// without static shared memory.
void launch_kernel(const device::launch_config& config, bool uses_barriers,
                   std::function<void()> thread_body);

// The same for a kernel without barriers whose body handles `lanes`
// consecutive threads in x: it runs once per group, with threadIdx.x the
// group's first thread. A block.x that is not a multiple of lanes is an
// invalid configuration.
void launch_kernel(const device::launch_config& config, bool uses_barriers, unsigned lanes,
                   std::function<void()> thread_body);
void launch_kernel(const void* kernel, const device::launch_config& config, bool uses_barriers, unsigned lanes,
                   std::function<void()> thread_body);

// Records a kernel's static shared memory for the launch check; true, so
// that TRIFEX_STATIC_SHARED_BYTES can initialise a constant with it.
bool declare_static_shared(const void* kernel, std::size_t bytes);

// The address by which the runtime knows a kernel.
template <typename... Params>
const void* kernel_address(void (*kernel)(Params...)) {
  return reinterpret_cast<const void*>(kernel);
}

// Binds a kernel to its arguments the way a device launch does: every argument
// is converted to the parameter's type and copied once, when the launch is
// queued. The kernel later reads these copies, never the caller's variables,
// which may have changed (or gone) by the time the grid runs.
template <typename... Params>
struct kernel_binder {
  void (*kernel)(Params...);

  template <typename... Args>
  std::function<void()> operator()(Args&&... args) const {
    static_assert(sizeof...(Args) == sizeof...(Params), "kernel launched with the wrong number of arguments");
    return [k = kernel, bound = std::tuple<std::decay_t<Params>...>(std::forward<Args>(args)...)]() {
      std::apply(k, bound);
    };
  }
};

template <typename... Params>
kernel_binder<Params...> bind_kernel(void (*kernel)(Params...)) {
  return kernel_binder<Params...>{kernel};
}

}  // namespace trifex::hostdev

