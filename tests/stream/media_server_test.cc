/*
 * Runs the loopback media server against a fake sealed file and a PatternDecrypt, so each body
 * byte can be checked against pattern_byte at its offset. The fixture sizes the file with
 * sealed_len_of for kPlain, opens it in Streams to get a token, and starts the server with a
 * handler that passes each token and optional Range to whole_range_answer. Tests cover headers,
 * ranges, unknown paths and methods, decrypt failures, a closed token and concurrent readers, plus
 * the content-security-policy helpers.
 */
#include "platform/media_server.h"

#include <gtest/gtest.h>

#include <string>

#include "download/temp_dir.h"
#include "pelk/stream/format.h"
#include "platform/runtime.h"
#include "stream/fakes.h"
#include "stream/http_client.h"
#include "stream/serve.h"
#include "stream/streams.h"

namespace velquin::stream {
namespace {

using test::http_request;
using test::pattern_byte;

// 9 MiB and a bit: three windows, the last one short.
constexpr std::uint64_t kPlain = 9 * 1024 * 1024 + 5;

// True when every byte of body equals the pattern starting at plaintext offset from; an empty body
// counts as true.
bool is_pattern(const std::string& body, std::uint64_t from) {
  for (std::size_t i = 0; i < body.size(); ++i)
    if (static_cast<std::uint8_t>(body[i]) != pattern_byte(from + i)) return false;
  return true;
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // fake_sealed's default header and sealed_len_of both use exponent 16, so the file's size
    // matches kPlain's sealed length.
    auto p = test::fake_sealed(dir_.path(), pelk::stream::sealed_len_of(kPlain, 16));
    auto t = streams_.open("h", p, 0);
    ASSERT_TRUE(t);
    token_ = *t;
    auto s = platform::MediaServer::start(
        runtime_, [this](std::string_view token, const std::optional<std::string>& range) {
          return whole_range_answer(streams_, decrypt_.fn(), token, range);
        });
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(*s);
  }
  test::HttpReply get(const std::string& path, std::vector<std::string> headers = {}) {
    return http_request(server_->port(), "GET", path, headers);
  }

  test::TempDir dir_;
  platform::Runtime runtime_{2, 16};
  Streams streams_;
  test::PatternDecrypt decrypt_;
  std::string token_;
  std::unique_ptr<platform::MediaServer> server_;
};

TEST_F(MediaServerTest, OriginIsLoopback) {
  EXPECT_EQ(server_->origin(), "http://127.0.0.1:" + std::to_string(server_->port()));
  EXPECT_NE(server_->port(), 0);
}

// Without Range the answer is 200 with no content-range. kPlain = 9437189 is read in three decrypt
// calls, 4194304 + 4194304 + 1048581, none over 4 MiB.
TEST_F(MediaServerTest, WholeVideoWithoutRangeInWindows) {
  auto r = get("/" + token_ + "/v.mp4");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-length"), std::to_string(kPlain));
  EXPECT_EQ(r.header("content-type"), "video/mp4");
  EXPECT_EQ(r.header("accept-ranges"), "bytes");
  EXPECT_EQ(r.header("cache-control"), "no-store");
  EXPECT_EQ(r.header("content-range"), "<none>");
  ASSERT_EQ(r.body.size(), kPlain);
  EXPECT_TRUE(is_pattern(r.body, 0));
  EXPECT_EQ(decrypt_.calls.size(), 3u);
  EXPECT_LE(decrypt_.max_length(), 4u * 1024 * 1024);
}

TEST_F(MediaServerTest, RangeTable) {
  struct {
    std::string range;
    int status;
    std::string content_range;
    std::uint64_t from, length;
  } cases[] = {
      {"bytes=0-", 206, "bytes 0-9437188/9437189", 0, kPlain},
      {"bytes=100-", 206, "bytes 100-9437188/9437189", 100, kPlain - 100},
      {"bytes=4194300-4194310", 206, "bytes 4194300-4194310/9437189", 4194300, 11},
      {"bytes=-10", 206, "bytes 9437179-9437188/9437189", 9437179, 10},
      {"bytes=9437189-", 416, "bytes */9437189", 0, 0},
      {"bytes=5-3", 416, "bytes */9437189", 0, 0},
  };
  for (const auto& c : cases) {
    auto r = get("/" + token_ + "/v.mp4", {"Range: " + c.range});
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("content-range"), c.content_range) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(r.header("content-length"), std::to_string(c.length)) << c.range;
      ASSERT_EQ(r.body.size(), c.length) << c.range;
      EXPECT_TRUE(is_pattern(r.body, c.from)) << c.range;
    } else {
      EXPECT_TRUE(r.body.empty());
    }
  }
  EXPECT_LE(decrypt_.max_length(), 4u * 1024 * 1024);
}

