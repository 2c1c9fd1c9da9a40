// The file and key-value commands end to end: velquin-invoke in a desktop
// session of its own, with a real Secret Service holding the master key.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "common/base64.h"
#include "support/invoke_runner.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using test::InvokeRunner;

// raw: a raw-body call, read up to its reply.
Json raw(InvokeRunner& run, long id, const std::string& cmd, const Json& headers,
         std::string_view body) {
  // Sends one request whose body travels base64-encoded under "body_b64", then reads reply lines
  // until one carries the same id and skips any other line. A null line means the runner's output
  // has ended, and the "<no reply>" text is returned so the caller's comparison fails visibly
  // instead of throwing.
  Json req = {{"id", id},
              {"cmd", cmd},
              {"headers", headers},
              {"body_b64", base64_encode(pelk::as_bytes(body))}};
  run.send(req);
  for (Json line = run.read(); !line.is_null(); line = run.read())
    if (line["id"] == id) return line;
  return Json("<no reply>");
}

// Records a failure when the reply has no "ok" member and returns the "<error>" text, so the
// caller's comparison fails instead of indexing a missing member.
Json ok(const Json& reply) {
  EXPECT_TRUE(reply.contains("ok")) << reply.dump();
  return reply.contains("ok") ? reply["ok"] : Json("<error>");
}
// value() gives an empty text when "err" is absent, and the EXPECT above has already recorded that
// failure.
std::string err(const Json& reply) {
  EXPECT_TRUE(reply.contains("err")) << reply.dump();
  return reply.value("err", "");
}

// Each test gets its own home folder under /tmp. saved_password_ is read when the fixture is
// built, before any test changes the variable, and TearDown writes it back so a wrong password set
// by one test does not reach the next.
class InvokeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velquin-invoke-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
  }
  void TearDown() override {
    ::setenv("VELQUIN_KEYRING_PASSWORD", saved_password_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  fs::path home_;
  std::string saved_password_ = test::keyring_password();
};

TEST_F(InvokeFiles, FileCommandsRoundTrip) {
  InvokeRunner run(home_);
  // The doc root has not been made yet, so it reports absent with zeroes instead of an error.
  EXPECT_EQ(ok(run.call("fs_info", {{"path", "doc:"}})).dump(),
            R"({"exists":false,"size":0,"mtime":0})");
  EXPECT_TRUE(
      ok(run.call("fs_write", {{"path", "doc:n/a.txt"}, {"b64", "aGk="}, {"append", false}}))
          .is_null());
  EXPECT_EQ(ok(run.call("fs_read", {{"path", "doc:n/a.txt"}})), "aGk=");
  // Reading a root itself is refused by name, unlike fs_info above.
  EXPECT_EQ(err(run.call("fs_read", {{"path", "doc:"}})), "뿌리 자체에는 할 수 없습니다: doc:");

  // "%2F" in the x-path header decodes to '/', so this is the same file the later calls name
  // plainly. The reply is the count of bytes appended, 10.
  EXPECT_EQ(ok(raw(run, 100, "fs_append_raw", {{"x-path", "cache:clip%2Fpart.bin"}}, "0123456789")),
            10);
  // A leading '+' is accepted. Writing "XYZ" at offset 8 over "0123456789" leaves "01234567XYZ",
  // 11 bytes.
  EXPECT_TRUE(ok(raw(run, 101, "fs_write_at_raw",
                     {{"x-path", "cache:clip/part.bin"}, {"x-offset", "+8"}}, "XYZ"))
                  .is_null());
  EXPECT_EQ(err(raw(run, 102, "fs_write_at_raw",
                    {{"x-path", "cache:clip/part.bin"}, {"x-offset", "-1"}}, "")),
            "x-offset 이 수가 아닙니다");
  // The window asks for 100 bytes from offset 6 but stops at the end of the 11-byte file: "67XYZ".
  const Json window =
      run.call("fs_read_raw", {{"path", "cache:clip/part.bin"}, {"offset", 6}, {"len", 100}});
  EXPECT_EQ(window.value("ok_b64", ""), base64_encode(pelk::as_bytes("67XYZ"))) << window.dump();
  // The read limit is 16777216 bytes per call, so one byte more is refused before the missing file
  // is looked at.
  EXPECT_EQ(err(run.call("fs_read_raw", {{"path", "cache:x"}, {"offset", 0}, {"len", 16777217}})),
            "한 번에 16777216 바이트까지 읽습니다");
  EXPECT_GT(ok(run.call("fs_free", Json::object())).get<std::uint64_t>(), 0u);

  // The listing holds the clip folder and its file. The file's mtime is copied from the reply
  // because it cannot be predicted.
  const Json list = ok(run.call("fs_list", {{"root", "cache"}}));
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[1].dump(), Json({{"path", "cache:clip/part.bin"},
                                  {"size", 11},
                                  {"dir", false},
                                  {"mtime", list[1]["mtime"]}})
                                .dump());
  // Moving a folder across roots brings its file along, and deleting the parent removes the whole
  // tree.
  EXPECT_TRUE(ok(run.call("fs_move", {{"from", "cache:clip"}, {"to", "doc:clips/one"}})).is_null());
  EXPECT_TRUE(ok(run.call("fs_delete", {{"path", "doc:clips"}})).is_null());
  EXPECT_EQ(ok(run.call("fs_info", {{"path", "doc:clips/one/part.bin"}}))["exists"], false);
  EXPECT_EQ(run.finish(), 0);
}

