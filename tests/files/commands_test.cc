/*
 * Tests the file commands by calling each one through TestApp::call with its function, command
 * name and JSON arguments, then reading the answer with json_of or error_of. Paths name a root by
 * prefix, "doc:" or "cache:", which the tests match against the folders app.doc() and app.cache().
 * The tests pin exact reply shapes, key order and error texts, and check on disk that refused
 * calls leave nothing behind.
 */
#include "files/commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "files/test_app.h"

namespace velquin::files {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::json_of;
using test::read_text;
using test::write_text;

// gtest builds a fresh fixture for each test, so every test starts with its own TestApp.
class FileCommands : public ::testing::Test {
 protected:
  test::TestApp app;
};

TEST_F(FileCommands, InfoOfFreshRootIsExactlyThreeKeys) {
  auto r = app.call(fs_info, "fs_info", R"({"path":"doc:"})");
  ASSERT_TRUE(r) << r.error();
  // A root that does not exist yet answers exists false with zero size and mtime, not an error;
  // comparing the dump also pins the key order.
  EXPECT_EQ(json_of(r).dump(), R"({"exists":false,"size":0,"mtime":0})");
}

TEST_F(FileCommands, WriteReadListRoundTrip) {
  auto w = app.call(fs_write, "fs_write",
                    R"({"path":"doc:notes/a.txt","b64":"aGVsbG8=","append":false})");
  ASSERT_TRUE(w) << w.error();
  EXPECT_TRUE(json_of(w).is_null());
  EXPECT_EQ(read_text(app.doc() / "notes/a.txt"), "hello");
  ASSERT_TRUE(
      app.call(fs_write, "fs_write", R"({"path":"doc:notes/a.txt","b64":"IQ==","append":true})"));
  EXPECT_EQ(json_of(app.call(fs_read, "fs_read", R"({"path":"doc:notes/a.txt"})")), "aGVsbG8h");

  auto l = app.call(fs_list, "fs_list", R"({"root":"doc"})");
  ASSERT_TRUE(l) << l.error();
  const Json& list = json_of(l);
  // The folder comes before the file inside it, and each entry's keys come in the order path,
  // size, dir, mtime.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["path"], "doc:notes");
  EXPECT_EQ(list[1]["path"], "doc:notes/a.txt");
  EXPECT_EQ(list[1]["size"], 6);
  std::vector<std::string> keys;
  for (auto it = list[1].begin(); it != list[1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "size", "dir", "mtime"}));
}

TEST_F(FileCommands, ListRefusesVirtualPathsAsRootNames) {
  // fs_list takes a bare root name, so even "doc:" is refused, while "cache" lists as an empty
  // array although nothing was written there.
  EXPECT_EQ(error_of(app.call(fs_list, "fs_list", R"({"root":"doc:"})")),
            "모르는 뿌리입니다: doc:(doc · cache 만)");
  EXPECT_EQ(error_of(app.call(fs_list, "fs_list", R"({"root":"cache:x"})")),
            "모르는 뿌리입니다: cache:x(doc · cache 만)");
  EXPECT_EQ(json_of(app.call(fs_list, "fs_list", R"({"root":"cache"})")), Json::array());
}

TEST_F(FileCommands, BadBase64WritesNothing) {
  struct Case {
    const char* b64;
    const char* why;
  } cases[] = {
      {"aGVsbG8", "Invalid padding"},
      {"aGVsbG8*", "Invalid symbol 42, offset 7."},
      {"aGVs bG8=", "Invalid symbol 32, offset 4."},
      {"aGVsbG9=", "Invalid last symbol 57, offset 6."},
      {"aG=sbG8=", "Invalid symbol 61, offset 2."},
      {"aGVsbG8-", "Invalid symbol 45, offset 7."},
  };
  // Missing padding, a symbol outside the alphabet, a space, a bad last symbol and a misplaced "="
  // are each refused with the decoder's own message; no case creates the doc folder.
  for (const Case& c : cases) {
    Json args = {{"path", "doc:x"}, {"b64", c.b64}, {"append", false}};
    EXPECT_EQ(error_of(app.call(fs_write, "fs_write", args)),
              std::string("base64 가 올바르지 않습니다: ") + c.why)
        << c.b64;
  }
  EXPECT_FALSE(fs::exists(app.doc()));
}