// Every request carries Range: bytes=0-0, so only a GET with a known token followed by a file name
// reaches 206; any file name is accepted.
TEST_F(MediaServerTest, OnlyRegisteredTokensAndGet) {
  struct {
    std::string method, path;
    int status;
  } cases[] = {
      {"GET", "/0123456789abcdef0123456789abcdef/v.mp4", 404},
      {"GET", "/", 404},
      {"GET", "/" + token_, 404},
      {"GET", "//v.mp4", 404},
      {"GET", "/index.html", 404},
      {"POST", "/" + token_ + "/v.mp4", 405},
      {"GET", "/" + token_ + "/any-name.mp4", 206},
  };
  for (const auto& c : cases) {
    auto r = http_request(server_->port(), c.method, c.path, {"Range: bytes=0-0"});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    if (c.status != 206) {
      EXPECT_EQ(r.header("cache-control"), "no-store") << c.path;
    }
  }
}

// With every decrypt call failing, nothing has been sent yet, so the reply is a 500 with an empty
// body.
TEST_F(MediaServerTest, FailureBeforeTheFirstByteKeepsTheStatus) {
  decrypt_.fail = true;
  auto r = get("/" + token_ + "/v.mp4", {"Range: bytes=0-"});
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.empty());
}

// fail_after = 1 lets the first decrypt call succeed and fails the second, after the 206 head with
// the full content-length was sent. The reply therefore arrives short, but it is correct up to
// where it stops.
TEST_F(MediaServerTest, FailureLaterCutsTheBodyShort) {
  decrypt_.fail_after = 1;
  auto r = get("/" + token_ + "/v.mp4", {"Range: bytes=0-"});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.header("content-length"), std::to_string(kPlain));
  EXPECT_LT(r.body.size(), kPlain);
  EXPECT_TRUE(is_pattern(r.body, 0));
}

TEST_F(MediaServerTest, ClosedStreamIs404) {
  streams_.close(token_);
  EXPECT_EQ(get("/" + token_ + "/v.mp4").status, 404);
}

// Four readers start at 0, 1000003, 2000006 and 3000009, and each must get exactly the rest of the
// file.
TEST_F(MediaServerTest, ConcurrentRequests) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      std::uint64_t from = static_cast<std::uint64_t>(i) * 1000003;
      auto r = get("/" + token_ + "/v.mp4", {"Range: bytes=" + std::to_string(from) + "-"});
      if (r.status == 206 && r.body.size() == kPlain - from && is_pattern(r.body, from)) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
}

// An existing media-src gains the origin. Without one, a media-src built from default-src's
// sources plus the origin is appended. With neither directive, the policy is unchanged.
TEST(MediaPolicy, MediaSrcNamesTheServer) {
  const std::string origin = "http://127.0.0.1:4242";
  struct {
    std::string csp, want;
  } cases[] = {
      {"default-src 'self'; media-src 'self' blob: mediastream: pelk-stream:; img-src 'self'",
       "default-src 'self'; media-src 'self' blob: mediastream: pelk-stream: " + origin +
           "; img-src 'self'"},
      {"default-src 'self' data:; img-src 'self'",
       "default-src 'self' data:; img-src 'self'; media-src 'self' data: " + origin},
      {"img-src 'self'", "img-src 'self'"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::csp_with_media_origin(c.csp, origin), c.want);
}

TEST(MediaPolicy, ScriptCarriesTheOrigin) {
  std::string script = platform::media_src_script("http://127.0.0.1:4242");
  EXPECT_NE(script.find("const origin = \"http://127.0.0.1:4242\";"), std::string::npos);
  EXPECT_EQ(script.find("@ORIGIN@"), std::string::npos);
}

}  // namespace
}  // namespace velquin::stream
