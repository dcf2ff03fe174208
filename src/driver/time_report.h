// The time report printed at the end of tf.
#pragma once

#include <cstdint>
#include <string>

namespace trifex {

// "tf(): total time spent: ..." or, after a resume, the time since the
// restart and the estimate for the whole stage; units chosen by the estimate.
std::string time_report(uint64_t elapsed_ms, int restart_classes);

}  // namespace trifex
