// The assignment loop with a stand-in for tf: which stages run, what
// worktodo.txt holds before each of them, and how the loop ends.
#include "driver/assignment_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "io/worktodo.h"
#include "kernels/params.h"

namespace trifex {
namespace {

namespace fs = std::filesystem;

struct stage_call {
  uint32_t exponent;
  int bit_min;
  int bit_max_stage;
  std::string worktodo;  // the file when the stage started
  bool operator==(const stage_call& o) const {
    return exponent == o.exponent && bit_min == o.bit_min && bit_max_stage == o.bit_max_stage &&
           worktodo == o.worktodo;
  }
};

// gtest finds this through argument-dependent lookup and uses it when two call lists differ;
// otherwise it would print the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const stage_call& c) {
  return os << "M" << c.exponent << " " << c.bit_min << "-" << c.bit_max_stage << " with\n" << c.worktodo;
}

// Gives each test an empty temporary directory as its current directory, because the loop opens
// worktodo.txt by relative name. The current directory belongs to the whole process, so these
// tests must not run on parallel threads of one process.
class AssignmentLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs this writable string; afterwards
    // pattern holds the real directory name.
    std::string pattern = (fs::temp_directory_path() / "trifex-loop-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    fs::current_path(directory_);
    m_.verbosity = 0;
  }
  void TearDown() override {
    // Leave the directory before deleting it, or the process would stay in a directory that no
    // longer exists and the next SetUp could not read its current path.
    fs::current_path(previous_);
    fs::remove_all(directory_);
  }
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before anything reads it. Any earlier content is replaced.
  static void write(const std::string& text) { std::ofstream("worktodo.txt", std::ios::binary) << text; }
  // Returns an empty string for a missing file as well as for an empty one, so a test that must
  // tell them apart uses fs::exists.
  static std::string read() {
    std::ifstream in("worktodo.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A stage that records itself and then does what `effect` says
  // (returning the stage's result).
  stage_function recorder(std::function<int(mystuff_t*, int call)> effect = {}) {
    // The call is recorded before the effect runs, so the stored text is the file as the loop left
    // it, not as the effect changes it. The effect sees call numbers starting at 1; without an
    // effect the stage returns 0.
    return [this, effect](mystuff_t* m) {
      calls_.push_back({m->exponent, m->bit_min, m->bit_max_stage, read()});
      return effect ? effect(m, static_cast<int>(calls_.size())) : 0;
    };
  }
  // Both captures end before the caller checks anything, since gtest allows only one active
  // capture per stream. screen_ and errors_ hold the output of the latest run only.
  int run(const stage_function& stage) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run_worktodo_assignments(&m_, stage);
    screen_ = testing::internal::GetCapturedStdout();
    errors_ = testing::internal::GetCapturedStderr();
    return status;
  }

  fs::path previous_;
  fs::path directory_;
  mystuff_t m_;
  std::vector<stage_call> calls_;
  std::string screen_;
  std::string errors_;
};

// Running out of assignments is the normal end: the status is 0 although the error about a missing
// valid assignment is printed.
TEST_F(AssignmentLoop, StagesRaiseTheLowerBitLevelAndTheLastRemovesTheLine) {
  // k spans of a bit level of M100003 near 2^60 far exceed the stage span,
  // so every stage is one bit level.
  const std::string before = "// queue\nFactor=KEY,100003,60,63 // three stages\n\n// next\nFactor=100019,1,9\n";
  write(before);
  EXPECT_EQ(run(recorder()), 0);
  // Everything behind the first assignment, starting with the empty line. Raising the bit level of
  // that assignment, or removing it, must leave this text unchanged.
  const std::string rest = "\n// next\nFactor=100019,1,9\n";
  // M100019 gets a single stage from 1 to 9: even k = 1 gives q = 200039, far above 2^9 = 512, so
  // there is no k span to split.
  const std::vector<stage_call> expected = {
      {100003, 60, 61, before},
      {100003, 61, 62, "// queue\nFactor=KEY,100003,61,63 // three stages\n" + rest},
      {100003, 62, 63, "// queue\nFactor=KEY,100003,62,63 // three stages\n" + rest},
      {100019, 1, 9, "// queue\n\n// next\nFactor=100019,1,9\n"},
  };
  EXPECT_EQ(calls_, expected);
  EXPECT_EQ(read(), "// queue\n\n");
  EXPECT_NE(screen_.find("ERROR: get_next_assignment(): no valid assignment found in \"worktodo.txt\"\n"),
            std::string::npos);
}

// The stage reports one factor for 60-61 only, yet the levels up to 63 are dropped with the line
// and no second stage runs.
TEST_F(AssignmentLoop, FactorWithStopAfterFactorRemovesTheWholeAssignment) {
  write("Factor=100003,60,63\n");
  m_.stop_after_factor = 1;
  EXPECT_EQ(run(recorder([](mystuff_t*, int) { return 1; })), 0);
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_EQ(read(), "");
}

TEST_F(AssignmentLoop, StopRequestEndsBeforeTheNextStageAndKeepsTheLine) {
  write("Factor=100003,60,63\nFactor=100019,1,9\n");
  // The signal arrives during the first stage, which tf then abandons.
  EXPECT_EQ(run(recorder([](mystuff_t* m, int) {
              m->quit = 1;
              return RET_QUIT_REQUESTED;
            })),
            0);
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_EQ(read(), "Factor=100003,60,63\nFactor=100019,1,9\n");

  // A stop during the last class of a stage: the stage still counts, no new
  // stage starts.
  calls_.clear();
  // m_ survives from the first run, so the stop request has to be cleared or the second run would
  // begin with it still set. The file also carries over, still at 60 because the first stage was
  // abandoned.
  m_.quit = 0;
  EXPECT_EQ(run(recorder([](mystuff_t* m, int) {
              m->quit = 1;
              return 0;
            })),
            0);
  EXPECT_EQ(calls_.size(), 1u);
  // Returning 0 marks the stage as finished, so the lower level moves from 60 to 61 even though a
  // stop was requested.
  EXPECT_EQ(read(), "Factor=100003,61,63\nFactor=100019,1,9\n");
}

TEST_F(AssignmentLoop, UnsavedResultsKeepTheLineAndEndTheRun) {
  write("Factor=100003,60,63\nFactor=100019,1,9\n");
  EXPECT_EQ(run(recorder([](mystuff_t* m, int call) {
              if (call == 2) m->stage_results_unsaved = true;
              return 0;
            })),
            kExitResultsUnsaved);
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_EQ(read(), "Factor=100003,61,63\nFactor=100019,1,9\n");
  const std::string message =
      "ERROR: results of this stage could not be saved in \"results.txt\"; the assignment stays in "
      "\"worktodo.txt\"\n       and will be done again.\n";
  EXPECT_NE(screen_.find(message), std::string::npos) << screen_;
  EXPECT_EQ(errors_, message);
}

TEST_F(AssignmentLoop, UnsavedResultsGiveTheirStatusHoweverTheStageEnded) {
  // A stop request or a fatal error after the loss: the stage does not end
  // normally, yet the lost lines must still be reported.
  struct ending {
    const char* what;
    int stage_result;
  };
  const std::string message =
      "ERROR: results of this stage could not be saved in \"results.txt\"; the assignment stays in "
      "\"worktodo.txt\"\n       and will be done again.\n";
  for (const ending& e : {ending{"stop request", RET_QUIT_REQUESTED}, ending{"fatal error", RET_FATAL_ERROR}}) {
    for (const bool from_worktodo : {true, false}) {
      SCOPED_TRACE(std::string(e.what) + (from_worktodo ? " in worktodo.txt" : " with -tf"));
      write("Factor=100003,60,63\n");
      calls_.clear();
      m_ = mystuff_t();
      m_.verbosity = 0;
      const stage_function stage = recorder([&e](mystuff_t* m, int) {
        m->stage_results_unsaved = true;
        if (e.stage_result == RET_QUIT_REQUESTED) m->quit = 1;
        return e.stage_result;
      });
      int status = 0;
      if (from_worktodo) {
        status = run(stage);
      } else {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        status = run_command_line_assignment(&m_, 100003, 60, 63, stage);
        screen_ = testing::internal::GetCapturedStdout();
        errors_ = testing::internal::GetCapturedStderr();
      }
      EXPECT_EQ(status, kExitResultsUnsaved);
      EXPECT_EQ(calls_.size(), 1u);
      EXPECT_EQ(read(), "Factor=100003,60,63\n");
      EXPECT_NE(screen_.find(message), std::string::npos) << screen_;
      EXPECT_EQ(errors_, message);
      EXPECT_EQ(m_.run_results_lost, 1);
    }
  }
}

TEST_F(AssignmentLoop, UnsavedResultsAreReportedOnceWhereBothStreamsMeet) {
  // A terminal or a log that takes both streams shows the error once.
  write("Factor=100003,60,63\n");
  std::fflush(stdout);
  const int saved_out = ::dup(STDOUT_FILENO);
  const int saved_err = ::dup(STDERR_FILENO);
  const int log = ::open("log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(log, 0);
  ::dup2(log, STDOUT_FILENO);
  ::dup2(log, STDERR_FILENO);
  const int status = run_worktodo_assignments(&m_, recorder([](mystuff_t* m, int) {
    m->stage_results_unsaved = true;
    return 0;
  }));
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_out);
  ::close(saved_err);
  ::close(log);
  EXPECT_EQ(status, kExitResultsUnsaved);
  std::ifstream in("log", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "ERROR: results of this stage could not be saved in \"results.txt\"; the assignment stays in "
            "\"worktodo.txt\"\n       and will be done again.\n");
}

TEST_F(AssignmentLoop, FailedRewriteRunsTheRemainingStagesThenEnds) {
  write("Factor=100003,60,62\nFactor=100019,1,9\n");
  // The line is edited by hand during the first stage.
  EXPECT_EQ(run(recorder([](mystuff_t*, int call) {
              if (call == 1) write("Factor=100003,60,70\nFactor=100019,1,9\n");
              return 0;
            })),
            0);
  // An assertion, not an expectation, because the next line indexes the second call.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1].bit_min, 61);
  EXPECT_EQ(read(), "Factor=100003,60,70\nFactor=100019,1,9\n");
  const std::string message =
      "ERROR: clear_assignment() / modify_assignment(): assignment not found in \"worktodo.txt\"\n";
  // One message for the failed raise to 61 after the first stage, one for the failed removal after
  // the second. Nothing else is printed, and M100019 is never started.
  EXPECT_EQ(screen_, message + message);
}

TEST_F(AssignmentLoop, AfterAFailedRewriteTheNextOneFindsTheLineAsItIs) {
  // The first stage's rewrite fails (worktodo.txt is out of reach for a
  // moment), so the line still holds 2^60 when the second stage ends; that
  // stage's rewrite must find it there and raise it past both stages.
  write("Factor=100003,60,63\n");
  EXPECT_EQ(run(recorder([](mystuff_t*, int call) {
              if (call == 1) {
                fs::remove("worktodo.txt");
                fs::create_directory("worktodo.txt");
              } else if (call == 2) {
                fs::remove("worktodo.txt");
                write("Factor=100003,60,63\n");
              }
              return 0;
            })),
            0);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[2].worktodo, "Factor=100003,62,63\n");
  EXPECT_EQ(read(), "");
  EXPECT_EQ(screen_, "ERROR: clear_assignment() / modify_assignment(): can't open \"worktodo.txt\"\n"
                     "ERROR: get_next_assignment(): no valid assignment found in \"worktodo.txt\"\n");
}

