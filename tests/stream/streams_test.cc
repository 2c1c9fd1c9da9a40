/*
 * Tests for Streams, which turns an opened sealed video into a token and answers Range requests
 * for it by decrypting a window through the callback passed to respond. The fixture writes fake
 * sealed files into a temporary folder and opens them. A PatternDecrypt stands in for decryption
 * and records each call's sealed total, offset and length. The tests check status codes, header
 * order, body bytes and those recorded calls, and cover token lifetime through close and clear.
 * The last test runs the real encrypt_file and decrypt_file_range end to end.
 */
#include "stream/streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "download/temp_dir.h"
#include "pelk/random.h"
#include "pelk/stream/format.h"
#include "pelk/stream/sealed_file.h"
#include "stream/fakes.h"

namespace velquin::stream {
namespace {

namespace fs = std::filesystem;
using pelk::crypto::SecretBytes;

using test::fake_sealed;
using PatternDecrypt = test::PatternDecrypt;

std::string header(const Response& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "<none>";
}

// 10 * 1048576. In the table below, answers for this length come in windows of at most 4194304
// bytes.
constexpr std::uint64_t kTenMiB = 10485760;

class StreamsTest : public ::testing::Test {
 protected:
  // The fake file is as long as plain_len plaintext bytes would seal to with exponent 16. A total
  // of 0 skips the size check in open, as OpenChecks shows. On failure it returns "", which later
  // answers with 404.
  std::string open_plain(std::uint64_t plain_len) {
    auto p = fake_sealed(dir_.path(), pelk::stream::sealed_len_of(plain_len, 16));
    auto token = streams_.open("h", p, 0);
    EXPECT_TRUE(token) << (token ? "" : token.error());
    return token ? *token : "";
  }
  // Uses decrypt_.fn(), so every decrypt that respond makes is added to decrypt_.calls.
  Response ask(const std::string& token, std::optional<std::string> range) {
    return streams_.respond(decrypt_.fn(), token, range);
  }

