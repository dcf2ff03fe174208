/*
 * Fills the configuration fields of a mystuff_t from trifex.ini, one group of settings after
 * another, and lists the values in use. load_settings parses the file once into an ini_file and
 * hands that to the group readers, which take the verbosity from the same structure they fill, so
 * the caller must have set it before. A missing or out-of-range number is replaced by a default or
 * a bound, with a warning on stdout. Some checks depend on a value decided earlier: both ends of
 * the adjustment range on SievePrimes, the process size on the sieve size.
 */
#include "io/config.h"

#include <cstdio>
#include <string>
#include <vector>

#include "io/regular_file.h"
#include "kernels/params.h"

namespace trifex {
namespace {

// Every key of the file, read in one pass.
const std::vector<std::string> kSettingKeys = {
    "SievePrimes", "SievePrimesAdjust", "SievePrimesMin", "SievePrimesMax", "NumStreams", "CPUStreams",
    "GridSize", "SieveOnGPU", "GPUSievePrimes", "GPUSieveSize", "GPUSieveProcessSize", "Checkpoints",
    "CheckpointDelay", "WorkFileAddDelay", "Stages", "StopAfterFactor", "PrintMode", "V5UserID", "ComputerID",
    "ProgressHeader", "ProgressFormat", "AllowSleep", "TimeStampInResults"};

// Prints one line of the "Runtime options" listing.
void list_int(int verbosity, const char* key, int value, const char* unit = "") {
  // The key is padded to 26 columns so that the values line up. The unit follows the number
  // directly, as in "30s".
  if (verbosity >= 1) std::printf("  %-26s%d%s\n", key, value, unit);
}

void list_text(int verbosity, const char* key, const char* text) {
  if (verbosity >= 1) std::printf("  %-26s%s\n", key, text);
}

// The warnings for a value outside min..max; returns the value to use.
int clamp_reported(const char* key, int value, int min_value, int max_value) {
  // The bounds themselves are accepted. With GridSize's range of 0 to 3, a 7 becomes 3 and a -1
  // becomes 0.
  if (value > max_value) {
    std::printf("WARNING: Read %s=%d from trifex.ini, using max value (%d)\n", key, value, max_value);
    return max_value;
  }
  if (value < min_value) {
    std::printf("WARNING: Read %s=%d from trifex.ini, using min value (%d)\n", key, value, min_value);
    return min_value;
  }
  return value;
}

// A number with a plain range and the common default/max/min warnings.
int read_ranged(const ini_file& ini, const char* key, int default_value, int min_value, int max_value) {
  int value = 0;
  // This also fails when the key is there without a number, so "NumStreams=abc" gets the default
  // like a missing key. A number too large for an int arrives as INT_MAX and is then clamped to
  // max_value.
  if (!ini.read_int(key, &value)) {
    std::printf("WARNING: Cannot read %s from trifex.ini, using default value (%d)\n", key, default_value);
    // The default skips the clamp, so a caller must pass one that lies within its own range.
    return default_value;
  }
  return clamp_reported(key, value, min_value, max_value);
}

// A switch with the values 0 .. last. Both warnings are complete texts; the
// invalid-value one may show the value read through a "%d".
int read_choice(const ini_file& ini, const char* key, int default_value, int last, const char* not_found_warning,
                const char* invalid_warning) {
  int value = 0;
  if (!ini.read_int(key, &value)) {
    // Printed as it stands, so a percent sign needs no doubling here, unlike in invalid_warning,
    // which is a printf format.
    std::fputs(not_found_warning, stdout);
    return default_value;
  }
  // Unlike in read_ranged, a bad value goes to the default and not to the nearest bound:
  // StopAfterFactor=5 gives 1, not 2.
  if (value < 0 || value > last) {
    // A text without "%d" leaves the argument unused, which printf allows. No text may hold more
    // than this one int conversion.
    std::printf(invalid_warning, value);
    return default_value;
  }
  return value;
}

void read_sieve_primes(const ini_file& ini, mystuff_t* m) {
  const int verbosity = m->verbosity;

  m->sieve_primes = read_ranged(ini, "SievePrimes", 25000, SIEVE_PRIMES_MIN, SIEVE_PRIMES_MAX);
  list_int(verbosity, "SievePrimes", m->sieve_primes);

  m->sieve_primes_adjust = read_choice(ini,
      "SievePrimesAdjust", 1, 1,
      "WARNING: Cannot read SievePrimesAdjust from trifex.ini, using default value (1)\n",
      "WARNING: SievePrimesAdjust must be 0 or 1, using default value (1)\n");
  list_int(verbosity, "SievePrimesAdjust", m->sieve_primes_adjust);

  // The adjustment range must contain the starting value, so both ends are
  // checked against the SievePrimes just decided.
  int value = 0;
  if (!ini.read_int("SievePrimesMin", &value)) {
    std::printf("WARNING: Cannot read SievePrimesMin from trifex.ini, using min value (%d)\n", SIEVE_PRIMES_MIN);
    value = SIEVE_PRIMES_MIN;
  } else if (value < SIEVE_PRIMES_MIN || value >= SIEVE_PRIMES_MAX || value > m->sieve_primes) {
    std::printf("WARNING: Read SievePrimesMin=%d from trifex.ini, using min value (%d)\n", value, SIEVE_PRIMES_MIN);
    // With SievePrimes at 25000, a SievePrimesMin of 30000 lands here, because the starting value
    // would lie below the range. A value equal to SievePrimes is kept.
    value = SIEVE_PRIMES_MIN;
  }
  m->sieve_primes_min = value;
  list_int(verbosity, "SievePrimesMin", m->sieve_primes_min);

  if (!ini.read_int("SievePrimesMax", &value)) {
    std::printf("WARNING: Cannot read SievePrimesMax from trifex.ini, using max value (%d)\n", SIEVE_PRIMES_MAX);
    // A failed read leaves value untouched, so it still holds the minimum from above and has to be
    // set here.
    value = SIEVE_PRIMES_MAX;
  } else if (value <= SIEVE_PRIMES_MIN || value > SIEVE_PRIMES_MAX || value < m->sieve_primes) {
    std::printf("WARNING: Read SievePrimesMax=%d from trifex.ini, using max value (%d)\n", value, SIEVE_PRIMES_MAX);
    value = SIEVE_PRIMES_MAX;
  }
  m->sieve_primes_max = value;
  list_int(verbosity, "SievePrimesMax", m->sieve_primes_max);
}

void read_streams_and_grid(const ini_file& ini, mystuff_t* m) {
  const int verbosity = m->verbosity;

  m->num_streams = read_ranged(ini, "NumStreams", 3, 1, NUM_STREAMS_MAX);
  list_int(verbosity, "NumStreams", m->num_streams);

  m->cpu_streams = read_ranged(ini, "CPUStreams", 3, 1, CPU_STREAMS_MAX);
  list_int(verbosity, "CPUStreams", m->cpu_streams);

  const int grid_size = read_ranged(ini, "GridSize", 3, 0, 3);
  // Each step doubles the limit: 0 gives 131072 and 3 gives 131072 * 8 = 1048576. The clamp above
  // keeps the shift count within 0 to 3.
  m->threads_per_grid_max = 131072 << grid_size;
  list_int(verbosity, "GridSize", grid_size);
}

// GPUSieveProcessSize must be a multiple of 8 Ki bits within 8 .. 32 that
// divides the sieve size; each repair is reported on its own.
int read_gpu_sieve_process_size(const ini_file& ini, int gpu_sieve_size) {
  const int default_value = GPU_SIEVE_PROCESS_SIZE_DEFAULT / 1024;
  int value = 0;
  if (!ini.read_int("GPUSieveProcessSize", &value)) {
    std::printf("WARNING: Cannot read GPUSieveProcessSize from trifex.ini, using default value (%d)\n",
                default_value);
    value = default_value;
  } else {
    if (value % 8 != 0) {
      std::printf("WARNING: GPUSieveProcessSize must be a multiple of 8\n");
      value &= ~15;
      if (value == 0) value = 8;
      std::printf("         --> changed GPUSieveProcessSize to %d\n", value);
    }
    // A 0 passes the multiple-of-8 test and is raised to 8 only here, which keeps the divisor of
    // the remainder below from being zero.
    value = clamp_reported("GPUSieveProcessSize", value, 8, 32);
  }
  // A multiple of 8 is not enough: 24 divides a sieve of 96 Mi bits (98304 / 24 = 4096) but not
  // one of 64 Mi bits (65536 / 24 leaves 16), and then the default is used.
  if (gpu_sieve_size % (value * 1024) != 0) {
    std::printf("WARNING: GPUSieveSize must be a multiple of GPUSieveProcessSize\n");
    value = default_value;
    std::printf("         --> changed GPUSieveProcessSize to %d\n", value);
  }
  return value;
}

void read_gpu_sieve(const ini_file& ini, mystuff_t* m) {
  const int verbosity = m->verbosity;

  m->gpu_sieving = read_choice(ini, "SieveOnGPU", 1, 1,
                               "WARNING: Cannot read SieveOnGPU from trifex.ini, enabled by default\n",
                               "WARNING: Read SieveOnGPU=%d from trifex.ini, enabled by default\n");
  // With SieveOnGPU=0 the device settings below are neither checked nor listed, so a mistake in
  // them stays unreported until it is switched on.
  if (m->gpu_sieving != 1) return;
  if (verbosity == 1) std::printf("  GPU Sieving               enabled\n");

  m->gpu_sieve_primes = read_ranged(ini, "GPUSievePrimes", GPU_SIEVE_PRIMES_DEFAULT, 0, 1075000);
  list_int(verbosity, "GPUSievePrimes", m->gpu_sieve_primes);

  const int size_mi = read_ranged(ini, "GPUSieveSize", GPU_SIEVE_SIZE_DEFAULT / 1048576, 4, 2047);
  // The maximum of 2047 keeps the product within an int: 2047 * 1048576 = 2146435072, while 2048
  // would give 2^31, one past INT_MAX.
  m->gpu_sieve_size = size_mi * 1048576;
  list_int(verbosity, "GPUSieveSize", size_mi, "Mi bits");

  // Must follow the assignment above, as the divisibility check needs the final sieve size in
  // bits.
  const int process_ki = read_gpu_sieve_process_size(ini, m->gpu_sieve_size);
  m->gpu_sieve_processing_size = process_ki * 1024;
  list_int(verbosity, "GPUSieveProcessSize", process_ki, "Ki bits");
}

void read_work_control(const ini_file& ini, mystuff_t* m) {
  const int verbosity = m->verbosity;
  int value = 0;

  m->checkpoints = read_choice(ini, "Checkpoints", 1, 1,
                               "WARNING: Cannot read Checkpoints from trifex.ini, enabled by default\n",
                               "WARNING: Checkpoints must be 0 or 1, enabled by default\n");
  list_text(verbosity, "Checkpoints", m->checkpoints ? "enabled" : "disabled");

  if (!ini.read_int("CheckpointDelay", &value)) {
    std::printf("WARNING: Cannot read CheckpointDelay from trifex.ini, set to 30s by default\n");
    value = 30;
  } else if (value > 900) {
    std::printf("WARNING: Maximum value for CheckpointDelay is 900s\n");
    value = 900;
  } else if (value < 0) {
    std::printf("WARNING: Minimum value for CheckpointDelay is 0s\n");
    value = 0;
  }
  m->checkpoint_delay = value;
  list_int(verbosity, "CheckpointDelay", value, "s");

  // 0 switches the add-file checks off; any other value is a real delay.
  if (!ini.read_int("WorkFileAddDelay", &value)) {
    std::printf("WARNING: Cannot read WorkFileAddDelay from trifex.ini, set to 600s by default\n");
    value = 600;
  } else if (value > 3600) {
    std::printf("WARNING: Maximum value for WorkFileAddDelay is 3600s\n");
    value = 3600;
  } else if (value < 30 && value != 0) {
    // Reached for 1 to 29 and for negative values, so -5 becomes 30 and does not switch the checks
    // off.
    std::printf("WARNING: Minimum value for WorkFileAddDelay is 30s\n");
    value = 30;
  }
  m->addfile_delay = value;
  if (value == 0) {
    list_text(verbosity, "WorkFileAddDelay", "disabled");
  } else {
    list_int(verbosity, "WorkFileAddDelay", value, "s");
  }

  m->stages = read_choice(ini, "Stages", 1, 1, "WARNING: Cannot read Stages from trifex.ini, enabled by default\n",
                          "WARNING: Stages must be 0 or 1, enabled by default\n");
  list_text(verbosity, "Stages", m->stages ? "enabled" : "disabled");

  m->stop_after_factor =
      read_choice(ini, "StopAfterFactor", 1, 2, "WARNING: Cannot read StopAfterFactor from trifex.ini, set to 1 by default\n",
                  "WARNING: StopAfterFactor must be 0, 1 or 2, set to 1 by default\n");
  // Indexed by the setting, so the table needs an entry for each value from 0 to the last one
  // passed to read_choice, here 2. A new mode has to extend both.
  static const char* const stop_names[] = {"disabled", "bitlevel", "class"};
  list_text(verbosity, "StopAfterFactor", stop_names[m->stop_after_factor]);

  m->print_mode = read_choice(ini, "PrintMode", 0, 1, "WARNING: Cannot read PrintMode from trifex.ini, set to 0 by default\n",
                              "WARNING: PrintMode must be 0 or 1, set to 0 by default\n");
  list_text(verbosity, "PrintMode", m->print_mode ? "compact" : "full");
}

void read_identity(const ini_file& ini, int verbosity, const char* key, std::string* field) {
  // The text is cut to CONFIG_ID_CAPACITY - 1 = 49 characters without a warning. A key with
  // nothing after the "=" counts as not found.
  if (!ini.read_string(key, field, CONFIG_ID_CAPACITY)) {
    // A failed read_string leaves the field alone, so without this an identity already in the
    // structure would stay in use while the listing shows "(none)".
    field->clear();
    list_text(verbosity, key, "(none)");
  } else {
    list_text(verbosity, key, field->c_str());
  }
}

void read_progress_text(const ini_file& ini, int verbosity, const char* key, std::string* field,
                        const char* default_text) {
  field->clear();
  // An empty value counts as missing too, so "ProgressHeader=" brings back the default and does
  // not blank the header.
  if (!ini.read_string(key, field, CONFIG_PROGRESS_CAPACITY)) {
    *field = default_text;
    std::printf("WARNING, no %s specified in trifex.ini, using default\n", key);
  }
  // The quotes show blanks at either end, which the reader keeps as part of the value.
  if (verbosity >= 2) std::printf("  %-26s\"%s\"\n", key, field->c_str());
}

// The progress format default, installed through printf so that the stored
// "%%" pairs become the placeholders' "%" (and the trailing "%%%%" the
// doubled percent sign the progress line prints as one).
std::string progress_format_default() {
  char text[256];
  // With each percent sign doubled, snprintf needs no arguments and yields "%d %T  %p %e | %M
  // %l-%u |   %g  %s  %W%%". A format from the file does not pass through here, so its
  // placeholders are written with a single sign.
  std::snprintf(text, sizeof text, "%%d %%T  %%p %%e | %%M %%l-%%u |   %%g  %%s  %%W%%%%");
  return text;
}

}  // namespace

void load_settings(mystuff_t* m) {
  const int verbosity = m->verbosity;
  if (verbosity >= 1) std::printf("\nRuntime options\n");
  warn_if_foreign_link(CONFIG_FILE_NAME);
  // Only keys in kSettingKeys are kept, so a new setting must be added there or it will always
  // read as missing. For a repeated key the first usable value wins: "NumStreams=abc" followed by
  // "NumStreams=4" gives 4.
  const ini_file ini(CONFIG_FILE_NAME, kSettingKeys);

  read_sieve_primes(ini, m);
  read_streams_and_grid(ini, m);
  read_gpu_sieve(ini, m);
  read_work_control(ini, m);

  read_identity(ini, verbosity, "V5UserID", &m->v5_user_id);
  read_identity(ini, verbosity, "ComputerID", &m->computer_id);

  read_progress_text(ini, verbosity, "ProgressHeader", &m->progress_header,
                     "Date   Time     Pct    ETA | Exponent    Bits | GHz-d/day    Sieve     Wait");
  // The temporary string lives until the call returns, and by then the text has been copied into
  // the field.
  read_progress_text(ini, verbosity, "ProgressFormat", &m->progress_format, progress_format_default().c_str());

  m->allow_sleep = read_choice(ini, "AllowSleep", 0, 1, "WARNING: Cannot read AllowSleep from trifex.ini, set to 0 by default\n",
                               "WARNING: AllowSleep must be 0 or 1, set to 0 by default\n");
  list_text(verbosity, "AllowSleep", m->allow_sleep ? "yes" : "no");

  m->timestamp_in_results =
      read_choice(ini, "TimeStampInResults", 0, 1,
                  "WARNING: Cannot read TimeStampInResults from trifex.ini, set to 0 by default\n",
                  "WARNING: TimeStampInResults must be 0 or 1, set to 0 by default\n");
  list_text(verbosity, "TimeStampInResults", m->timestamp_in_results ? "yes" : "no");
}

}  // namespace trifex
