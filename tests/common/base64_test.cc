#include "common/base64.h"

#include <gtest/gtest.h>

namespace velquin {
namespace {

pelk::Bytes B(std::string_view s) { return pelk::Bytes(s.begin(), s.end()); }

TEST(Base64, Rfc4648Examples) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, text] : cases) {
    EXPECT_EQ(base64_encode(B(plain)), text);
    auto back = base64_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, B(plain));
  }
}

TEST(Base64, StrictDecodingRefuses) {
  const char* bad[] = {
      "Zg",        // missing padding
      "Zg=",       // short padding
      "Zh==",      // non-zero bits after the data
      "Zm9=",      // non-zero bits after the data
      "Zm 9v",     // white space
      "Zm9v\n",    // trailing newline
      "Zg==Zg==",  // padding in the middle
      "====",      // padding only
      "Z===",      // too much padding
      "Zm9v-_==",  // URL-safe alphabet
  };
  for (const char* t : bad) EXPECT_FALSE(base64_decode(t)) << t;
  EXPECT_FALSE(base64_decode(std::string_view("Zg==\0", 5)));
}

TEST(Base64, AllByteValuesRoundTrip) {
  pelk::Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    pelk::Bytes part(all.begin(), all.begin() + n);
    auto back = base64_decode_secret(base64_encode(part));
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::equal(back->begin(), back->end(), part.begin(), part.end()));
  }
}

}  // namespace
}  // namespace velquin
