// TRIFEX_HOST_SIMD, the one setting that picks the instructions of the host
// device's hand-written paths (the factor test's arithmetic and the slice
// sieve), and the words its choosers answer in.
#pragma once

#include <cstring>

namespace trifex {

// The value of TRIFEX_HOST_SIMD, read once per process; null when unset.
const char* simd_setting();

// What a chooser made of the setting: followed (also when unset or empty),
// not a path name at all, or a path that this CPU or this build cannot run.
enum class setting_outcome { followed, unknown_value, cpu_lacks, build_lacks };

// The setting's words for the paths; each chooser's enum lists its paths in
// this order (scalar, avx2, avx512).
constexpr const char* kSimdSettingWords[] = {"scalar", "avx2", "avx512"};

template <typename Path>
const char* simd_setting_word(Path path) {
  return kSimdSettingWords[static_cast<int>(path)];
}

// A chooser's answer: the path that runs and what became of the setting.
template <typename Path>
struct setting_choice {
  Path path{};
  setting_outcome outcome = setting_outcome::followed;
};

// The rule every chooser follows: unset or empty, the default; a path's
// word, that path where outcome_of(path) says it runs, else the default and
// why not; any other value, the default.
template <typename Path, typename OutcomeOf>
setting_choice<Path> follow_setting(const char* setting, Path fallback, OutcomeOf outcome_of) {
  setting_choice<Path> choice{fallback, setting_outcome::followed};
  if (setting == nullptr || *setting == '\0') return choice;
  for (int i = 0; i < 3; ++i) {
    if (std::strcmp(setting, kSimdSettingWords[i]) != 0) continue;
    const Path named = static_cast<Path>(i);
    choice.outcome = outcome_of(named);
    if (choice.outcome == setting_outcome::followed) choice.path = named;
    return choice;
  }
  choice.outcome = setting_outcome::unknown_value;
  return choice;
}

}  // namespace trifex
