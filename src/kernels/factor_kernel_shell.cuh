// The shell of every factor-test kernel, written once: index -> k -> test ->
// record, as templates over the arithmetic and over where the candidates
// come from. A kernel is a named __global__ function that instantiates the
// shell, plus one factor_kernel<ID> specialisation that ties it to its id;
// a new kernel is a new row of the kernel table, not new arithmetic.
//
// Arithmetic (tf72::arithmetic, tf96::arithmetic<BITS>,
// barrett96::arithmetic<BITS>), one per word width:
//   number, preinit         the kernel's k_base/q and b_preinit types
//   word_bits               24 or 32 (b_preinit's words, the factor words)
//   candidate(exponent, k_base, offset)
//                           q = 2 (k_base + offset NUM_CLASSES) exponent + 1
//   pow2_mod<L>(exponent, q[L], shiftcount, b_preinit, r[L])
//                           the exact residues 2^exponent mod q[l]
//   is_one(r)
//
// Candidate source: for_each_group<L>(test) calls test(offsets, count) for
// every group of up to L offsets (relative to k_base, in steps of
// NUM_CLASSES) that the running thread -- or group of TRIFEX_LANES threads on
// the host device -- must test; offsets[count..L-1] are padding, a copy of a
// real offset, and are tested but never recorded. A source also knows its
// kernels' parameter list (launch()).
//   host_sieve_source       thread t tests k_tab[t] (one full group)
//   device-sieve source     (added with the _gs kernels) a block collects the
//                           set bits of its bits_to_process bits of the bit
//                           array into shared memory (create_k_deltas, with
//                           barriers), then its threads walk that list in
//                           groups; its kernels take (exponent, k_base,
//                           bit_array, bits_to_process, shiftcount,
//                           b_preinit, res[, bit_max64]) and are queued with
//                           TRIFEX_LAUNCH(..., true, ...).
#pragma once

#include <cstdint>

#include "kernels/factor_kernels.h"
#include "kernels/host_sieve_source.cuh"
#include "kernels/int_ops.cuh"
#include "kernels/record_factor.cuh"
#include "platform/device_compat.h"

#if defined(TRIFEX_HOST_NATIVE_ARITHMETIC) && !defined(__CUDACC__)
#include "kernels/host_native_shell.h"
#endif

namespace trifex {

// Tests one group of candidates and records those that divide M(exponent).
template <typename Arith, int L>
TRIFEX_HD void test_candidate_group(uint32_t exponent, const typename Arith::number& k_base,
                                    const uint32_t (&offsets)[L], int count, int shiftcount,
                                    const typename Arith::preinit& b_preinit, uint32_t* res) {
  typename Arith::number q[L];
  TRIFEX_UNROLL
  for (int l = 0; l < L; ++l) q[l] = Arith::candidate(exponent, k_base, offsets[l]);
  typename Arith::number r[L];
  Arith::template pow2_mod<L>(exponent, q, shiftcount, b_preinit, r);
  TRIFEX_UNROLL
  for (int l = 0; l < L; ++l) {
    if (l < count && Arith::is_one(r[l])) record_factor(res, q[l]);
  }
}

// The body of every factor kernel.
template <typename Arith, typename Source>
__device__ __forceinline__ void factor_kernel_body(uint32_t exponent, const typename Arith::number& k_base,
                                                   const Source& source, int shiftcount,
                                                   const typename Arith::preinit& b_preinit, uint32_t* res) {
  source.template for_each_group<TRIFEX_LANES>([&](const uint32_t(&offsets)[TRIFEX_LANES], int count) {
    test_candidate_group<Arith, TRIFEX_LANES>(exponent, k_base, offsets, count, shiftcount, b_preinit, res);
  });
}

// Kernel id ID: its __global__ function (`kernel`), its arithmetic and its
// candidate source. Specialised by the device-code unit that defines the
// kernel, which also instantiates launch_factor_kernel<ID>.
template <int ID>
struct factor_kernel;

// On a GPU, and on the host device with TRIFEX_HOST_ARITHMETIC=portable, the
// kernel itself runs; on the host device otherwise the host-native
// computation of the same test (host_native_shell.h), which finds and
// records the same factors.
template <int ID>
void launch_factor_kernel(const device::launch_config& config, const factor_kernel_args& args) {
  using kernel = factor_kernel<ID>;
#if defined(TRIFEX_HOST_NATIVE_ARITHMETIC) && !defined(__CUDACC__)
  host_native_shell::launch<typename kernel::source, kernel::arithmetic::word_bits>(
      hostdev::kernel_address(kernel::kernel), config, args);
#else
  kernel::source::launch(kernel::kernel, config, args);
#endif
}

}  // namespace trifex
