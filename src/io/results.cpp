#include "io/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "io/regular_file.h"
#include "io/stderr_echo.h"
#include "kernels/params.h"

namespace trifex {
namespace {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string text_printf(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), fmt, again);
    text.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

// Room for "UID: <user>/<computer>, ", well beyond what the settings allow.
constexpr std::size_t kUserPrefixMax = 256;

// Lines in the file carry the user's identity only when both halves are set.
std::string user_prefix(const mystuff_t& m) {
  if (m.v5_user_id.empty() || m.computer_id.empty()) return {};
  return text_printf("UID: %s/%s, ", m.v5_user_id.c_str(), m.computer_id.c_str());
}

// The current local time as ctime renders it, without its newline.
std::string time_stamp_line(std::time_t now) {
  char buffer[64];
  const char* text = ctime_r(&now, buffer);
  std::string stamp = text != nullptr ? text : "unknown time";
  if (!stamp.empty() && stamp.back() == '\n') stamp.pop_back();
  return "[" + stamp + "]\n";
}

// True when the file exists, is not empty and does not end with a newline:
// an earlier append was cut short (a crash in the middle of it), and the
// next line must not be glued onto the torn one.
bool ends_without_newline(const char* name) {
  const unique_fd fd = open_regular(name, O_RDONLY);
  if (!fd) return false;
  struct stat state;
  char last = '\n';
  if (::fstat(fd.get(), &state) == 0 && state.st_size > 0) {
    if (::pread(fd.get(), &last, 1, state.st_size - 1) != 1) last = '\n';
  }
  return last != '\n';
}

bool write_fully(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Records the loss before the user hears of it: a second Ctrl-C prompted by
// the warning must find it recorded for the exit status.
void report_loss(mystuff_t* mystuff, const results_output& out, const std::string& text) {
  mystuff->stage_results_unsaved = true;
  mystuff->run_results_lost = 1;
  out.screen(text);
  if (out.error) out.error(text);
}

// Opens the results file for appending. Only a regular file can hold the
// lines (and have a failed write cut back off it): a FIFO or device in its
// place is refused, and opened without blocking, so that a FIFO without a
// reader cannot stall the run; a link of another user is not followed.
// Returns the descriptor, or -1 with the reason.
int open_results_file(const char* name, std::string* reason) {
  unique_fd fd = open_regular(name, O_WRONLY | O_APPEND | O_CREAT);
  if (!fd) *reason = open_failure_text(name, errno);
  return fd.release();
}

// Appends the lines of one report to the results file and syncs them to the
// disk, so that the assignment file is changed only after its results are
// safe. A result that does not reach the file must not be lost silently: the
// user is told why on screen and on the error stream (and can copy the screen
// line by hand), a failed write is cut back off the file so that no partial
// line remains, and the caller learns of it. Returns whether the lines were
// saved.
bool append_to_results_file(mystuff_t* mystuff, const std::string& lines, const results_output& out) {
  const char* name = mystuff->resultfile.c_str();
  std::string open_failure;
  const int fd = open_results_file(name, &open_failure);
  if (fd < 0) {
    report_loss(mystuff, out,
                text_printf("WARNING: can't open \"%s\" for appending (%s), this result is not saved!\n", name,
                            open_failure.c_str()));
    return false;
  }
  const std::string text = ends_without_newline(name) ? "\n" + lines : lines;
  struct stat state;
  const off_t size_before = ::fstat(fd, &state) == 0 ? state.st_size : -1;
  bool saved = write_fully(fd, text);
  if (saved && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) saved = false;
  int reason = saved ? 0 : errno;
  // A line that did not reach the disk whole is taken back; should that fail
  // too, the next append begins with the missing newline.
  if (!saved && size_before >= 0) {
    const int undone = ::ftruncate(fd, size_before);
    static_cast<void>(undone);
  }
  if (::close(fd) != 0 && saved) {
    saved = false;
    reason = errno;
  }
  if (!saved) {
    report_loss(mystuff, out,
                text_printf("WARNING: can't write to \"%s\" (%s), this result is not saved!\n", name,
                            std::strerror(reason)));
  }
  return saved;
}

// The lines of a stage go to the file only while all its earlier lines got
// there: after a loss the stage is done again, and the rerun's lines must be
// its only record (a result line without the factor line above it would
// report the range once too often). The screen still shows every line.
bool save_stage_lines(mystuff_t* mystuff, const std::string& lines, const results_output& out) {
  return !mystuff->stage_results_unsaved && append_to_results_file(mystuff, lines, out);
}

bool stops_before_range_is_done(const mystuff_t& m) {
  return m.class_counter < CLASSES_WITH_FACTORS;
}

}  // namespace

results_output results_output::standard() {
  return {[](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); },
          [] { return std::time(nullptr); }, echo_on_stderr};
}

bool report_factor(mystuff_t* mystuff, int index, const char* factor_text) {
  return report_factor(mystuff, index, factor_text, results_output::standard());
}

