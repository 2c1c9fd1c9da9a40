// velquin-invoke as a shell user drives it: a batch piped in at once is
// answered in order, headers go with JSON arguments, and --help lists every
// command of the router's table.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "files/test_app.h"
#include "shell/router.h"
#include "support/invoke_runner.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using test::InvokeRunner;

class Invoke : public ::testing::Test {
 protected:
  void SetUp() override { home_ = test::make_temp_dir("velquin-invoke-runner-XXXXXX"); }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

// A batch written before any reply is read: each request sees what the one
// before it did, and the replies come back in the order of the requests.
TEST_F(Invoke, BatchRunsInOrder) {
  const std::string text = "순서대로 ✓";
  const std::string b64 = base64_encode(pelk::as_bytes(text));
  struct Step {
    Json request;
    Json want;  // the reply without its id
  };
  const std::vector<Step> steps = {
      {{{"cmd", "fs_write"}, {"args", {{"path", "doc:o/a.txt"}, {"b64", b64}, {"append", false}}}},
       {{"ok", nullptr}}},
      {{{"cmd", "fs_read"}, {"args", {{"path", "doc:o/a.txt"}}}}, {{"ok", b64}}},
      {{{"cmd", "fs_append_raw"}, {"headers", {{"x-path", "doc:o/a.txt"}}}, {"body_b64", "IQ=="}},
       {{"ok", text.size() + 1}}},
      {{{"cmd", "fs_read_raw"},
        {"args", {{"path", "doc:o/a.txt"}, {"offset", text.size()}, {"len", 1}}}},
       {{"ok_b64", "IQ=="}}},
      {{{"cmd", "fs_delete"}, {"args", {{"path", "doc:o"}}}}, {{"ok", nullptr}}},
      {{{"cmd", "fs_info"}, {"args", {{"path", "doc:o/a.txt"}}}},
       {{"ok", {{"exists", false}, {"size", 0}, {"mtime", 0}}}}},
      {{{"cmd", "kv_set"}, {"args", {{"name", "o.k"}, {"value", "v1"}}}}, {{"ok", nullptr}}},
      {{{"cmd", "kv_get"}, {"args", {{"name", "o.k"}}}}, {{"ok", "v1"}}},
      {{{"cmd", "kv_set"}, {"args", {{"name", "o.k"}, {"value", "v2"}}}}, {{"ok", nullptr}}},
      {{{"cmd", "kv_get"}, {"args", {{"name", "o.k"}}}}, {{"ok", "v2"}}},
      {{{"cmd", "kv_delete"}, {"args", {{"name", "o.k"}}}}, {{"ok", nullptr}}},
      {{{"cmd", "kv_get"}, {"args", {{"name", "o.k"}}}}, {{"ok", nullptr}}},
  };
  InvokeRunner run(home_);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Json req = steps[i].request;
    req["id"] = i;
    run.send(req);
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Json reply = run.read();
    SCOPED_TRACE(steps[i].request.dump());
    ASSERT_FALSE(reply.is_null()) << run.stderr_text();
    EXPECT_EQ(reply["id"], i);
    reply.erase("id");
    EXPECT_EQ(reply, steps[i].want);
  }
  EXPECT_EQ(run.finish(), 0);
}

// "headers" reach the command whether its payload is a raw body or JSON
// arguments, as a page's do; a line that cannot be one request is refused.
TEST_F(Invoke, RequestShapes) {
  struct Case {
    const char* name;
    Json request;
    Json want;
  };
  const Case cases[] = {
      {"raw body with headers",
       {{"cmd", "fs_append_raw"}, {"headers", {{"X-Path", "doc:h.bin"}}}, {"body_b64", "aGk="}},
       {{"ok", 2}}},
      {"JSON args without headers",
       {{"cmd", "fs_append_raw"}, {"args", Json::object()}},
       {{"err", "머리 x-path 가 없습니다"}}},
      {"JSON args with headers",
       {{"cmd", "fs_append_raw"}, {"args", Json::object()}, {"headers", {{"x-path", "doc:h.bin"}}}},
       {{"err", "본문이 바이트가 아닙니다(Uint8Array 로 넘기세요)"}}},
      {"args and body together",
       {{"cmd", "fs_append_raw"}, {"args", Json::object()}, {"body_b64", "aGk="}},
       {{"err", "invalid request: `args` and `body_b64` exclude each other"}}},
      {"header value not a text",
       {{"cmd", "fs_append_raw"}, {"headers", {{"x-path", 1}}}, {"body_b64", "aGk="}},
       {{"err", "invalid request: header values must be texts"}}},
      {"unknown command", {{"cmd", "fs_nothing"}}, {{"err", "Command fs_nothing not found"}}},
      {"the runner's version", {{"runner", "version"}}, {{"version", VELQUIN_PROJECT_VERSION}}},
  };
  InvokeRunner run(home_);
  long id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json req = c.request;
    req["id"] = ++id;
    run.send(req);
    Json reply = run.read();
    ASSERT_FALSE(reply.is_null()) << run.stderr_text();
    EXPECT_EQ(reply["id"], id);
    reply.erase("id");
    EXPECT_EQ(reply, c.want);
  }
  EXPECT_EQ(run.finish(), 0);
}

