// The work of a run: the assignments, each cut into stages, and what the
// assignment file learns after each stage.
#pragma once

#include <cstdint>
#include <functional>

#include "driver/mystuff.h"
#include "platform/exit_status.h"

namespace trifex {

// Works one stage (exponent, bit_min, bit_max_stage of mystuff) and returns
// what tf returns.
using stage_function = std::function<int(mystuff_t*)>;

// tf with automatic kernel choice: the stage function of a real run.
int run_tf_stage(mystuff_t* mystuff);

// The -tf assignment, stage by stage, while no stop is requested. Returns
// the exit status: kExitResultsUnsaved when a stage lost results, else
// kExitFatalError after a fatal error, else 0.
int run_command_line_assignment(mystuff_t* mystuff, uint32_t exponent, int bit_min, int bit_max,
                                const stage_function& stage);

// Assignments from the assignment file, each stage followed by the removal of
// the line or the rise of its lower bit level, until the file holds no usable
// assignment, a stop is requested or the file could not be rewritten. A stage
// whose results could not be saved leaves its line alone and ends the run.
// Returns the exit status as above.
int run_worktodo_assignments(mystuff_t* mystuff, const stage_function& stage);

}  // namespace trifex
