// TRIFEX_HOST_SIMD, the one setting that picks the instructions of the host
// device's hand-written paths (the factor test's arithmetic and the slice
// sieve), and the words its choosers answer in.
#pragma once

namespace trifex {

// The value of TRIFEX_HOST_SIMD, read once per process; null when unset.
const char* simd_setting();

// What a chooser made of the setting: followed (also when unset or empty),
// not a path name at all, or a path that this CPU or this build cannot run.
enum class setting_outcome { followed, unknown_value, cpu_lacks, build_lacks };

}  // namespace trifex
