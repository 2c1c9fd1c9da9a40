#include "common/base64.h"

#include <gtest/gtest.h>

namespace velquin {
namespace {

pelk::Bytes B(std::string_view s) {
  return pelk::Bytes(s.begin(), s.end());
}

TEST(Base64, Rfc4648Examples) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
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

// Every byte outside the alphabet, at every place of a full quad and of a
// padded last quad, is refused.
TEST(Base64, EveryStrayByteAnywhereRefused) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (alphabet.find(c) != std::string::npos) continue;
    for (const std::string good : {"Zm9vYmFy", "Zm9vYg==", "Zm9vYmE="}) {
      const std::size_t data = good.find('=') == std::string::npos ? 8 : good.find('=');
      for (std::size_t at = 0; at < data; ++at) {
        std::string bad = good;
        bad[at] = c;
        EXPECT_FALSE(base64_decode(bad)) << b << " at " << at << " of " << good;
      }
    }
  }
}

TEST(Base64, EveryLengthRoundTrips) {
  pelk::Bytes data;
  for (std::size_t n = 0; n < 200; ++n) {
    auto back = base64_decode(base64_encode(data));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, data);
    data.push_back(static_cast<std::uint8_t>(n * 97 + 13));
  }
}

}  // namespace
}  // namespace velquin
