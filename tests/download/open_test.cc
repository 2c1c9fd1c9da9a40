/*
 * Checks the guards of the opening commands and what they report when nothing can be launched.
 * is_web_url and trim_space are tested as plain functions. reveal and open_url are run through a
 * TestApp and must refuse bad input with fixed error text. The ProgramsMissing fixture empties
 * PATH and points the session bus at a missing socket.
 */
#include "download/open.h"

#include <gtest/gtest.h>

#include "files/test_app.h"

namespace velquin::download {
namespace {

namespace fs = std::filesystem;

// Leading whitespace, ASCII or not, is skipped and the scheme's case is ignored. Only http or
// https followed by "://" passes, even with nothing after it. Any space or control character later
// in the address, including a trailing one, makes it fail.
TEST(IsWebUrl, Table) {
  struct Case {
    const char* url;
    bool want;
  } cases[] = {
      {"https://example.org/a?b=c#d", true},
      {"http://example.org", true},
      {"   https://example.org", true},
      {"\t\n\u3000https://example.org", true},
      {"HTTPS://EXAMPLE.ORG/A", true},
      {"HtTp://x", true},
      {"https://", true},
      {"http://", true},
      {"https://예시.한국/경로", true},
      {"https://example.org ", false},
      {"https://exa mple.org", false},
      {"https://example.org/\t", false},
      {"https://example.org/\n", false},
      {"https://example.org/\u0085", false},
      {"https://example.org/\u00a0", false},
      {"https://example.org/\u2028", false},
      {"https://example.org/\u3000", false},
      {"https://example.org/\x7f", false},
      {"https://example.org/\u0090", false},
      {"https://example.org/\x01", false},
      {"ftp://example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:a@example.org", false},
      {"https:example.org", false},
      {"http:/x", false},
      {"-https://x", false},
      {"", false},
      {"   ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_web_url(c.url), c.want) << c.url;
}

// Both ends are trimmed of ASCII and non-ASCII whitespace, and input that is all whitespace gives
// the empty string.
TEST(IsWebUrl, TrimSpace) {
  EXPECT_EQ(trim_space("  https://a  "), "https://a");
  EXPECT_EQ(trim_space("\u3000https://A\u00a0"), "https://A");
  EXPECT_EQ(trim_space(" \t "), "");
  EXPECT_EQ(trim_space("x"), "x");
}

// Refusals are answered before anything is started.
TEST(Reveal, OnlyAnExistingRegularFileByAbsolutePath) {
  // Each path here gets the same refusal: empty, relative, a folder, missing, a dangling link, a
  // device, and a path through a file. Only an absolute path to an existing regular file gets past
  // this check.
  test::TestApp app;
  const fs::path folder = app.home() / "folder";
  fs::create_directories(folder);
  test::write_text(folder / "a.txt", "a");
  fs::create_symlink(folder / "missing", app.home() / "dangling");
  for (const std::string& path :
       {std::string(), std::string("Downloads/a.txt"), std::string("folder/a.txt"), folder.string(),
        (folder / "missing.txt").string(), (app.home() / "dangling").string(),
        std::string("/dev/null"), (folder / "a.txt/x").string()}) {
    auto r = app.call(reveal, "reveal", Json{{"path", path}});
    EXPECT_EQ(test::error_of(r), "파일이 없습니다") << path;
  }
}

TEST(OpenUrl, RefusedAddressesStartNothing) {
  test::TestApp app;
  for (const char* url : {"ftp://x", "https://x y", "https://x ", "javascript:alert(1)"})
    EXPECT_EQ(test::error_of(app.call(open_url, "open_url", Json{{"url", url}})),
              "열 수 없는 주소입니다")
        << url;
}

// ProgramsMissing: a PATH that leads to no program and a session bus that
// answers nobody, as on a machine without the desktop's helpers.
class ProgramsMissing : public ::testing::Test {
 protected:
  // Only variables that were set are saved, so TearDown knows what to put back.
  void SetUp() override {
    for (const char* name : {"PATH", "DBUS_SESSION_BUS_ADDRESS"})
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
    ::setenv("PATH", (app_.home() / "empty-bin").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (app_.home() / "no-bus").string()).c_str(),
             1);
  }
  // The bus address is unset first, so it is gone when none was saved. Then the saved values are
  // restored.
  void TearDown() override {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  // SetUp builds both replacement values from this member's home, so it must be constructed before
  // SetUp runs.
  test::TestApp app_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// With no program to launch, each command answers an error naming what it tried to open, followed
// by the system's text for the failed start.
TEST_F(ProgramsMissing, EachCommandSaysWhatCouldNotBeOpened) {
  const fs::path file = app_.home() / "a.txt";
  test::write_text(file, "a");
  struct Case {
    ipc::CommandFn fn;
    const char* cmd;
    Json args;
    const char* want;
  } cases[] = {
      {reveal,
       "reveal",
       {{"path", file.string()}},
       "Finder 를 열지 못했습니다: No such file or directory"},
      {open_url,
       "open_url",
       {{"url", "https://example.org"}},
       "브라우저를 열지 못했습니다: No such file or directory"},
      {open_notify_settings, "open_notify_settings", Json::object(),
       "시스템 설정을 열지 못했습니다: No such file or directory"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(test::error_of(app_.call(c.fn, c.cmd, c.args)), c.want) << c.cmd;
}

}  // namespace
}  // namespace velquin::download
