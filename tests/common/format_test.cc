/*
 * Checks that format_msg fills each {} hole left to right with its arguments, and that hex_lower
 * writes each byte as two lowercase digits.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include "pelk/hex.h"

namespace velquin {
namespace {

TEST(Fill, ReplacesPlaceholdersInOrder) {
  EXPECT_EQ(format_msg("파일이 없습니다: {}", "doc:a"), "파일이 없습니다: doc:a");
  EXPECT_EQ(format_msg("파일 일을 하지 못했습니다({}): {}", "doc:a", "No such file"),
            "파일 일을 하지 못했습니다(doc:a): No such file");
  EXPECT_EQ(format_msg("no holes", "x"), "no holes");
  // Surplus arguments are dropped, and a hole with no argument stays as a literal {}.
  EXPECT_EQ(format_msg("{} and {}", "a"), "a and {}");
}

TEST(HexLower, HighNibbleFirst) {
  EXPECT_EQ(pelk::hex_lower({}), "");
  const std::uint8_t b[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(pelk::hex_lower(b), "000fa5ff");
}

}  // namespace
}  // namespace velquin