  test::TempDir dir_;
  Streams streams_;
  PatternDecrypt decrypt_;
};

struct RangeCase {
  std::uint64_t plain_len;
  std::optional<std::string> range;
  int status;
  const char* content_range;  // 206: "bytes s-e/L"; 416: "bytes */L"
};

TEST_F(StreamsTest, RangeTable) {
  // The literal is split because "\x800" would be read as one greedy hex escape, not as the byte
  // 0x80 followed by '0'.
  const std::string hi =
      "bytes=\x80"
      "0-";
  // Worked rules: no header acts as "bytes=0-". A suffix "-100" of 300 gives 200-299, and "-500"
  // is clamped to the whole 0-299. An end past the length is clamped. Only the first of several
  // ranges is served. Outer spaces and tabs are allowed, but the unit is case-sensitive and no
  // space may sit beside '='s left or inside a number pair. One '+' per number is accepted. A
  // start of 2^64 overflows and gives 416, while an end of 2^64-1 is clamped.
  const RangeCase cases[] = {
      {kTenMiB, "bytes=0-", 206, "bytes 0-4194303/10485760"},
      {kTenMiB, std::nullopt, 206, "bytes 0-4194303/10485760"},
      {kTenMiB, "bytes=10485759-", 206, "bytes 10485759-10485759/10485760"},
      {kTenMiB, "bytes=10485760-", 416, "bytes */10485760"},
      {kTenMiB, "bytes=4194304-", 206, "bytes 4194304-8388607/10485760"},
      {kTenMiB, "bytes=8388608-", 206, "bytes 8388608-10485759/10485760"},
      {300, "bytes=-500", 206, "bytes 0-299/300"},
      {300, "bytes=-100", 206, "bytes 200-299/300"},
      {300, "bytes=-0", 416, "bytes */300"},
      {300, "bytes=-", 416, "bytes */300"},
      {300, "bytes=5-3", 416, "bytes */300"},
      {300, "bytes=5-999999999", 206, "bytes 5-299/300"},
      {300, "bytes=5-5", 206, "bytes 5-5/300"},
      {300, "bytes=0-9,20-29", 206, "bytes 0-9/300"},
      {300, "  bytes=0-9  ", 206, "bytes 0-9/300"},
      {300, "bytes= 0-9 ,5-6", 206, "bytes 0-9/300"},
      {300, "\tbytes=\t0-9\t", 206, "bytes 0-9/300"},
      {300, "Bytes=0-9", 416, "bytes */300"},
      {300, "bytes =0-9", 416, "bytes */300"},
      {300, "bytes=+5-+9", 206, "bytes 5-9/300"},
      {300, "bytes=++5-9", 416, "bytes */300"},
      {300, "bytes=+-9", 416, "bytes */300"},
      {300, "bytes=5 -9", 416, "bytes */300"},
      {300, "bytes=5- 9", 416, "bytes */300"},
      {300, "bytes=5", 416, "bytes */300"},
      {300, "bytes=", 416, "bytes */300"},
      {300, "bytes=-5-", 416, "bytes */300"},
      {300, "bytes=a-9", 416, "bytes */300"},
      {300, "bytes=18446744073709551616-", 416, "bytes */300"},
      {300, "bytes=0-18446744073709551615", 206, "bytes 0-299/300"},
      {300, "bytes=0x10-", 416, "bytes */300"},
      {300, "", 416, "bytes */300"},
      {300, "items=0-9", 416, "bytes */300"},
      {300, hi, 416, "bytes */300"},
  };
  // Each case gets its own token and closes it, so entries from earlier cases cannot affect later
  // ones.
  for (const auto& c : cases) {
    std::string token = open_plain(c.plain_len);
    Response r = ask(token, c.range);
    std::string what = c.range ? *c.range : "<no range>";
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(header(r, "content-range"), c.content_range) << what;
    streams_.close(token);
  }
}

// The headers are compared as a vector, so their order is part of the expectation.
TEST_F(StreamsTest, SuccessHeadersInOrderAndBody) {
  std::string token = open_plain(300);
  Response r = ask(token, "bytes=10-19");
  ASSERT_EQ(r.status, 206);
  std::vector<std::pair<std::string, std::string>> want = {{"content-type", "video/mp4"},
                                                           {"accept-ranges", "bytes"},
                                                           {"content-range", "bytes 10-19/300"},
                                                           {"content-length", "10"},
                                                           {"cache-control", "no-store"}};
  EXPECT_EQ(r.headers, want);
  ASSERT_EQ(r.body.size(), 10u);
  // The fake's byte for plaintext offset k is k % 251, so byte i must be (10+i) % 251. This shows
  // the window starts at the requested offset.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(r.body[i], (10 + i) % 251);
  // Exactly one decrypt, given the sealed total from open and the plaintext offset and length of
  // the window.
  ASSERT_EQ(decrypt_.calls.size(), 1u);
  EXPECT_EQ(decrypt_.calls[0].sealed_total, pelk::stream::sealed_len_of(300, 16));
  EXPECT_EQ(decrypt_.calls[0].offset, 10u);
  EXPECT_EQ(decrypt_.calls[0].length, 10u);
}

TEST_F(StreamsTest, UnknownTokenIs404WithoutContentRange) {
  // An empty token, a well-formed 32-hex token that was never issued, and a short one all give
  // 404. Only cache-control is set and decrypt is never reached.
  for (const char* token : {"", "0123456789abcdef0123456789abcdef", "nope"}) {
    Response r = ask(token, "bytes=0-");
    EXPECT_EQ(r.status, 404);
    std::vector<std::pair<std::string, std::string>> want = {{"cache-control", "no-store"}};
    EXPECT_EQ(r.headers, want);
    EXPECT_TRUE(r.body.empty());
  }
  EXPECT_TRUE(decrypt_.calls.empty());
}

TEST_F(StreamsTest, DecryptionFailureAndShortAnswerAre500) {
  std::string token = open_plain(300);
  decrypt_.fail = true;
  Response r = ask(token, "bytes=0-");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(header(r, "cache-control"), "no-store");
  EXPECT_EQ(header(r, "content-range"), "<none>");
  decrypt_.fail = false;
  // A decrypt that answers fewer bytes than the window asked for is also treated as a failure.
  decrypt_.short_by = 1;
  r = ask(token, "bytes=0-");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(StreamsTest, EmptyVideoAnswers416ForEveryRequest) {
  // 48 bytes opens as an empty video, while the 32-byte bare header in OpenChecks is rejected.
  auto p = fake_sealed(dir_.path(), 48);
  auto token = streams_.open("h", p, 0);
  ASSERT_TRUE(token);
  EXPECT_EQ(streams_.entry(*token)->plain_len, 0u);
  for (std::optional<std::string> range :
       {std::optional<std::string>(), std::optional<std::string>("bytes=0-")}) {
    Response r = ask(*token, range);
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(header(r, "content-range"), "bytes */0");
  }
  EXPECT_TRUE(decrypt_.calls.empty());
}

// Exponents 10 to 24 are accepted and 9 and 25 are not. A nonzero total must equal the file size,
// and it is checked before any reading: a 5-byte file with total 6 reports the size mismatch, not
// the read error.
TEST_F(StreamsTest, OpenChecks) {
  // The error expected for any file whose layout is not a sealed video.
  const std::string code20 = "ERR_PELK_CORE_20: 봉한 영상의 꼴이 아닙니다";
  struct {
    const char* what;
    std::uint64_t size;
    std::uint8_t exponent;
    std::uint64_t total;
    std::string want;  // "" = success
  } cases[] = {
      {"bare header", 32, 16, 0, code20},
      {"exponent 9", 1000, 9, 0, code20},
      {"exponent 25", 1000, 25, 0, code20},
      {"exponent 10", 1000, 10, 0, ""},
      {"exponent 24", 1000, 24, 0, ""},
      {"impossible tail", 32 + 65552 + 10, 16, 0, code20},
      {"five bytes", 5, 16, 0, "봉한 영상을 열지 못했습니다: failed to fill whole buffer"},
      {"total matches", 1000, 16, 1000, ""},
      {"total differs", 1000, 16, 999, "봉한 영상을 아직 다 받지 않았습니다"},
      {"total checked before reading", 5, 16, 6, "봉한 영상을 아직 다 받지 않았습니다"},
  };
  for (const auto& c : cases) {
    auto p = fake_sealed(dir_.path(), c.size, c.exponent);
    auto token = streams_.open("h", p, c.total);
    if (c.want.empty()) {
      ASSERT_TRUE(token) << c.what << ": " << token.error();
      // Tokens are 32 lowercase hex characters.
      EXPECT_EQ(token->size(), 32u);
      EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    } else {
      ASSERT_FALSE(token) << c.what;
      EXPECT_EQ(token.error(), c.want) << c.what;
    }
  }
}

TEST_F(StreamsTest, MissingFile) {
  auto token = streams_.open("h", dir_.path() / "absent", 0);
  ASSERT_FALSE(token);
  // The error carries the operating system's message.
  EXPECT_EQ(token.error(), "봉한 영상이 없습니다: No such file or directory");
}

// Closing twice and closing an unknown token are both harmless. Clear drops every open token.
TEST_F(StreamsTest, CloseAndClear) {
  std::string a = open_plain(300);
  std::string b = open_plain(300);
  EXPECT_NE(a, b);
  streams_.close(a);
  streams_.close(a);
  streams_.close("never-opened");
  EXPECT_EQ(ask(a, std::nullopt).status, 404);
  EXPECT_EQ(ask(b, std::nullopt).status, 206);
  streams_.clear();
  EXPECT_EQ(ask(b, std::nullopt).status, 404);
}

TEST_F(StreamsTest, EntryKeepsTheSizeFromOpen) {
  std::string token = open_plain(300);
  // Truncates the fixture's single sealed file after open.
  fs::resize_file(dir_.path() / "v.sealed", 10);
  Response r = ask(token, std::nullopt);
  // Still answers, and decrypt still gets the sealed length recorded at open: respond does not
  // look at the file's size again.
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(decrypt_.calls.back().sealed_total, pelk::stream::sealed_len_of(300, 16));
}

TEST(StreamUrl, Format) {
  EXPECT_EQ(stream_url("0123456789abcdef0123456789abcdef"),
            "pelk-stream://0123456789abcdef0123456789abcdef/v.mp4");
}

// With the real sealed-file format: every window decrypts to the plaintext.
TEST(StreamsSealed, WindowsMatchThePlaintext) {
  test::TempDir dir;
  // A little over 5 MiB, so the second 4 MiB window is a short, final one.
  pelk::Bytes plain(5 * 1024 * 1024 + 123);
  // Mixing in i>>12 breaks the 256-byte period of i*7, so a window read from a shifted offset
  // would not match.
  for (std::size_t i = 0; i < plain.size(); ++i)
    plain[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
  {
    // The temporary stream is flushed and closed at the end of this statement, before encrypt_file
    // reads the file.
    std::ofstream(dir.path() / "plain.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(plain.data()),
               static_cast<std::streamsize>(plain.size()));
  }
  pelk::crypto::Key32 key;
  pelk::os_random_bytes(key.span());
  pelk::OsRandom random;
  auto sealed =
      pelk::stream::encrypt_file(key, random, dir.path() / "plain.bin", dir.path() / "v.sealed");
  ASSERT_TRUE(sealed);
  // Maps the numeric error of decrypt_file_range to the same "ERR_PELK_CORE_<n>" form the fakes
  // use.
  DecryptRange decrypt = [&](const std::string&, int sealed, std::uint64_t total,
                             std::uint64_t offset, std::uint64_t length) -> Result<SecretBytes> {
    auto r = pelk::stream::decrypt_file_range(key, sealed, total, offset, length);
    if (!r) return error("ERR_PELK_CORE_" + std::to_string(r.error()));
    return std::move(*r);
  };
  Streams streams;
  auto token = streams.open("h", dir.path() / "v.sealed", *sealed);
  ASSERT_TRUE(token);
  // The start, the second window, a span across offset 65536, and a 7-byte suffix.
  for (const char* range : {"bytes=0-", "bytes=4194304-", "bytes=65530-65545", "bytes=-7"}) {
    Response r = streams.respond(decrypt, *token, std::string(range));
    ASSERT_EQ(r.status, 206) << range;
    auto cr = header(r, "content-range");
    // substr(6) skips "bytes ", and stoull stops at '-', which leaves the window's start.
    std::uint64_t start = std::stoull(cr.substr(6));
    ASSERT_LE(start + r.body.size(), plain.size());
    EXPECT_TRUE(std::equal(r.body.begin(), r.body.end(),
                           plain.begin() + static_cast<std::ptrdiff_t>(start)))
        << range;
  }
}

}  // namespace
}  // namespace velquin::stream
