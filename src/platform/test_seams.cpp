/*
 * Both hooks read the environment on every call and change nothing when their variable is unset.
 */
#include "platform/test_seams.h"

#include <signal.h>

#include <cstdlib>

namespace trifex {

void test_kill_point(const std::string& point) {
  const char* wanted = std::getenv("TRIFEX_TEST_KILL_AT");
  if (wanted != nullptr && point == wanted) ::raise(SIGKILL);
}

int test_addfile_delay(int configured) {
  const char* text = std::getenv("TRIFEX_TEST_ADDFILE_DELAY");
  if (configured == 0 || text == nullptr) return configured;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  // The whole text must be a number: "5s" or an empty value keeps the configured interval.
  if (end == text || *end != '\0' || seconds < 1 || seconds > 29) return configured;
  return static_cast<int>(seconds);
}

}  // namespace trifex
