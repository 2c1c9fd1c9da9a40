/*
 * Checks how header reads one request header from an invocation and how parse_offset reads an
 * offset, each against a table of inputs with the value or error text expected. Header values are
 * percent-decoded and must come out as valid text, and a missing header is reported by its name;
 * parse_offset accepts only plain unsigned decimal that fits in 64 bits.
 */
#include <gtest/gtest.h>

#include "bigfile/bigfile.h"

namespace velquin::bigfile {
namespace {

// header looks only at the headers here, so the command name and the empty byte payload stay fixed
// for every case.
ipc::Invocation with_headers(ipc::Headers h) {
  ipc::Invocation inv;
  inv.cmd = "fs_append_raw";
  inv.payload = pelk::Bytes{};
  inv.headers = std::move(h);
  return inv;
}

// Escapes decode in either hex case and '+' stays a plus. A decoded result must be well-formed
// UTF-8, so a cut-short sequence, an encoded surrogate or an overlong form fails like a bad
// escape. Raw non-ASCII bytes, and control bytes other than tab, fail with a second, different
// error.
TEST(Header, DecodingTable) {
  struct Case {
    std::string value;
    const char* want;  // decoded text, or "!" + error text
  } cases[] = {
      {"doc%3Aclip%2Fpart.bin", "doc:clip/part.bin"},
      {"doc:plain.bin", "doc:plain.bin"},
      {"%EA%B0%80", "가"},
      {"%ea%b0%80", "가"},
      {"a+b", "a+b"},
      {"%2B", "+"},
      {"", ""},
      {"a\tb", "a\tb"},
      {"%C3", "!머리 x-path 의 꼴이 틀립니다"},
      {"doc:a%4", "!머리 x-path 의 꼴이 틀립니다"},
      {"%", "!머리 x-path 의 꼴이 틀립니다"},
      {"%G1", "!머리 x-path 의 꼴이 틀립니다"},
      {"%+4", "!머리 x-path 의 꼴이 틀립니다"},
      {"%ED%A0%80", "!머리 x-path 의 꼴이 틀립니다"},  // an encoded surrogate
      {"%C0%AF", "!머리 x-path 의 꼴이 틀립니다"},     // overlong '/'
      {"doc:\xEA\xB0\x80", "!머리 x-path 가 글자가 아닙니다"},
      {"doc:\x80", "!머리 x-path 가 글자가 아닙니다"},
      {"doc:\x01", "!머리 x-path 가 글자가 아닙니다"},
      {"doc:\x7f", "!머리 x-path 가 글자가 아닙니다"},
      {"doc:\n", "!머리 x-path 가 글자가 아닙니다"},
      {std::string("doc:\0", 5), "!머리 x-path 가 글자가 아닙니다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto inv = with_headers({{"x-path", c.value}});
    auto got = header(inv, "x-path");
    // A leading '!' marks an expected error, and c.want + 1 drops that marker before the texts are
    // compared.
    if (c.want[0] == '!') {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error(), c.want + 1);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Lookup matches names in any case, and the error for an absent header names the key that was
// asked for.
TEST(Header, LookupIgnoresCaseAndReportsAbsence) {
  auto inv = with_headers({{"X-Path", "doc:a"}, {"x-other", "1"}});
  EXPECT_EQ(*header(inv, "x-path"), "doc:a");
  EXPECT_EQ(header(inv, "x-offset").error(), "머리 x-offset 가 없습니다");
}

// An optional single '+' and leading zeros are allowed up to UINT64_MAX. Overflow, '-', spaces,
// empty text, exponents and hex all get one shared error text.
TEST(Header, OffsetTable) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t want;
  } cases[] = {
      {"0", true, 0},
      {"5", true, 5},
      {"+5", true, 5},
      {"0005", true, 5},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"-5", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"++5", false, 0},
      {"5e3", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    auto got = parse_offset(c.text);
    if (c.ok) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), "x-offset 이 수가 아닙니다");
    }
  }
}

}  // namespace
}  // namespace velquin::bigfile
