// Checkpoint files: one per exponent, naming the stage and class count, the
// last finished class and the factors found so far, protected by a CRC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trifex {

// MSB-first CRC-32 with the polynomial 0x04C11DB7, initial value 0, no
// reflection, no final XOR.
uint32_t checkpoint_crc(std::string_view text);

// "M<exponent>.ckp".
std::string checkpoint_file_name(uint32_t exponent);

// The whole checkpoint line (no line end) for this build's class count.
std::string checkpoint_line(uint32_t exponent, int bit_min, int bit_max, int last_class, int factors);

// Writes the checkpoint through a temporary file renamed into place, so that
// an interruption never leaves a truncated or empty checkpoint. A failure
// prints a warning; the run goes on. Returns whether the file was written.
bool save_checkpoint(uint32_t exponent, int bit_min, int bit_max, int last_class, int factors);

// Returns 1 and fills both outputs when the file holds exactly the line this
// build would write for this stage (exponent, both bit levels, class count,
// version, a last class in range, a factor count the finished classes can
// reach and the right CRC); otherwise 0 with *last_class = -1 and *factors = 0.
// A factor count is reachable when it is not negative and at most
// INT_MAX / CLASSES_WITH_FACTORS for each finished class that can hold
// factors: the share of the stage's int total that each class may count.
int load_checkpoint(uint32_t exponent, int bit_min, int bit_max, int* last_class, int* factors);

// The same check on a file's content.
int parse_checkpoint(std::string_view content, uint32_t exponent, int bit_min, int bit_max, int* last_class,
                     int* factors);

// Deletes the checkpoint; warns when that fails for another reason than a
// missing file.
void remove_checkpoint(uint32_t exponent);

}  // namespace trifex
