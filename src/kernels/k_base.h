// Encoding of a 64-bit k as the k_base argument of the factor kernels.
#pragma once

#include <cstdint>

#include "kernels/wide_int.h"

namespace trifex {

inline int72 encode_k_base72(uint64_t k) {
  return int72{static_cast<uint32_t>(k & 0xFFFFFFu), static_cast<uint32_t>((k >> 24) & 0xFFFFFFu),
               static_cast<uint32_t>(k >> 48)};
}

inline int96 encode_k_base96(uint64_t k) {
  return int96{static_cast<uint32_t>(k), static_cast<uint32_t>(k >> 32), 0u};
}

// The same, chosen by the kernel's type of k_base.
inline void encode_k_base(uint64_t k, int72& out) { out = encode_k_base72(k); }
inline void encode_k_base(uint64_t k, int96& out) { out = encode_k_base96(k); }

}  // namespace trifex
