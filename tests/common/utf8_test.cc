#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace velquin {
namespace {

TEST(DesktopText, KeepsShortTextsAndReplacesNul) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"", 10, ""},
      {"hello", 5, "hello"},
      {std::string("T\0hidden", 8), 64, "T\xEF\xBF\xBDhidden"},
      {std::string("\0", 1), 3, "\xEF\xBF\xBD"},
      // Exactly at the bound: no ellipsis.
      {"abcdef", 6, "abcdef"},
      // One byte over: cut, with the ellipsis inside the bound.
      {"abcdefg", 6, "abc\xE2\x80\xA6"},
      // Never inside a character: three-byte syllables.
      {"가나다라", 8, "가\xE2\x80\xA6"},
      {"가나다라", 9, "가나\xE2\x80\xA6"},
      {"가나다라", 12, "가나다라"},
      // A NUL that grows the text past the bound is cut like any character.
      {std::string("ab\0", 3), 4, "a\xE2\x80\xA6"},
      // Too small for an ellipsis: empty.
      {"abcdef", 2, ""},
  };
  for (const Case& c : cases) {
    const std::string got = desktop_text(c.in, c.max);
    EXPECT_EQ(got, c.want) << "max " << c.max;
    EXPECT_LE(got.size(), c.max);
    EXPECT_TRUE(valid_utf8(got));
  }
}

TEST(DesktopText, HugeTextIsBounded) {
  const std::string big(50'000'000, 'H');
  const std::string got = desktop_text(big, 4096);
  EXPECT_EQ(got.size(), 4096u);
  EXPECT_EQ(got.substr(got.size() - 3), "\xE2\x80\xA6");
}

}  // namespace
}  // namespace velquin