// Three runner sessions share one home folder, so values must survive the process ending.
TEST_F(InvokeFiles, KeyValueStoreSurvivesARestartAndALockedKeyring) {
  {
    InvokeRunner run(home_);
    EXPECT_TRUE(ok(run.call("kv_get", {{"name", "theme"}})).is_null());
    EXPECT_TRUE(ok(run.call("kv_set", {{"name", "theme"}, {"value", "dark ✓"}})).is_null());
    EXPECT_TRUE(ok(run.call("kv_set", {{"name", "lang"}, {"value", "ko"}})).is_null());
    // Names come back sorted, not in the order they were set.
    EXPECT_EQ(ok(run.call("kv_names", {{"prefix", ""}})), (Json{"lang", "theme"}));
    EXPECT_EQ(err(run.call("kv_get", {{"name", "a/b"}})), "kv 이름이 올바르지 않습니다: a/b");
    EXPECT_EQ(run.finish(), 0);
  }
  // The keyring stays locked (wrong password): an error, never a new key.
  ::setenv("VELQUIN_KEYRING_PASSWORD", "not-the-password", 1);
  {
    InvokeRunner run(home_);
    const std::string e = err(run.call("kv_get", {{"name", "theme"}}));
    // Both commands fail with the same keyring error, so the locked session makes no key of its
    // own.
    EXPECT_EQ(e.rfind("키체인", 0), 0u) << e;
    EXPECT_EQ(err(run.call("kv_set", {{"name", "theme"}, {"value", "light"}})), e);
    EXPECT_EQ(run.finish(), 0);
  }
  ::setenv("VELQUIN_KEYRING_PASSWORD", saved_password_.c_str(), 1);
  {
    InvokeRunner run(home_);
    // The value set before the locked session is still readable with the restored password.
    EXPECT_EQ(ok(run.call("kv_get", {{"name", "theme"}})), "dark ✓");
    EXPECT_TRUE(ok(run.call("kv_delete", {{"name", "theme"}})).is_null());
    EXPECT_EQ(ok(run.call("kv_names", {{"prefix", "th"}})), Json::array());
    EXPECT_EQ(run.finish(), 0);
  }
  // Only hashed names on disk.
  for (const auto& e : fs::directory_iterator(home_ / ".local/share" / VELQUIN_BUNDLE_ID / "kv")) {
    // 68 is 64 characters of hashed name plus ".bin"; no file is named after "theme" or "lang".
    const std::string f = e.path().filename();
    EXPECT_TRUE(f == "index.bin" || (f.size() == 68 && f.ends_with(".bin"))) << f;
  }
}

}  // namespace
}  // namespace velquin
