// The configuration file trifex.ini: every tunable setting of a run, each
// with a default, checked against its bounds and listed at start-up.
#pragma once

#include "driver/mystuff.h"
#include "io/ini_reader.h"

namespace trifex {

// Name of the configuration file, looked up in the current directory.
constexpr const char* CONFIG_FILE_NAME = "trifex.ini";

// Text capacities of the file's values (the longest value kept is one less).
constexpr int CONFIG_ID_CAPACITY = 50;
constexpr int CONFIG_PROGRESS_CAPACITY = 250;

// Reads trifex.ini from the current directory into the configuration fields
// of *mystuff. Missing or out-of-range values are replaced and reported with
// a warning (at every verbosity); from verbosity 1 on the final values are
// listed under "Runtime options". A missing file only means defaults.
// The device-sieve sizes are read only when SieveOnGPU ends up 1; otherwise
// they keep the values already in *mystuff.
void load_settings(mystuff_t* mystuff);

}  // namespace trifex
