/*
 * Looks the setting up on the first call and keeps the pointer.
 */
#include "platform/simd_setting.h"

#include <cstdlib>

namespace trifex {

const char* simd_setting() {
  static const char* const value = std::getenv("TRIFEX_HOST_SIMD");
  return value;
}

}  // namespace trifex
