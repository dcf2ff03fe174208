/*
 * Turns the counters of a finished class into one status line by expanding the % letters of a
 * layout string. show_progress walks the layout, asks placeholder for the text behind each letter
 * and collects it in a line_composer, which passes pieces on to the write callback. One line_clock
 * serves the date and time letters of the whole line. Of mystuff_t only header_countdown is
 * changed, and its value carried from call to call decides when the title is printed again.
 */
#include "io/progress.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "kernels/params.h"

namespace trifex {
namespace {

constexpr std::size_t format_scan_limit = 250;  // the setting holds at most 249 characters
constexpr std::size_t compose_capacity = 255;   // a 256-byte line buffer
constexpr std::size_t flush_threshold = 200;    // leaves room for any single placeholder
constexpr int header_interval = 20;

// Composes the line in a fixed buffer and hands it on whenever more than 200
// characters are pending, so arbitrarily long layouts and user texts never
// overflow it.
class line_composer {
 public:
  explicit line_composer(const progress_output& out) : out_(out) {}
  line_composer(const line_composer&) = delete;
  line_composer& operator=(const line_composer&) = delete;

  void append(const char* text) {
    for (; *text != '\0'; ++text) append(*text);
  }
  void append(char c) {
    // Reached inside a text longer than the room left, such as a long user id, which then goes out
    // in several pieces.
    if (length_ == compose_capacity) flush();
    buffer_[length_++] = c;
  }
  void flush_if_long() {
    if (length_ > flush_threshold) flush();
  }
  void flush() {
    if (length_ > 0) out_.write(std::string_view(buffer_, length_));
    length_ = 0;
  }

 private:
  const progress_output& out_;
  char buffer_[compose_capacity];
  std::size_t length_ = 0;
};

// Date and time of the line, read from the clock once, at the first d or T.
class line_clock {
 public:
  explicit line_clock(const progress_output& out) : out_(out) {}

  // The local time rendered with `pattern`; `width` characters of '?' when
  // the conversion fails or would not fit in width + 1 bytes.
  std::string render(const char* pattern, std::size_t width) {
    // taken_ is set even when localtime_r fails, so the clock is not asked twice and d and T in
    // one line rest on the same instant.
    if (!taken_) {
      taken_ = true;
      const std::time_t now = out_.now();
      std::tm local{};
      if (localtime_r(&now, &local) != nullptr) local_ = local;
    }
    if (local_) {
      // Sixteen bytes allow a width of up to 15; the callers pass 6 and 5. strftime returns 0 when
      // the text does not fit, for example with longer month names in another locale.
      char text[16];
      const std::size_t n = std::strftime(text, width + 1, pattern, &*local_);
      if (n > 0) return std::string(text, n);
    }
    return std::string(width, '?');
  }

