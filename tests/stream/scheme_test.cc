// The stream commands and the "pelk-stream" scheme handler over the real
// core holder, as the application wires them.
#include "stream/scheme.h"

#include <gtest/gtest.h>

#include <future>

#include "core_module/core_state.h"
#include "files/test_app.h"
#include "stream/commands.h"
#include "stream/streams.h"
#include "vault/memory_store.h"

namespace velquin::stream {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::json_of;

// A present value passes only if every byte is a tab or visible ASCII; a newline, DEL or any
// non-ASCII byte turns it into nullopt, while an empty value stays empty.
TEST(RangeText, VisibleAsciiOnly) {
  EXPECT_EQ(range_text(std::nullopt), std::nullopt);
  EXPECT_EQ(range_text(""), "");
  EXPECT_EQ(range_text("bytes=0-\t"), "bytes=0-\t");
  EXPECT_EQ(range_text("bytes=0-\n"), std::nullopt);
  EXPECT_EQ(range_text("bytes=\x7f"), std::nullopt);
  EXPECT_EQ(range_text("bytes=\xc3\xa9"), std::nullopt);
}

// The token is the URI's host, lower-cased, with user info, port, query and fragment removed. With
// no "//" authority or an empty host, the result is empty.
TEST(TokenOfUri, HostOfTheAuthority) {
  struct {
    const char* uri;
    const char* token;
  } cases[] = {
      {"pelk-stream://0123abcd/v.mp4", "0123abcd"},
      {"pelk-stream://0123ABCD/v.mp4", "0123abcd"},
      {"pelk-stream://tok", "tok"},
      {"pelk-stream://tok?x#y", "tok"},
      {"pelk-stream://user@tok:99/v.mp4", "tok"},
      {"pelk-stream:/tok/v.mp4", ""},
      {"pelk-stream:tok", ""},
      {"pelk-stream:///v.mp4", ""},
      {"nonsense", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(token_of_uri(c.uri), c.token) << c.uri;
}

class SchemeTest : public ::testing::Test {
 protected:
  // Both states are managed on the app so the commands and the scheme handler can find them.
  // handle_ stays empty if the core cannot be locked.
  SchemeTest() {
    core_ = std::make_shared<core_module::CoreState>(std::make_shared<vault::MemoryStore>());
    streams_ = std::make_shared<Streams>();
    (void)app_.state().manage(core_);
    (void)app_.state().manage(streams_);
    auto guard = core_->lock_core();
    if (guard) handle_ = (*guard)->create_content_key();
  }

  // seal writes n plaintext bytes (i % 256) as doc:<name>.
  void seal(const std::string& name, std::size_t n) {
    std::string plain(n, '\0');
    // Byte i holds i % 256, which lets tests check any decrypted range by its offset.
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<char>(i % 256);
    test::write_text(app_.doc() / "plain.bin", plain);
    auto r = core_->encrypt_file(handle_, app_.doc() / "plain.bin", app_.doc() / name);
    ASSERT_TRUE(r) << r.error();
  }

  // Returns the stream URL, or the command's error prefixed with "error: ", so tests can compare
  // failures as text.
  std::string open(const std::string& vpath, std::uint64_t total = 0) {
    auto r = app_.call(stream_open, "stream_open",
                       {{"handle", handle_}, {"sealed", vpath}, {"total", total}});
    return r ? json_of(r).get<std::string>() : "error: " + r.error();
  }

  // The handler answers through a callback; the promise makes this call block until the callback
  // has run.
  platform::SchemeResponse request(const std::string& uri, ipc::Headers headers) {
    std::promise<platform::SchemeResponse> p;
    platform::SchemeRequest req;
    req.uri = uri;
    req.method = "GET";
    req.headers = std::move(headers);
    on_scheme_request(app_, req, [&p](platform::SchemeResponse r) { p.set_value(std::move(r)); });
    return p.get_future().get();
  }

  test::TestApp app_;
  std::shared_ptr<core_module::CoreState> core_;
  std::shared_ptr<Streams> streams_;
  std::string handle_;
};

TEST_F(SchemeTest, OpenPlayClose) {
  seal("v.sealed", 100000);
  std::string url = open("doc:v.sealed", fs::file_size(app_.doc() / "v.sealed"));
  ASSERT_EQ(url.rfind("pelk-stream://", 0), 0u) << url;
  // The URL is the 14-character prefix, a 32-character token and "/v.mp4".
  ASSERT_EQ(url.size(), std::string("pelk-stream://").size() + 32 + 6);
  EXPECT_EQ(url.substr(url.size() - 6), "/v.mp4");

  // On 100000 bytes, bytes=70000- yields 70000-99999, which is 30000 bytes.
  auto r = request(url, {{"range", "bytes=70000-"}});
  EXPECT_EQ(r.status, 206);
  ipc::Headers want = {{"content-type", "video/mp4"},
                       {"accept-ranges", "bytes"},
                       {"content-range", "bytes 70000-99999/100000"},
                       {"content-length", "30000"},
                       {"cache-control", "no-store"}};
  EXPECT_EQ(r.headers, want);
  ASSERT_EQ(r.body.size(), 30000u);
  for (std::size_t i = 0; i < r.body.size(); ++i) ASSERT_EQ(r.body[i], (70000 + i) % 256);

  // Header names compare without regard to case; a byte outside visible
  // ASCII makes the header count as absent.
  r = request(url, {{"Range", "bytes=-1"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body.size(), 1u);
  // With the range dropped, the whole file comes back, still as a 206 with a full content-range.
  r = request(url, {{"range", "bytes=5-\x01"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.headers[2].second, "bytes 0-99999/100000");

  std::string token = url.substr(14, 32);
  ASSERT_TRUE(app_.call(stream_close, "stream_close", {{"token", token}}));
  // Closing an already closed token answers null instead of an error.
  EXPECT_TRUE(json_of(app_.call(stream_close, "stream_close", {{"token", token}})).is_null());
  r = request(url, {});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.headers, (ipc::Headers{{"cache-control", "no-store"}}));
}

TEST_F(SchemeTest, NoHostIs404) {
  EXPECT_EQ(request("pelk-stream:/x/v.mp4", {}).status, 404);
}

// Opening does not try the key: the second open under a different handle succeeds, and only the
// request fails, with a 500 and no body.
TEST_F(SchemeTest, WrongKeyOrDamagedFileIs500) {
  seal("v.sealed", 5000);
  std::string url = open("doc:v.sealed");
  handle_ = std::string(32, '0');
  std::string wrong = open("doc:v.sealed");
  auto r = request(wrong, {});
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.empty());
  // A file changed after open: the recorded size no longer matches.
  fs::resize_file(app_.doc() / "v.sealed", 100);
  EXPECT_EQ(request(url, {}).status, 500);
}

TEST_F(SchemeTest, OpenErrors) {
  seal("v.sealed", 5000);
  // A total of 1, below the file's real size, is refused, and a missing file's error carries the
  // system's message. An empty name or another prefix also fails, and leaving out total is an
  // argument error.
  EXPECT_EQ(open("doc:v.sealed", 1), "error: 봉한 영상을 아직 다 받지 않았습니다");
  EXPECT_EQ(open("doc:absent"), "error: 봉한 영상이 없습니다: No such file or directory");
  EXPECT_EQ(open("doc:").rfind("error: ", 0), 0u);
  EXPECT_EQ(open("other:v.sealed").rfind("error: ", 0), 0u);
  auto r = app_.call(stream_open, "stream_open", {{"handle", handle_}, {"sealed", "doc:v.sealed"}});
  EXPECT_EQ(error_of(r).rfind("invalid args `total` for command `stream_open`", 0), 0u)
      << error_of(r);
}

// media_handler returns the first bytes in first and the rest through rest, whose next() yields
// pieces of at most 4 MiB until an empty one. bytes=1- on 5 MiB totals 5242879 bytes.
TEST_F(SchemeTest, WholeRangeThroughTheMediaHandler) {
  seal("v.sealed", 5 * 1024 * 1024);
  std::string url = open("doc:v.sealed");
  auto handler = media_handler(app_);
  auto a = handler(url.substr(14, 32), std::string("bytes=1-"));
  EXPECT_EQ(a.status, 206);
  ASSERT_TRUE(a.rest);
  std::uint64_t total = a.first.size();
  while (true) {
    auto piece = a.rest->next();
    ASSERT_TRUE(piece);
    if (piece->empty()) break;
    EXPECT_LE(piece->size(), 4u * 1024 * 1024);
    total += piece->size();
  }
  EXPECT_EQ(total, 5u * 1024 * 1024 - 1);
}

}  // namespace
}  // namespace velquin::stream
