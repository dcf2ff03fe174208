// Lets device code (src/kernels/*.cu, src/sieve/gpusieve/*.cu) be compiled
// unchanged by nvcc for real devices and by the host C++ compiler for the host
// device.
//
// Only device-code units and tests include this header; host files of the
// program see the device through platform/device.h and plain launch functions.
//
// Device code uses only what this header offers on top of plain C++:
//   qualifiers     __global__ __device__ __host__ __forceinline__ __noinline__
//                  __launch_bounds__(n) __shared__
//   indices        threadIdx blockIdx blockDim gridDim
//   barriers       __syncthreads() __threadfence()
//   atomics        atomicAdd atomicSub atomicExch atomicMin atomicMax
//                  atomicAnd atomicOr atomicXor atomicCAS
//   intrinsics     __umulhi __umul64hi __umul24 __mul24 __popc __popcll
//                  __clz __clzll __ffs __brev __fdividef
//                  __float2uint_{rz,rn,rd,ru} __float2int_{rz,rn,rd,ru}
//                  __uint2float_{rn,rz,rd,ru} __int2float_{rn,rz,rd,ru}
//                  trifex::umul24_wide (both halves of a 24-bit limb product)
//   and five macros
//     TRIFEX_HD                          marks per-candidate arithmetic, so
//                                        host tests can call it directly
//     TRIFEX_DYNAMIC_SHARED(type, name)  declares the block's dynamic shared
//                                        memory as `type* name` / `type name[]`
//     TRIFEX_LAUNCH(kernel, config, uses_barriers, args...)
//                                        queues a launch (launch sites only);
//                                        the arguments are evaluated and
//                                        copied once, when it is queued.
//                                        uses_barriers must be true when the
//                                        kernel calls __syncthreads()
//     TRIFEX_STATIC_SHARED_BYTES(kernel, bytes)
//                                        after a kernel that declares
//                                        __shared__ arrays: their size in
//                                        bytes, which the host device's
//                                        launch check counts with the
//                                        dynamic shared memory
//     TRIFEX_LAUNCH_LANES(kernel, config, args...)
//                                        queues a launch of a kernel without
//                                        barriers whose body handles
//                                        TRIFEX_LANES consecutive threads
//                                        (threadIdx.x is the first of them);
//                                        block.x must be a multiple of it
//   and the constant TRIFEX_LANES: 1 on a GPU, TRIFEX_HOST_LANES (default 2)
//   on the host device, where one CPU thread then interleaves the
//   independent dependency chains of several device threads, as a GPU hides
//   one thread's latency behind other warps.
//
// On the host every intrinsic returns exactly what the device documents,
// except __fdividef, whose device result is only specified to within 2 ulp;
// the host returns x * (1/y) rounded twice, which lies within that bound.
// Kernel code must therefore never depend on the last bits of __fdividef.
#pragma once

#include <cstdint>

#include "platform/device.h"
#include "platform/device_limits.h"

#if defined(__CUDACC__)

#include <cuda_runtime.h>

// Per-candidate arithmetic: device functions on the GPU, plain inline
// functions on the host (where tests call them directly).
#define TRIFEX_HD __device__ __forceinline__

#define TRIFEX_DYNAMIC_SHARED(type, name) extern __shared__ type name[]

#define TRIFEX_LAUNCH(kernel, config, uses_barriers, ...)                                        \
  kernel<<<dim3((config).grid.x, (config).grid.y, (config).grid.z),                              \
           dim3((config).block.x, (config).block.y, (config).block.z), (config).shared_bytes,    \
           reinterpret_cast<cudaStream_t>((config).stream)>>>(__VA_ARGS__)

#define TRIFEX_LANES 1
#define TRIFEX_LAUNCH_LANES(kernel, config, ...) TRIFEX_LAUNCH(kernel, config, false, __VA_ARGS__)