bool report_factor(mystuff_t* mystuff, int index, const char* factor_text,
                   const results_output& out) {
  const mystuff_t& m = *mystuff;
  bool saved = true;
  const std::string prefix = user_prefix(m);

  if (index >= MAX_FACTORS_PER_CLASS) {
    // The result buffer holds ten factors; beyond that only their number is known.
    if (index == MAX_FACTORS_PER_CLASS) return true;
    const int hidden = index - MAX_FACTORS_PER_CLASS;
    if (m.mode != MODE_SELFTEST_QUICK) {
      out.screen(text_printf("%s%u: %d additional factors not shown\n", "M", m.exponent, hidden));
    }
    if (m.mode == MODE_NORMAL) {
      saved = save_stage_lines(
          mystuff,
          text_printf("%s%s%u: %d additional factors not shown\n", prefix.c_str(), "M", m.exponent, hidden), out);
    }
    return saved;
  }

  const char* factor = factor_text != nullptr ? factor_text : "";
  if (m.mode != MODE_SELFTEST_QUICK) {
    // The compact progress line ends with "\r"; keep it above the first factor.
    if (m.print_mode == 1 && index == 0) out.screen("\n");
    out.screen(text_printf("%s%u has a factor: %s\n", "M", m.exponent, factor));
  }
  if (m.mode == MODE_NORMAL) {
    std::string lines;
    if (m.timestamp_in_results == 1 && index == 0) lines = time_stamp_line(out.now());
    const char* mark = (m.stop_after_factor >= 2 && stops_before_range_is_done(m)) ? "*" : "";
    lines += text_printf("%s%s%u has a factor: %s [TF:%d:%d%s:trifex %s %s]\n", prefix.c_str(), "M",
                    m.exponent, factor, m.bit_min, m.bit_max_stage, mark, TRIFEX_VERSION,
                    m.kernel_name.c_str());
    saved = save_stage_lines(mystuff, lines, out);
  }
  return saved;
}

bool write_result_line(mystuff_t* mystuff, int factors) {
  return write_result_line(mystuff, factors, results_output::standard());
}

std::string result_line_text(const mystuff_t& m, int factors, bool partial) {
  const char* kernel = m.kernel_name.c_str();
  if (factors == 0) {
    return text_printf("no factor for %s%u from 2^%d to 2^%d [trifex %s %s]", "M", m.exponent, m.bit_min,
                       m.bit_max_stage, TRIFEX_VERSION, kernel);
  }
  const char* plural = factors > 1 ? "s" : "";
  return text_printf(partial ? "found %d factor%s for %s%u from 2^%2d to 2^%2d (partially tested) [trifex %s %s]"
                             : "found %d factor%s for %s%u from 2^%2d to 2^%2d [trifex %s %s]",
                     factors, plural, "M", m.exponent, m.bit_min, m.bit_max_stage, TRIFEX_VERSION, kernel);
}

bool results_file_holds(const std::string& resultfile, const std::string& text) {
  const file_ptr file = open_regular_file(resultfile);
  if (!file) return false;
  // Only as much of each line as a match can be long: the file may hold
  // years of lines, some of them torn or long.
  const std::size_t longest = text.size() + kUserPrefixMax;
  std::string line;
  bool too_long = false;
  auto matches = [&] {
    if (too_long || line.size() < text.size()) return false;
    if (line.compare(line.size() - text.size(), text.size(), text) != 0) return false;
    const std::string prefix = line.substr(0, line.size() - text.size());
    return prefix.empty() || (prefix.rfind("UID: ", 0) == 0 && prefix.size() >= 7 &&
                              prefix.compare(prefix.size() - 2, 2, ", ") == 0);
  };
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        if (matches()) return true;
        line.clear();
        too_long = false;
      } else if (line.size() < longest) {
        line.push_back(chunk[i]);
      } else {
        too_long = true;
      }
    }
  }
  return matches();
}

bool write_result_line(mystuff_t* mystuff, int factors, const results_output& out) {
  const mystuff_t& m = *mystuff;
  const std::string text =
      result_line_text(m, factors, factors > 0 && m.mode == MODE_NORMAL && stops_before_range_is_done(m));

  if (m.mode != MODE_SELFTEST_QUICK) out.screen(text + "\n");
  if (m.mode == MODE_NORMAL) {
    std::string lines;
    if (m.timestamp_in_results == 1) lines = time_stamp_line(out.now());
    lines += user_prefix(m) + text + "\n";
    return save_stage_lines(mystuff, lines, out);
  }
  return true;
}

void factor_to_decimal(const int192& value, char* out) {
  constexpr int max_digits = 58;  // 2^192 - 1 has 58 decimal digits
  uint32_t words[6] = {value.d5, value.d4, value.d3, value.d2, value.d1, value.d0};  // most significant first
  char digits[max_digits];
  int count = 0;
  auto is_zero = [&words] {
    for (uint32_t w : words) {
      if (w != 0) return false;
    }
    return true;
  };
  while (count < max_digits && !is_zero()) {
    uint64_t remainder = 0;
    for (uint32_t& w : words) {
      const uint64_t current = (remainder << 32) | w;
      w = static_cast<uint32_t>(current / 10);
      remainder = current % 10;
    }
    digits[count++] = static_cast<char>('0' + remainder);
  }
  if (count == 0) digits[count++] = '0';
  for (int i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  out[count] = '\0';
}

}  // namespace trifex