 private:
  const progress_output& out_;
  bool taken_ = false;
  std::optional<std::tm> local_;
};

// -2 is a marker that a float holds exactly, so == is reliable here.
bool uses_device_sieve(const mystuff_t& m) { return m.cpu_wait == -2.0f; }

int per_grid_size(const mystuff_t& m) {
  return uses_device_sieve(m) ? m.gpu_sieve_processing_size : m.threads_per_grid;
}

// The pipelines store at least 1 ms; guard the divisions anyway.
double class_ms(const mystuff_t& m) { return m.class_time > 0 ? static_cast<double>(m.class_time) : 1.0; }

std::string time_left(const mystuff_t& m) {
  if (m.mode != MODE_NORMAL || m.class_time <= 250) return "  n.a.";
  // Clamped at 0, because a negative count would become huge in the unsigned product below.
  const int classes_left = CLASSES_WITH_FACTORS > m.class_counter ? CLASSES_WITH_FACTORS - m.class_counter : 0;
  // Rounded to the nearest second: 100 classes left at 1500 ms give 150500 / 1000 = 150, shown as
  // " 2m30s".
  const unsigned long long s =
      (static_cast<unsigned long long>(classes_left) * m.class_time + 500) / 1000;
  char text[64];
  if (s < 3600) {
    std::snprintf(text, sizeof text, "%2llum%02llus", s / 60, s % 60);
  } else if (s < 86400) {
    std::snprintf(text, sizeof text, "%2lluh%02llum", s / 3600, (s / 60) % 60);
  } else {
    std::snprintf(text, sizeof text, "%2llud%02lluh", s / 86400, (s / 3600) % 24);
  }
  return text;
}

std::string candidates_tested(const mystuff_t& m) {
  char text[64];
  if (uses_device_sieve(m)) {
    const int size = m.gpu_sieve_processing_size;
    const double count = static_cast<double>(m.grid_count) * size;
    // Compares grid counts instead of products; size > 0 also guards the division. With size
    // 8000000 the limit is 126, so 125 grids print as 1000.00M and 126 as 1.01G.
    if (size > 0 && m.grid_count < 1000000000 / size + 1) {
      std::snprintf(text, sizeof text, "%6.2fM", count * 1e-6);
    } else {
      std::snprintf(text, sizeof text, "%6.2fG", count * 1e-9);
    }
  } else {
    const long long count = static_cast<long long>(m.grid_count) * m.threads_per_grid;
    if (count < 1000000000LL) {
      std::snprintf(text, sizeof text, "%6.2fM", static_cast<double>(count) * 1e-6);
    } else {
      std::snprintf(text, sizeof text, "%6.2fG", static_cast<double>(count) * 1e-9);
    }
  }
  return text;
}

std::string placeholder(char code, const mystuff_t& m, line_clock& clock) {
  char text[64];
  switch (code) {
    case 'd':
      return clock.render("%b %d", 6);
    case 'T':
      return clock.render("%H:%M", 5);
    case 'C':
      std::snprintf(text, sizeof text, "%4d", m.class_number);
      return text;
    case 'c':
      std::snprintf(text, sizeof text, "%3d", m.class_counter);
      return text;
    case 'p':
      std::snprintf(text, sizeof text, "%5.1f",
                    static_cast<double>(m.class_counter * 100) * (1.0 / CLASSES_WITH_FACTORS));
      return text;
    case 'e':
      return time_left(m);
    case 'g':
      if (m.mode != MODE_NORMAL) return "   n.a.";
      // Divides ghz_days by the days all classes would take at the pace of this one: 10 in half a
      // day gives 20.00.
      std::snprintf(text, sizeof text, "%7.2f",
                    m.ghz_days * 86400000.0 / (class_ms(m) * CLASSES_WITH_FACTORS));
      return text;
    case 't': {
      const double seconds = static_cast<double>(m.class_time) * 0.001;
      // Decimals give way as the number grows, which keeps six columns: 12345 ms prints 12.345 and
      // 123456 ms prints 123.46.
      const char* pattern = m.class_time < 100000    ? "%6.3f"
                            : m.class_time < 1000000  ? "%6.2f"
                            : m.class_time < 10000000 ? "%6.1f"
                                                      : "%6.0f";
      std::snprintf(text, sizeof text, pattern, seconds);
      return text;
    }
    case 'n':
      return candidates_tested(m);
    case 'r': {
      // Candidates per microsecond, which equals millions per second: 1e9 in 2000 ms give 500.00.
      const double rate = static_cast<double>(m.grid_count) * per_grid_size(m) / (class_ms(m) * 1000.0);
      std::snprintf(text, sizeof text, rate > 999.99f ? "%6.1f" : "%6.2f", rate);
      return text;
    }
    case 's':
      std::snprintf(text, sizeof text, "%7d",
                    uses_device_sieve(m) ? m.gpu_sieve_primes - 1 : m.sieve_primes);
      return text;
    case 'w':
      return "(n.a.)";
    case 'W':
      if (m.cpu_wait < 0.0f) return "  n.a.";
      std::snprintf(text, sizeof text, "%6.2f", static_cast<double>(m.cpu_wait));
      return text;
    case 'M':
      std::snprintf(text, sizeof text, "%-10u", m.exponent);
      return text;
    case 'l':
      std::snprintf(text, sizeof text, "%2d", m.bit_min);
      return text;
    case 'u':
      std::snprintf(text, sizeof text, "%2d", m.bit_max_stage);
      return text;
    case 'U':
      return m.v5_user_id;
    case 'H':
      return m.computer_id;
    case '%':
      return "%";
    default:
      // The braces matter: parentheses would select the constructor that repeats a character. An
      // unknown letter thus appears with its percent sign.
      return std::string{'%', code};
  }
}

}  // namespace

progress_output progress_output::standard() {
  return {[](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); },
          [] { return std::time(nullptr); }};
}

void show_progress(mystuff_t* mystuff) { show_progress(mystuff, progress_output::standard()); }

void show_progress(mystuff_t* mystuff, const progress_output& out) {
  mystuff_t& m = *mystuff;
  if (m.mode == MODE_SELFTEST_QUICK) return;

  if (m.header_countdown == 0) {
    out.write(m.progress_header + "\n");
    // Lowered below for this same line already, so the title returns above the 21st line, then the
    // 41st.
    m.header_countdown = header_interval;
  }
  // In compact mode the line overwrites itself, so one header per run suffices.
  if (m.print_mode == 0) m.header_countdown--;

  line_composer line(out);
  line_clock clock(out);
  const std::string& layout = m.progress_format;
  const std::size_t end = layout.size() < format_scan_limit ? layout.size() : format_scan_limit;
  for (std::size_t i = 0; i < end && layout[i] != '\0'; ++i) {
    // Tests the full size, so a percent sign at the last scanned position still gets its letter
    // from just past the scan limit.
    if (layout[i] == '%' && i + 1 < layout.size() && layout[i + 1] != '\0') {
      line.append(placeholder(layout[++i], m, clock).c_str());
    } else {
      line.append(layout[i]);  // also a "%" that ends the layout
    }
    line.flush_if_long();
  }

  if (m.mode == MODE_SELFTEST_FULL) {
    // tf ends a compact self-test line itself, before its result line.
    if (m.print_mode == 0) line.append('\n');
  } else {
    line.append(m.print_mode == 1 ? '\r' : '\n');
  }
  // The composer has no destructor that flushes, so without this call the pending characters would
  // be lost.
  line.flush();
}

}  // namespace trifex