// The compiler knows a kernel's static shared memory. The declaration, which
// the host device relies on, is kept honest in two ways: it fits the one
// limit every launch has, and it is recorded in the section
// .trifex_static_shared of the program, where tools/check_kernel_resources.py
// compares it with what the compiler reports for each kernel.
namespace trifex {
// 64 bytes at a 64-byte alignment, so that the records lie side by side
// (the compiler aligns larger objects to 32 bytes of its own accord).
struct alignas(64) static_shared_record {
  char kernel[56];  // the kernel's name, without its namespaces
  unsigned long long bytes;
};
static_assert(sizeof(static_shared_record) == 64, "records must lie side by side");
}  // namespace trifex
#if defined(__CUDA_ARCH__)
#define TRIFEX_STATIC_SHARED_RECORD(kernel, bytes)
#else
#define TRIFEX_STATIC_SHARED_RECORD(kernel, bytes)                                                   \
  [[maybe_unused]] __attribute__((section(".trifex_static_shared"), used)) static const ::trifex:: \
      static_shared_record trifex_static_shared_record_of_##kernel = {#kernel, (bytes)}
#endif
#define TRIFEX_STATIC_SHARED_BYTES(kernel, bytes)                                 \
  static_assert((bytes) <= ::trifex::device_limits::kSharedMemoryPerBlock,       \
                "static shared memory beyond the per-block limit of every launch"); \
  TRIFEX_STATIC_SHARED_RECORD(kernel, bytes)

#else  // host device

#include <cmath>
#include <cstring>
#include <limits>
// Standard headers that use __noinline__ as an attribute name must be seen
// before it becomes a macro below; device-code units include them later.
#include <memory>

#include "platform/host/device_thread.h"

// Device code names these types without a namespace, as on the device.
using uint3 = ::trifex::hostdev::uint3;
using dim3 = ::trifex::hostdev::dim3;

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline __attribute__((always_inline))
#define __noinline__ __attribute__((noinline))
#define __launch_bounds__(...)
// One copy per worker thread; a worker runs one block at a time, so the
// fibers of a block share it and blocks never see each other's.
#define __shared__ static thread_local

#define threadIdx (::trifex::hostdev::tls_thread_idx)
#define blockIdx (::trifex::hostdev::tls_block->block_idx)
#define blockDim (::trifex::hostdev::tls_block->block_dim)
#define gridDim (::trifex::hostdev::tls_block->grid_dim)

#define TRIFEX_HD inline __attribute__((always_inline))

#define TRIFEX_DYNAMIC_SHARED(type, name) \
  type* const name = reinterpret_cast<type*>(::trifex::hostdev::tls_block->dynamic_shared)

#define TRIFEX_LAUNCH(kernel, config, uses_barriers, ...)                                            \
  ::trifex::hostdev::launch_kernel(::trifex::hostdev::kernel_address(kernel), (config), (uses_barriers), 1, \
                                   ::trifex::hostdev::bind_kernel(kernel)(__VA_ARGS__))

// The device runtime reads a kernel's static shared memory from its compiled
// code; the host device is told, once per process, before main.
#define TRIFEX_STATIC_SHARED_BYTES(kernel, bytes)                          \
  [[maybe_unused]] static const bool trifex_static_shared_of_##kernel = \
      ::trifex::hostdev::declare_static_shared(::trifex::hostdev::kernel_address(kernel), (bytes))

#ifndef TRIFEX_HOST_LANES
#define TRIFEX_HOST_LANES 2
#endif
#define TRIFEX_LANES TRIFEX_HOST_LANES
static_assert(TRIFEX_LANES >= 1, "TRIFEX_HOST_LANES must be positive");
#define TRIFEX_LAUNCH_LANES(kernel, config, ...)                                                           \
  ::trifex::hostdev::launch_kernel(::trifex::hostdev::kernel_address(kernel), (config), false, TRIFEX_LANES, \
                                   ::trifex::hostdev::bind_kernel(kernel)(__VA_ARGS__))

inline void __syncthreads() { ::trifex::hostdev::syncthreads(); }
inline void __threadfence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

