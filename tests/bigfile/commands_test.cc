/*
 * Drives the raw-body file commands through TestApp's call and call_raw, which hand a command
 * function a JSON or byte payload plus headers. The tests fix the order in which each command
 * checks headers, body, offset and path, and the exact text each check gives.
 */
#include "bigfile/commands.h"

#include <gtest/gtest.h>

#include "files/test_app.h"

namespace velquin::bigfile {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::error_of;
using test::json_of;
using test::read_text;
using test::write_text;

class RawCommands : public ::testing::Test {
 protected:
  test::TestApp app;
  static pelk::Bytes bytes(std::string_view s) { return pelk::Bytes(s.begin(), s.end()); }
};

TEST_F(RawCommands, AppendThenWriteAtThenRead) {
  // The x-path header is percent-decoded, so clip%2Fpart.bin here and clip/part.bin below name the
  // same file. Append's reply is the new size, 11.
  auto a = app.call_raw(fs_append_raw, "fs_append_raw", bytes("hello world"),
                        {{"x-path", "cache:clip%2Fpart.bin"}});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(json_of(a), 11);
  // "+6" is accepted as offset 6, turning "hello world" into "hello World".
  auto w = app.call_raw(fs_write_at_raw, "fs_write_at_raw", bytes("W"),
                        {{"x-path", "cache:clip/part.bin"}, {"x-offset", "+6"}});
  ASSERT_TRUE(w) << w.error();
  EXPECT_TRUE(json_of(w).is_null());
  // Offset 4 with len 100 clips at the end of the 11 bytes, leaving "o World".
  auto r = app.call(fs_read_raw, "fs_read_raw",
                    R"({"path":"cache:clip/part.bin","offset":4,"len":100})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(bytes_of(r), bytes("o World"));
}

TEST_F(RawCommands, StepOrderAndTexts) {
  // Each case passes the checks before it and fails the next one. For fs_write_at_raw the order is
  // x-path, x-offset, the offset's form ("-1" is refused), a byte body, then the file existing; an
  // x-path that does not decode is refused even when everything else is valid. For fs_append_raw
  // the order is x-path, a byte body, then the path rules.
  struct Case {
    ipc::CommandFn fn;
    const char* cmd;
    bool raw_body;
    ipc::Headers headers;
    const char* want;
  } cases[] = {
      {fs_write_at_raw, "fs_write_at_raw", false, {}, "머리 x-path 가 없습니다"},
      {fs_write_at_raw,
       "fs_write_at_raw",
       true,
       {{"x-path", "doc:a"}},
       "머리 x-offset 가 없습니다"},
      {fs_write_at_raw,
       "fs_write_at_raw",
       false,
       {{"x-path", "doc:a"}, {"x-offset", "-1"}},
       "x-offset 이 수가 아닙니다"},
      {fs_write_at_raw,
       "fs_write_at_raw",
       false,
       {{"x-path", "doc:a"}, {"x-offset", "1"}},
       "본문이 바이트가 아닙니다(Uint8Array 로 넘기세요)"},
      {fs_write_at_raw,
       "fs_write_at_raw",
       true,
       {{"x-path", "doc:a"}, {"x-offset", "0"}},
       "파일 일을 하지 못했습니다(doc:a): No such file or directory"},
      {fs_write_at_raw,
       "fs_write_at_raw",
       true,
       {{"x-path", "%C3"}, {"x-offset", "0"}},
       "머리 x-path 의 꼴이 틀립니다"},
      {fs_append_raw, "fs_append_raw", false, {}, "머리 x-path 가 없습니다"},
      {fs_append_raw,
       "fs_append_raw",
       false,
       {{"x-path", "doc:a"}},
       "본문이 바이트가 아닙니다(Uint8Array 로 넘기세요)"},
      {fs_append_raw,
       "fs_append_raw",
       true,
       {{"x-path", "doc:"}},
       "뿌리 자체에는 할 수 없습니다: doc:"},
      {fs_append_raw,
       "fs_append_raw",
       true,
       {{"x-path", "doc:../x"}},
       "경로가 올바르지 않습니다: doc:../x"},
  };
  for (const Case& c : cases) {
    // A JSON object stands in for a body that is not bytes.
    std::variant<Json, pelk::Bytes> body = Json::object();
    if (c.raw_body) body = bytes("xyz");
    EXPECT_EQ(error_of(app.call_raw(c.fn, c.cmd, std::move(body), c.headers)), c.want) << c.cmd;
  }
  // None of the refused calls created the doc folder.
  EXPECT_FALSE(fs::exists(app.doc()));
}

TEST_F(RawCommands, ReadRawArguments) {
  // 16777217 is one past the read limit. A negative or fractional number fails decoding as u64
  // before the command body runs. A len of 0 still opens the file and fails on its absence.
  struct Case {
    const char* args;
    const char* want;
  } cases[] = {
      {R"({"path":"doc:a","offset":0,"len":16777217})", "한 번에 16777216 바이트까지 읽습니다"},
      {R"({"path":"doc:a","offset":-1,"len":1})",
       "invalid args `offset` for command `fs_read_raw`: invalid value: integer `-1`, expected "
       "u64"},
      {R"({"path":"doc:a","offset":0,"len":1.5})",
       "invalid args `len` for command `fs_read_raw`: invalid type: floating point `1.5`, expected "
       "u64"},
      {R"({"offset":0,"len":1})",
       "invalid args `path` for command `fs_read_raw`: command fs_read_raw missing required key "
       "path"},
      {R"({"path":"doc:a","offset":0,"len":0})",
       "파일 일을 하지 못했습니다(doc:a): No such file or directory"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(app.call(fs_read_raw, "fs_read_raw", c.args)), c.want) << c.args;
  // fs_read_raw takes keyed arguments, so a byte payload is refused as soon as path is looked up.
  auto raw_payload = app.call_raw(fs_read_raw, "fs_read_raw", bytes("x"), {});
  EXPECT_EQ(
      error_of(raw_payload),
      "invalid args `path` for command `fs_read_raw`: command fs_read_raw expected a value for key "
      "path but the IPC call used a bytes payload");
}

TEST_F(RawCommands, FreeSpaceBeforeTheCacheExists) {
  auto f = app.call(fs_free, "fs_free", "{}");
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(json_of(f).is_number_unsigned());
  EXPECT_GT(json_of(f).get<std::uint64_t>(), 0u);
  // Measuring free space does not create the cache folder.
  EXPECT_FALSE(fs::exists(app.cache()));
  EXPECT_TRUE(app.call_raw(fs_free, "fs_free", bytes("raw"), {}));  // no keyed argument to miss
}

TEST_F(RawCommands, MissingFoldersAreTheResolversError) {
  // With none of these set, the resolver cannot find the data folder. Both commands resolve it
  // first and fail with the resolver's text.
  for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}) ::unsetenv(v);
  EXPECT_EQ(error_of(app.call(fs_free, "fs_free", "{}")),
            "앱 자료 폴더를 찾지 못했습니다: HOME is not set");
  EXPECT_EQ(
      error_of(app.call_raw(fs_append_raw, "fs_append_raw", bytes(""), {{"x-path", "doc:a"}})),
      "앱 자료 폴더를 찾지 못했습니다: HOME is not set");
}

}  // namespace
}  // namespace velquin::bigfile
