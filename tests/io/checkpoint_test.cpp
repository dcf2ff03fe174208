/*
 * Follows a checkpoint from its checksum to the file on disk: the CRC, the formatted line, the
 * strict parser, then save, load and remove in a scratch directory. Expected lines come from
 * checkpoint_line, or are assembled by hand and checksummed with checkpoint_crc, so the literal
 * values in the first two tests anchor the later ones. The expectations allow for a build with 420
 * classes and one with 4620. The file tests also count directory entries, which shows that saving
 * leaves nothing extra behind.
 */
#include "io/checkpoint.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernels/params.h"
#include "search/bit_levels.h"
#include "search/class_filter.h"
#include "support/scratch_working_directory.h"

namespace trifex {
namespace {

namespace fs = std::filesystem;

// The empty text gives 0. The third text is the body of the 420-class line in
// CheckpointLine.Format, whose ending 061509BB is this value with its leading zero kept.
TEST(CheckpointCrc, KnownValues) {
  EXPECT_EQ(checkpoint_crc(""), 0u);
  EXPECT_EQ(checkpoint_crc("abc"), 0x2C17398Cu);
  EXPECT_EQ(checkpoint_crc("M66362159 72 73 420 0.21: 17 0"), 0x061509BBu);
}

TEST(CheckpointLine, Format) {
  EXPECT_EQ(checkpoint_file_name(66362159), "M66362159.ckp");
  const std::string line = checkpoint_line(66362159, 72, 73, 17, 0);
  if (NUM_CLASSES == 420) {
    EXPECT_EQ(line, "M66362159 72 73 420 0.21: 17 0 061509BB");
  } else {
    const std::string text = "M66362159 72 73 4620 0.21: 17 0";
    // Eight hexadecimal digits and the terminating NUL.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", checkpoint_crc(text));
    EXPECT_EQ(line, text + " " + crc);
  }
}

// A line of the other build, correctly checksummed.
std::string line_with_class_count(int classes, int last_class) {
  // The checksum is computed over the changed text, so a parser that rejects this line must do so
  // for its class count and not for its CRC.
  const std::string text = "M66362159 72 73 " + std::to_string(classes) + " 0.21: " + std::to_string(last_class) + " 0";
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", checkpoint_crc(text));
  return text + " " + crc;
}

TEST(CheckpointParse, AcceptsOnlyTheExactLineOfThisStage) {
  const std::string good = checkpoint_line(66362159, 72, 73, 17, 0);
  int last = 99;
  int factors = 99;
  ASSERT_EQ(parse_checkpoint(good, 66362159, 72, 73, &last, &factors), 1);
  EXPECT_EQ(last, 17);
  EXPECT_EQ(factors, 0);
  ASSERT_EQ(parse_checkpoint(checkpoint_line(66362159, 72, 73, NUM_CLASSES - 1, 12), 66362159, 72, 73, &last,
                             &factors),
            1);
  EXPECT_EQ(last, NUM_CLASSES - 1);
  EXPECT_EQ(factors, 12);

  // Each finished class that can hold factors may have counted its share of
  // the int total of a stage.
  const int share = INT_MAX / CLASSES_WITH_FACTORS;
  // Integer division and multiplication round down to a multiple of NUM_CLASSES, so k_min + c
  // leaves the remainder c.
  const uint64_t k_min = k_at_bit_level(66362159, 72) / NUM_CLASSES * NUM_CLASSES;
  int finished_by_17 = 0;
  // Class 17 is included, because the number in a checkpoint is that of the last finished class.
  for (int c = 0; c <= 17; ++c) finished_by_17 += class_allowed(66362159, k_min, c);
  // Both bounds keep the cases below meaningful: with 0 the accepted total would be no factors at
  // all, and with 96 the rejected total share * 96 would equal the accepted one.
  ASSERT_GT(finished_by_17, 0);
  ASSERT_LT(finished_by_17, 96);
  ASSERT_EQ(parse_checkpoint(checkpoint_line(66362159, 72, 73, 17, share * finished_by_17), 66362159, 72, 73,
                             &last, &factors),
            1);
  EXPECT_EQ(factors, share * finished_by_17);
  // With the last class finished the whole stage total is allowed. The product cannot overflow,
  // because share was rounded down.
  ASSERT_EQ(parse_checkpoint(checkpoint_line(66362159, 72, 73, NUM_CLASSES - 1, share * CLASSES_WITH_FACTORS),
                             66362159, 72, 73, &last, &factors),
            1);

  std::string wrong_crc = good;
  // Picks a digit that differs from the present one, so the checksum is certain to change.
  wrong_crc.back() = wrong_crc.back() == '0' ? '1' : '0';
  const int other_classes = NUM_CLASSES == 420 ? 4620 : 420;
  // Each row differs from an acceptable line in one respect or is malformed as a whole. The
  // lower-case row can cut at good.size() - 8 because classes 10 and 17 both have two digits, so
  // the two lines are equally long.
  const std::vector<std::pair<const char*, std::string>> rejected = {
      {"empty", ""},
      {"line end", good + "\n"},
      {"trailing blank", good + " "},
      {"cut", good.substr(0, good.size() - 1)},
      {"one CRC digit changed", wrong_crc},
      {"lower-case CRC", checkpoint_line(66362159, 72, 73, 10, 0).substr(0, good.size() - 8) + "0f8e3c8c"},
      {"other version", "M66362159 72 73 420 0.20: 17 0 00000000"},
      {"other class count", line_with_class_count(other_classes, 17)},
      {"class count of this build", checkpoint_line(66362159, 72, 73, NUM_CLASSES, 0)},
      {"negative class", checkpoint_line(66362159, 72, 73, -1, 0)},
      {"negative factors", checkpoint_line(66362159, 72, 73, 5, -1)},
      // A stage adds the factors of its classes up in an int.
      {"largest int of factors", checkpoint_line(66362159, 72, 73, 17, INT_MAX)},
      {"all the int the stage has, at its first classes", checkpoint_line(66362159, 72, 73, 17, share * 96)},
      {"more than the share of each finished class",
       checkpoint_line(66362159, 72, 73, 17, share * finished_by_17 + 1)},
      {"other exponent", checkpoint_line(66362161, 72, 73, 17, 0)},
      {"other lower level", checkpoint_line(66362159, 71, 73, 17, 0)},
      {"other upper level", checkpoint_line(66362159, 72, 74, 17, 0)},
      {"leading zero", "M66362159 72 73 " + std::to_string(NUM_CLASSES) + " 0.21: 017 0 061509BB"},
      {"huge class", "M66362159 72 73 " + std::to_string(NUM_CLASSES) + " 0.21: 99999999999999999999 0 0"},
      {"two blanks", "M66362159 72 73 " + std::to_string(NUM_CLASSES) + " 0.21: 17  0 061509BB"},
      {"NUL inside", std::string(good).insert(5, 1, '\0')},
  };
  // On entry last and factors still hold the values accepted above, so the first row shows that a
  // rejection overwrites them with -1 and 0.
  for (const auto& [what, content] : rejected) {
    EXPECT_EQ(parse_checkpoint(content, 66362159, 72, 73, &last, &factors), 0) << what;
    EXPECT_EQ(last, -1) << what;
    EXPECT_EQ(factors, 0) << what;
  }
}

// Each test works in a fresh temporary directory.
class CheckpointFile : public test::scratch_working_directory {
 protected:
};

TEST_F(CheckpointFile, SaveLoadRemove) {
  int last = 0;
  int factors = 0;
  EXPECT_EQ(load_checkpoint(66362159, 72, 73, &last, &factors), 0);
  EXPECT_EQ(last, -1);

  ASSERT_TRUE(save_checkpoint(66362159, 72, 73, 17, 0));
  EXPECT_EQ(read("M66362159.ckp"), checkpoint_line(66362159, 72, 73, 17, 0));
  ASSERT_TRUE(save_checkpoint(66362159, 72, 73, 21, 2));  // replaces the earlier one
  EXPECT_EQ(load_checkpoint(66362159, 72, 73, &last, &factors), 1);
  EXPECT_EQ(last, 21);
  EXPECT_EQ(factors, 2);
  // The file name carries just the exponent, so this call opens the same file and must refuse it
  // by the bit levels inside.
  EXPECT_EQ(load_checkpoint(66362159, 71, 73, &last, &factors), 0);

  // The other build's checkpoint of the same stage is no checkpoint here.
  std::ofstream("M66362159.ckp", std::ios::binary) << line_with_class_count(NUM_CLASSES == 420 ? 4620 : 420, 5);
  EXPECT_EQ(load_checkpoint(66362159, 72, 73, &last, &factors), 0);
  // Nor is a long file that starts with a good line.
  std::ofstream("M66362159.ckp", std::ios::binary) << checkpoint_line(66362159, 72, 73, 17, 0) << std::string(200, 'x');
  EXPECT_EQ(load_checkpoint(66362159, 72, 73, &last, &factors), 0);

  remove_checkpoint(66362159);
  EXPECT_FALSE(fs::exists("M66362159.ckp"));
  testing::internal::CaptureStdout();
  remove_checkpoint(66362159);  // missing: no warning
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // An empty directory also shows that the two saves left no temporary file.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator("."), fs::directory_iterator()).size(), 0u);
}

TEST_F(CheckpointFile, FailuresWarnAndLeaveNoTemporaryFile) {
  // A directory in the checkpoint's place can be neither read, replaced nor deleted.
  fs::create_directory("M100003.ckp");
  // The content matters: an empty directory could be deleted by a plain remove, and the second
  // warning would not appear.
  std::ofstream("M100003.ckp/keep") << "x";
  int last = 0;
  int factors = 0;
  EXPECT_EQ(load_checkpoint(100003, 60, 61, &last, &factors), 0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(save_checkpoint(100003, 60, 61, 3, 0));
  remove_checkpoint(100003);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING, could not write checkpoint file \"M100003.ckp\" (Is a directory)\n"
            "WARNING: can't delete the checkpoint file \"M100003.ckp\"\n");
  // No temporary file of any name is left.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists("M100003.ckp/keep"));
}

}  // namespace
}  // namespace trifex
