// The command bridge's own steps, without a window: request bodies read to
// their end off the main loop (from memory, from a pipe that delivers in
// pieces, and from a stream that fails), payloads decoded, replies handed
// to WebKit without copies.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "platform/app_impl.h"

namespace velquin::platform {
namespace {

// Runs read_stream on a main context of the test's own until it answers.
class ReadStream : public ::testing::Test {
 protected:
  ReadStream() : ctx_(GRef<GMainContext>::adopt(g_main_context_new())) {
    g_main_context_push_thread_default(ctx_.get());
  }
  ~ReadStream() override { g_main_context_pop_thread_default(ctx_.get()); }

  Result<pelk::Bytes> read(GRef<GInputStream> stream, std::optional<std::uint64_t> length) {
    std::optional<Result<pelk::Bytes>> out;
    read_stream(std::move(stream), length, [&](Result<pelk::Bytes> r) { out = std::move(r); });
    while (!out) g_main_context_iteration(ctx_.get(), TRUE);
    return std::move(*out);
  }

 private:
  GRef<GMainContext> ctx_;
};

pelk::Bytes pattern(std::size_t n) {
  pelk::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
  return b;
}

GRef<GInputStream> memory_stream(const pelk::Bytes& b) {
  return GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(
      GRef<GBytes>::adopt(g_bytes_new(b.data(), b.size())).get()));
}

struct SizeCase {
  const char* name;
  std::size_t size;
  // The announced length: none, exact, or off by the given amount (the
  // page's count of JSON text is a lower bound).
  std::optional<std::int64_t> announced_delta;
};

class ReadSizes : public ReadStream, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ReadSizes, ReadsEveryByteInOrder) {
  const SizeCase& c = GetParam();
  const pelk::Bytes want = pattern(c.size);
  std::optional<std::uint64_t> length;
  if (c.announced_delta)
    length = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.size) + *c.announced_delta);
  auto got = read(memory_stream(want), length);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), want.size());
  EXPECT_TRUE(*got == want);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ReadSizes,
    ::testing::Values(SizeCase{"empty", 0, std::nullopt}, SizeCase{"empty_announced", 0, 0},
                      SizeCase{"one_byte", 1, std::nullopt},
                      SizeCase{"first_buffer_exactly", 64 << 10, std::nullopt},
                      SizeCase{"first_buffer_and_one", (64 << 10) + 1, std::nullopt},
                      SizeCase{"several_reads_unannounced", (9 << 20) + 3, std::nullopt},
                      SizeCase{"several_reads_announced", (9 << 20) + 3, 0},
                      SizeCase{"announced_short", (5 << 20) + 7, -(1 << 20)},
                      SizeCase{"announced_long", (5 << 20) + 7, 4096 * 3},
                      SizeCase{"announced_zero_but_bytes", 70000, -70000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadStream, BodyArrivingInPiecesThroughAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pelk::Bytes want = pattern(3 << 20);
  // The writer sends odd-sized pieces; the reader sees each as it comes.
  std::thread writer([&] {
    std::size_t at = 0, step = 1;
    while (at < want.size()) {
      const std::size_t n = std::min(step, want.size() - at);
      ASSERT_EQ(write(fds[1], want.data() + at, n), static_cast<ssize_t>(n));
      at += n;
      step = step * 3 + 7;
    }
    close(fds[1]);
  });
  auto got = read(GRef<GInputStream>::adopt(g_unix_input_stream_new(fds[0], TRUE)), std::nullopt);
  writer.join();
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(*got == want);
}

TEST_F(ReadStream, AFailedReadIsAnErrorNotAShortBody) {
  // Reading a folder fails (EISDIR): the caller must get the error.
  const int fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto got = read(GRef<GInputStream>::adopt(g_unix_input_stream_new(fd, TRUE)), 100);
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().empty());
}

TEST(DecodePayload, JsonBytesAndBadJson) {
  auto json = decode_payload("application/json; charset=utf-8",
                             pelk::Bytes{'{', '"', 'a', '"', ':', '1', '}'});
  ASSERT_TRUE(json);
  EXPECT_EQ(std::get<Json>(*json), (Json{{"a", 1}}));

  pelk::Bytes raw = pattern(1000);
  const std::uint8_t* at = raw.data();
  auto bytes = decode_payload("application/octet-stream", std::move(raw));
  ASSERT_TRUE(bytes);
  // Moved, not copied: the payload is the body's own buffer.
  EXPECT_EQ(std::get<pelk::Bytes>(*bytes).data(), at);

  auto bad = decode_payload("application/json", pelk::Bytes{'{'});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the payload is not JSON");
}

std::string body_text(const Answer& a) {
  gsize n = 0;
  const auto* p = static_cast<const char*>(g_bytes_get_data(a.body.get(), &n));
  return std::string(p ? p : "", n);
}

TEST(ReplyAnswer, RawJsonAndError) {
  pelk::Bytes raw = pattern(1 << 20);
  const std::uint8_t* at = raw.data();
  Answer a = reply_answer(ipc::Reply(std::move(raw)));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.content_type, "application/octet-stream");
  // The command's buffer goes to WebKit as it is.
  EXPECT_EQ(g_bytes_get_data(a.body.get(), nullptr), at);

  Answer j = reply_answer(ipc::Reply(Json{{"b", "x\"y"}, {"a", nullptr}}));
  EXPECT_EQ(j.status, 200);
  EXPECT_EQ(j.content_type, "application/json");
  EXPECT_EQ(body_text(j), R"({"b":"x\"y","a":null})");

  Answer e = reply_answer(ipc::CommandResult(error(std::string("파일이 없습니다: doc:x"))));
  EXPECT_EQ(e.status, 400);
  EXPECT_EQ(body_text(e), R"("파일이 없습니다: doc:x")");
}

TEST(ReplyAnswer, InvalidUtf8IsReplacedNotThrown) {
  Answer j =
      reply_answer(ipc::Reply(Json(std::string("a\xff"
                                               "b"))));
  EXPECT_EQ(body_text(j),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(HeaderU64, DecimalOnly) {
  const ipc::Headers h = {{"x-velquin-length", "123"},
                          {"x-a", "12x"},
                          {"x-b", ""},
                          {"x-c", "-1"},
                          {"x-d", "18446744073709551616"}};
  EXPECT_EQ(header_u64(h, "x-velquin-length"), 123u);
  for (const char* name : {"x-a", "x-b", "x-c", "x-d", "x-missing"})
    EXPECT_EQ(header_u64(h, name), std::nullopt) << name;
}

}  // namespace
}  // namespace velquin::platform