struct Ran {
  int status = -1;
  std::string out;
};

Ran run_invoke(const std::string& args) {
  Ran r;
  const std::string cmd = std::string(VELQUIN_BIN_DIR) + "/velquin-invoke " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The help is the router's own table: every command, with the module that
// holds its body and its reply.
TEST(InvokeHelp, ListsEveryCommand) {
  const Ran help = run_invoke("--help </dev/null");
  EXPECT_EQ(help.status, 0) << help.out;
  EXPECT_NE(help.out.find("--concurrent"), std::string::npos);
  for (const shell::Command& c : shell::commands()) {
    const std::string head = "\n" + std::string(c.name) + "  (src/" + std::string(c.module);
    const std::size_t at = help.out.find(head);
    ASSERT_NE(at, std::string::npos) << c.name;
    const std::size_t end = help.out.find("\n  reply:  ", at);
    ASSERT_NE(end, std::string::npos) << c.name;
    EXPECT_EQ(help.out.compare(end + 11, c.reply.size(), c.reply), 0) << c.name;
  }
  EXPECT_NE(help.out.find("\nfs_write_at_raw  (src/bigfile)\n  body:   raw bytes, with the "
                          "headers x-path, x-offset\n"),
            std::string::npos);
  EXPECT_NE(help.out.find("\nfs_read  (src/files)\n  args:   {\"path\": text}\n"),
            std::string::npos);
}

// help_block: the command's block of the help, up to the blank line after it.
std::string help_block(const std::string& help, std::string_view name) {
  const std::size_t at = help.find("\n" + std::string(name) + "  (src/");
  if (at == std::string::npos) return "";
  return help.substr(at, help.find("\n\n", at + 1) - at);
}

// The help marks a command as needing the window exactly where a headless
// run answers it with the missing window's, save panel's or tray icon's
// text. The commands that reach the desktop run with no session bus and
// nothing to start (an empty PATH), so they leave the machine alone.
TEST_F(Invoke, WindowMarksMatchHeadlessAnswers) {
  const std::set<std::string> missing_window = {"the calling web view has no window",
                                                "저장 창을 열지 못했습니다: no save panel",
                                                "메뉴 막대 마크가 없습니다"};
  const std::string file = (home_ / "f.txt").string();
  const std::vector<std::pair<std::string, Json>> cases = {
      {"save_download", {{"name", "a.txt"}, {"b64", "aGk="}}},
      {"save_as", {{"name", "a.txt"}, {"b64", "aGk="}}},
      {"save_as_path", {{"path", "cache:f.txt"}, {"name", "a.txt"}}},
      {"drag_out", {{"name", "a.txt"}, {"b64", "aGk="}}},
      {"drag_out_path", {{"path", "cache:f.txt"}, {"name", "a.txt"}}},
      {"reveal", {{"path", file}}},
      {"open_url", {{"url", "https://example.org/"}}},
      {"open_notify_settings", Json::object()},
      {"open_mic_settings", Json::object()},
      {"tray_rooms", {{"rooms", {{{"id", "r"}, {"label", "R"}}}}, {"unread", 3}}},
      {"notify_permission", {{"ask", true}}},
      {"app_location", Json::object()},
      {"diag_log", {{"line", "x"}}},
      {"update_check", Json::object()},
      {"fs_info", {{"path", "cache:f.txt"}}},
  };
  const Ran help = run_invoke("--help </dev/null");
  ASSERT_EQ(help.status, 0) << help.out;
  auto marked = [&](std::string_view name) {
    return help_block(help.out, name).find("\n  window: ") != std::string::npos;
  };
  // Every mark is checked here.
  for (const shell::Command& c : shell::commands()) {
    if (!marked(c.name)) continue;
    EXPECT_TRUE(
        std::any_of(cases.begin(), cases.end(), [&](const auto& k) { return k.first == c.name; }))
        << c.name << " is marked but not run here";
  }
  std::ofstream(file) << "hi";
  const fs::path no_programs = home_ / "no-programs";
  fs::create_directories(no_programs);
  InvokeRunner run(home_, InvokeRunner::Session::none,
                   {.env = {{"PATH", no_programs.string()}}, .program = "", .args = {}});
  ASSERT_EQ(run.call("fs_write", {{"path", "cache:f.txt"}, {"b64", "aGk="}, {"append", false}}),
            Json({{"id", 1}, {"ok", nullptr}}));
  for (const auto& [cmd, args] : cases) {
    const Json reply = run.call(cmd, args);
    const bool no_window = reply.contains("err") && missing_window.count(reply["err"]) == 1;
    EXPECT_EQ(marked(cmd), no_window) << cmd << ": " << reply.dump();
  }
  EXPECT_EQ(run.finish(), 0);
}

TEST(InvokeHelp, UnknownArgumentIsRefused) {
  const Ran r = run_invoke("--bogus </dev/null");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("unknown argument --bogus"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velquin