// ---- atomics (real atomics: blocks of one grid run on several workers) ----

// Overloads rather than templates, so that atomicAdd(&word, 1) converts its
// argument as the device's overloads do.
#define TRIFEX_ATOMICS(T)                                                                          \
  inline T atomicAdd(T* a, T v) { return __atomic_fetch_add(a, v, __ATOMIC_RELAXED); }             \
  inline T atomicExch(T* a, T v) { return __atomic_exchange_n(a, v, __ATOMIC_RELAXED); }           \
  inline T atomicAnd(T* a, T v) { return __atomic_fetch_and(a, v, __ATOMIC_RELAXED); }             \
  inline T atomicOr(T* a, T v) { return __atomic_fetch_or(a, v, __ATOMIC_RELAXED); }               \
  inline T atomicXor(T* a, T v) { return __atomic_fetch_xor(a, v, __ATOMIC_RELAXED); }             \
  inline T atomicCAS(T* a, T compare, T v) {                                                       \
    __atomic_compare_exchange_n(a, &compare, v, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);       \
    return compare;                                                                                \
  }                                                                                                \
  inline T atomicMin(T* a, T v) {                                                                  \
    T old = __atomic_load_n(a, __ATOMIC_RELAXED);                                                  \
    while (v < old && !__atomic_compare_exchange_n(a, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) { \
    }                                                                                              \
    return old;                                                                                    \
  }                                                                                                \
  inline T atomicMax(T* a, T v) {                                                                  \
    T old = __atomic_load_n(a, __ATOMIC_RELAXED);                                                  \
    while (v > old && !__atomic_compare_exchange_n(a, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) { \
    }                                                                                              \
    return old;                                                                                    \
  }
TRIFEX_ATOMICS(int)
TRIFEX_ATOMICS(unsigned int)
TRIFEX_ATOMICS(unsigned long long)
#undef TRIFEX_ATOMICS

// The device has atomicSub for 32-bit words only.
inline int atomicSub(int* a, int v) { return __atomic_fetch_sub(a, v, __ATOMIC_RELAXED); }
inline unsigned atomicSub(unsigned* a, unsigned v) { return __atomic_fetch_sub(a, v, __ATOMIC_RELAXED); }

inline float atomicAdd(float* a, float v) {
  float old;
  __atomic_load(a, &old, __ATOMIC_RELAXED);
  float desired;
  do {
    desired = old + v;
  } while (!__atomic_compare_exchange(a, &old, &desired, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
  return old;
}

// ---- integer intrinsics ----

inline unsigned __umulhi(unsigned a, unsigned b) {
  return static_cast<unsigned>((static_cast<uint64_t>(a) * b) >> 32);
}
inline unsigned long long __umul64hi(unsigned long long a, unsigned long long b) {
  return static_cast<unsigned long long>((static_cast<unsigned __int128>(a) * b) >> 64);
}
// Low 32 bits of the product of the low 24 bits of both operands.
inline unsigned __umul24(unsigned a, unsigned b) {
  return static_cast<unsigned>(static_cast<uint64_t>(a & 0xFFFFFFu) * (b & 0xFFFFFFu));
}
// Signed: the low 24 bits of each operand, sign-extended from bit 23.
inline int __mul24(int a, int b) {
  const int64_t sa = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(a) << 8) >> 8);
  const int64_t sb = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(b) << 8) >> 8);
  return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(sa * sb)));
}
inline int __popc(unsigned x) { return __builtin_popcount(x); }
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned>(x)); }
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x)); }
inline int __ffs(int x) { return __builtin_ffs(x); }
inline unsigned __brev(unsigned x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
  return (x >> 16) | (x << 16);
}

// ---- floating point ----

inline float __fdividef(float x, float y) {
  const float ay = std::fabs(y);
  if (ay > 0x1p126f && ay < std::numeric_limits<float>::infinity()) {
    return std::isinf(x) ? std::numeric_limits<float>::quiet_NaN() : 0.0f * x;
  }
  return x * (1.0f / y);
}

