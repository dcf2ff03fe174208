#include "driver/assignment_loop.h"

#include <cstdio>

#include "driver/stage_split.h"
#include "driver/tf.h"
#include "io/checkpoint.h"
#include "io/stderr_echo.h"
#include "io/worktodo.h"
#include "kernels/params.h"
#include "platform/test_seams.h"
#include "search/work_estimate.h"

namespace trifex {

namespace {

// Prints the line of a new assignment and checks what the device sieve can
// serve; false when the program must end with status 1.
bool start_assignment(const mystuff_t* mystuff) {
  if (mystuff->verbosity >= 1) {
    std::printf("got assignment: exp=%u bit_min=%d bit_max=%d (%.2f GHz-days)\n", mystuff->exponent,
                mystuff->bit_min, mystuff->bit_max_assignment,
                ghzdays_estimate(mystuff->exponent, mystuff->bit_min, mystuff->bit_max_assignment));
  }
  if (mystuff->gpu_sieving == 1 && mystuff->exponent < mystuff->gpu_sieve_min_exp) {
    std::printf("ERROR: GPU sieve requested but current settings don't allow exponents below\n");
    std::printf("       %u. You can decrease the value of GPUSievePrimes in trifex.ini \n",
                mystuff->gpu_sieve_min_exp);
    std::printf("       lower this limit.\n");
    return false;
  }
  return true;
}

void say_results_unsaved(const mystuff_t* mystuff) {
  char text[512];
  std::snprintf(text, sizeof text,
                "ERROR: results of this stage could not be saved in \"%s\"; the assignment stays in \"%s\"\n"
                "       and will be done again.\n",
                mystuff->resultfile.c_str(), mystuff->workfile.c_str());
  std::fputs(text, stdout);
  echo_on_stderr(text);
}

// How the stages of one assignment ended.
struct assignment_outcome {
  bool fatal = false;           // tf returned RET_FATAL_ERROR
  bool results_unsaved = false; // a stage's results did not reach the results file
  int last_clear = 0;           // result of the last clear / modify of the assignment file
};

// The stages of the assignment in mystuff, while no stop is requested. With
// the assignment file, each finished stage removes the line or raises its
// lower bit level; a stage whose results were not saved leaves the line
// alone and ends the assignment, so that the work is redone, not lost.
assignment_outcome run_stages(mystuff_t* mystuff, bool use_worktodo, const stage_function& stage) {
  assignment_outcome outcome;
  // The lower bit level the assignment's line holds: a failed rewrite
  // leaves it behind the stages done, and the next rewrite must find the
  // line as it is.
  int line_bit_min = mystuff->bit_min;
  mystuff->bit_max_stage =
      first_stage_bit_max(mystuff->exponent, mystuff->bit_min, mystuff->bit_max_assignment, mystuff->stages);
  while (mystuff->quit == 0) {
    const int r = stage(mystuff);
    // Lost results are reported whichever way the stage ended: a stop
    // request or a fatal error after them must not hide them.
    if (mystuff->stage_results_unsaved) {
      outcome.results_unsaved = true;
      mystuff->run_results_lost = 1;
      say_results_unsaved(mystuff);
    }
    if (r == RET_FATAL_ERROR) {
      outcome.fatal = true;
      return outcome;
    }
    if (r == RET_QUIT_REQUESTED) break;
    if (mystuff->stop_after_factor > 0 && r > 0) mystuff->bit_max_stage = mystuff->bit_max_assignment;
    if (mystuff->stage_results_unsaved) {
      if (use_worktodo) break;
    } else if (use_worktodo) {
      const int new_bit_min = mystuff->bit_max_stage == mystuff->bit_max_assignment ? 0 : mystuff->bit_max_stage;
      int reason = 0;
      outcome.last_clear = clear_assignment(mystuff->workfile, mystuff->exponent, line_bit_min,
                                            mystuff->bit_max_assignment, new_bit_min, &reason);
      if (outcome.last_clear == CLEAR_OK) {
        line_bit_min = new_bit_min;
      } else {
        print_clear_assignment_error(outcome.last_clear, mystuff->workfile, reason);
      }
    }
    // Only once the assignment file has moved past the stage: while it still
    // holds the stage, the checkpoint lets a restart skip the finished work.
    const bool stage_left_in_file = outcome.last_clear != CLEAR_OK && outcome.last_clear != CLEAR_NOT_FOUND;
    if (mystuff->checkpoints == 1 && !mystuff->stage_results_unsaved && !stage_left_in_file) {
      test_kill_point("before-checkpoint-removal");
      remove_checkpoint(mystuff->exponent);
    }
    mystuff->bit_min = mystuff->bit_max_stage;
    mystuff->bit_max_stage += 1;
    if (mystuff->bit_max_stage > mystuff->bit_max_assignment) break;
  }
  return outcome;
}

}  // namespace

int run_tf_stage(mystuff_t* mystuff) { return tf(mystuff, 0, 0, 0); }

int run_command_line_assignment(mystuff_t* mystuff, uint32_t exponent, int bit_min, int bit_max,
                                const stage_function& stage) {
  mystuff->exponent = exponent;
  mystuff->bit_min = bit_min;
  mystuff->bit_max_assignment = bit_max;
  if (!start_assignment(mystuff)) return kExitFatalError;
  const assignment_outcome outcome = run_stages(mystuff, false, stage);
  if (outcome.results_unsaved) return kExitResultsUnsaved;
  return outcome.fatal ? kExitFatalError : 0;
}

int run_worktodo_assignments(mystuff_t* mystuff, const stage_function& stage) {
  while (mystuff->quit == 0) {
    const int r = get_next_assignment(mystuff->workfile, &mystuff->exponent, &mystuff->bit_min,
                                      &mystuff->bit_max_assignment, mystuff->verbosity);
    if (r != WORKTODO_OK) {
      print_get_next_assignment_error(r, mystuff->workfile);
      break;
    }
    if (!start_assignment(mystuff)) return kExitFatalError;
    const assignment_outcome outcome = run_stages(mystuff, true, stage);
    // Fetching again would only find the same line.
    if (outcome.results_unsaved) return kExitResultsUnsaved;
    if (outcome.fatal) return kExitFatalError;
    if (outcome.last_clear != CLEAR_OK) break;
  }
  return 0;
}

}  // namespace trifex