TEST_F(FileCommands, Base64IsCheckedBeforeTheRoots) {
  // With every home variable unset, a bad base64 still gets the encoding error, so decoding runs
  // before the roots are found; an empty but valid b64 then fails on the missing HOME.
  for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}) ::unsetenv(v);
  EXPECT_EQ(
      error_of(app.call(fs_write, "fs_write", R"({"path":"doc:x","b64":"!","append":false})")),
      "base64 가 올바르지 않습니다: Invalid symbol 33, offset 0.");
  EXPECT_EQ(error_of(app.call(fs_write, "fs_write", R"({"path":"doc:x","b64":"","append":false})")),
            "앱 자료 폴더를 찾지 못했습니다: HOME is not set");
  ::setenv("XDG_DATA_HOME", (app.home() / "data").c_str(), 1);
  // With only the data folder known, fs_info on a doc: path still fails, on the cache folder.
  EXPECT_EQ(error_of(app.call(fs_info, "fs_info", R"({"path":"doc:"})")),
            "앱 캐시 폴더를 찾지 못했습니다: HOME is not set");
}

TEST_F(FileCommands, EmptyContentAndEmptyFiles) {
  ASSERT_TRUE(app.call(fs_write, "fs_write", R"({"path":"doc:e","b64":"","append":false})"));
  EXPECT_EQ(fs::file_size(app.doc() / "e"), 0u);
  // An empty append leaves the empty file as it is; a folder given as a file path is an error.
  ASSERT_TRUE(app.call(fs_write, "fs_write", R"({"path":"doc:e","b64":"","append":true})"));
  EXPECT_EQ(json_of(app.call(fs_read, "fs_read", R"({"path":"doc:e"})")), "");
  fs::create_directories(app.doc() / "d");
  EXPECT_EQ(error_of(app.call(fs_read, "fs_read", R"({"path":"doc:d"})")),
            "파일 일을 하지 못했습니다(doc:d): Is a directory");
}

TEST_F(FileCommands, MkdirDeleteMoveAnswerNull) {
  auto mk = app.call(fs_mkdir, "fs_mkdir", R"({"path":"doc:"})");
  // mkdir on "doc:" creates the root itself; the move then creates cache's missing "b" folder, and
  // moving the same source again fails as not found. Deleting a path that is already gone still
  // succeeds.
  ASSERT_TRUE(mk);
  EXPECT_TRUE(json_of(mk).is_null());
  EXPECT_TRUE(fs::is_directory(app.doc()));
  write_text(app.doc() / "a", "A");
  auto mv = app.call(fs_move, "fs_move", R"({"from":"doc:a","to":"cache:b/a"})");
  ASSERT_TRUE(mv) << mv.error();
  EXPECT_TRUE(json_of(mv).is_null());
  EXPECT_EQ(read_text(app.cache() / "b/a"), "A");
  EXPECT_EQ(error_of(app.call(fs_move, "fs_move", R"({"from":"doc:a","to":"doc:c"})")),
            "파일이 없습니다: doc:a");
  auto del = app.call(fs_delete, "fs_delete", R"({"path":"cache:b"})");
  ASSERT_TRUE(del);
  EXPECT_TRUE(json_of(del).is_null());
  EXPECT_FALSE(fs::exists(app.cache() / "b"));
  EXPECT_TRUE(app.call(fs_delete, "fs_delete", R"({"path":"cache:b"})"));
}

TEST_F(FileCommands, ArgumentsDecodeInTableOrder) {
  struct Case {
    ipc::CommandFn fn;
    const char* cmd;
    const char* args;
    const char* want;
  } cases[] = {
      {fs_write, "fs_write", R"({})",
       "invalid args `path` for command `fs_write`: command fs_write missing required key path"},
      {fs_write, "fs_write", R"({"path":"doc:a","b64":"","append":"true"})",
       "invalid args `append` for command `fs_write`: invalid type: string \"true\", expected a "
       "boolean"},
      {fs_read, "fs_read", R"(["doc:a"])",
       "invalid args `path` for command `fs_read`: command fs_read missing required key path"},
      {fs_move, "fs_move", R"({"from":"doc:a"})",
       "invalid args `to` for command `fs_move`: command fs_move missing required key to"},
      {fs_list, "fs_list", R"({"root":1})",
       "invalid args `root` for command `fs_list`: invalid type: integer `1`, expected a string"},
  };
  // Each case pins which argument is reported: a missing key names the first one absent, an array
  // reads as a missing path, and a wrong type names the expected one.
  for (const Case& c : cases) EXPECT_EQ(error_of(app.call(c.fn, c.cmd, c.args)), c.want) << c.args;
}

}  // namespace
}  // namespace velquin::files
