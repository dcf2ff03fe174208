// The AVX-512 IFMA path: eight candidates per vector in 52-bit limbs
// (montgomery_ifma.h), one, narrow two or wide two limbs by the size of q.
// Compiled in x86-64 gcc builds only (TRIFEX_HOST_IFMA in paths.h: clang
// refuses the way the arithmetic templates reach the lane operations),
// through target attributes (never a file-wide -m flag, which would let
// AVX-512 code into shared inline functions); the dispatch calls it only on
// a CPU with AVX-512 IFMA.
#include "kernels/host_native/paths.h"

#if defined(TRIFEX_HOST_IFMA)

#include "kernels/host_native/ifma_batch.h"
#include "kernels/host_native/ifma_lanes.h"
#include "kernels/host_native/montgomery_ifma.h"

namespace trifex::host_native {

namespace {

// Each group shape is one function with the whole walk inlined into it, so
// that the lane operations become single instructions.
struct native_groups {
  // The last group of a batch takes only as many vectors as it has q for.
  static constexpr bool kShapedTails = true;
  template <ifma_form Form, int V>
  static TRIFEX_IFMA_ENTRY void run(const ifma_plan& plan, const u128* q, uint8_t* verdict) {
    ifma_group<ifma_lanes, Form, V>(plan, q, verdict);
  }
};

}  // namespace

void find_divisors_avx512(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  ifma_find_divisors<native_groups>(exponent, q, n, divides);
}

}  // namespace trifex::host_native

#endif