TEST_F(AssignmentLoop, TheCheckpointGoesOnlyOnceTheFileNoLongerHoldsTheStage) {
  // The stand-in leaves a checkpoint as tf does, then something happens to
  // the stage or its line; while the line is still there, the checkpoint
  // stays, so that a restart does not redo the finished stage.
  struct checkpoint_case {
    const char* name;
    std::function<void(mystuff_t*)> during_stage;
    bool kept;
  };
  const std::vector<checkpoint_case> cases = {
      {"the line removed", [](mystuff_t*) {}, false},
      {"the line gone already (edited by hand)", [](mystuff_t*) { write("// other\n"); }, false},
      {"the rewrite failed", [](mystuff_t*) {
         fs::remove("worktodo.txt");
         fs::create_directory("worktodo.txt");
       }, true},
      {"the results were not saved", [](mystuff_t* m) { m->stage_results_unsaved = true; }, true},
      {"checkpoints off", [](mystuff_t* m) { m->checkpoints = 0; }, true},
  };
  for (const checkpoint_case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("worktodo.txt");
    write("Factor=100003,60,61\n");
    m_.checkpoints = 1;
    m_.stage_results_unsaved = false;
    run(recorder([&c](mystuff_t* m, int) {
      std::ofstream("M100003.ckp") << "a checkpoint";
      c.during_stage(m);
      return 0;
    }));
    EXPECT_EQ(fs::exists("M100003.ckp"), c.kept) << screen_;
    fs::remove("M100003.ckp");
  }
}

TEST_F(AssignmentLoop, FatalErrorAndMissingFile) {
  write("Factor=100003,60,63\n");
  EXPECT_EQ(run(recorder([](mystuff_t*, int) { return RET_FATAL_ERROR; })), 1);
  EXPECT_EQ(read(), "Factor=100003,60,63\n");
  // Unlike a fatal error, which gives status 1, a missing file counts as having no work: the
  // status is 0 and no stage runs.
  fs::remove("worktodo.txt");
  EXPECT_EQ(run(recorder()), 0);
  EXPECT_EQ(screen_, "Can't open workfile worktodo.txt\nERROR: get_next_assignment(): can't open \"worktodo.txt\"\n");
}

TEST_F(AssignmentLoop, CommandLineAssignmentRunsItsStagesAndReportsUnsavedResults) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = run_command_line_assignment(&m_, 100003, 60, 63, recorder([](mystuff_t* m, int call) {
    if (call == 1) m->stage_results_unsaved = true;
    return 0;
  }));
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kExitResultsUnsaved);
  EXPECT_EQ(calls_.size(), 3u);
  EXPECT_FALSE(fs::exists("worktodo.txt"));
}

}  // namespace
}  // namespace trifex