namespace trifex::hostdev::detail {

enum class rounding { nearest, zero, down, up };

// Rounds a double (which represents every 32-bit integer exactly) to an
// integral value in the given mode.
inline double round_integral(double v, rounding mode) {
  switch (mode) {
    case rounding::nearest:
      return std::nearbyint(v);  // default environment: ties to even
    case rounding::zero:
      return std::trunc(v);
    case rounding::down:
      return std::floor(v);
    case rounding::up:
      return std::ceil(v);
  }
  return v;
}

// Float to integer as the device converts: NaN gives 0, out-of-range values
// saturate at the type's limits.
template <typename I>
inline I float_to_int(float f, rounding mode) {
  if (std::isnan(f)) return 0;
  const double r = round_integral(static_cast<double>(f), mode);
  if (r <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (r >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(r);
}

// A 32-bit integer to float in the given mode. The double holds the value
// exactly; nearest-even conversion to float is then corrected by one step
// towards the required direction when it went the wrong way.
inline float int_to_float(double exact, rounding mode) {
  float f = static_cast<float>(exact);  // round to nearest even
  const double back = static_cast<double>(f);
  switch (mode) {
    case rounding::nearest:
      break;
    case rounding::zero:
      if (std::fabs(back) > std::fabs(exact)) f = std::nextafter(f, 0.0f);
      break;
    case rounding::down:
      if (back > exact) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
      break;
    case rounding::up:
      if (back < exact) f = std::nextafter(f, std::numeric_limits<float>::infinity());
      break;
  }
  return f;
}

}  // namespace trifex::hostdev::detail

#define TRIFEX_FLOAT_TO_INT(suffix, mode)                                                        \
  inline unsigned __float2uint_##suffix(float f) {                                               \
    return ::trifex::hostdev::detail::float_to_int<unsigned>(f, ::trifex::hostdev::detail::rounding::mode); \
  }                                                                                              \
  inline int __float2int_##suffix(float f) {                                                     \
    return ::trifex::hostdev::detail::float_to_int<int>(f, ::trifex::hostdev::detail::rounding::mode); \
  }                                                                                              \
  inline float __uint2float_##suffix(unsigned u) {                                               \
    return ::trifex::hostdev::detail::int_to_float(static_cast<double>(u),                       \
                                                   ::trifex::hostdev::detail::rounding::mode);    \
  }                                                                                              \
  inline float __int2float_##suffix(int i) {                                                     \
    return ::trifex::hostdev::detail::int_to_float(static_cast<double>(i),                       \
                                                   ::trifex::hostdev::detail::rounding::mode);    \
  }
TRIFEX_FLOAT_TO_INT(rn, nearest)
TRIFEX_FLOAT_TO_INT(rz, zero)
TRIFEX_FLOAT_TO_INT(rd, down)
TRIFEX_FLOAT_TO_INT(ru, up)
#undef TRIFEX_FLOAT_TO_INT

#endif  // host device

namespace trifex {

// Both halves of the 48-bit product of two 24-bit limbs, for the 24-bit-limb
// kernels: lo = __umul24(a, b) (the low 32 bits) and hi = __umulhi(a << 8, b)
// (bits 24..47). The device keeps exactly that pair of instructions; the host
// takes both from one 64-bit product, which gives the same two words whenever
// b < 2^24 (a may be any word: both forms use only its low 24 bits).
TRIFEX_HD void umul24_wide(uint32_t a, uint32_t b, uint32_t& lo, uint32_t& hi) {
#if defined(__CUDA_ARCH__)
  lo = __umul24(a, b);
  hi = __umulhi(a << 8, b);
#else
  const uint64_t p = static_cast<uint64_t>(a & 0xFFFFFFu) * (b & 0xFFFFFFu);
  lo = static_cast<uint32_t>(p);
  hi = static_cast<uint32_t>(p >> 24);
#endif
}

}  // namespace trifex
