// reveal, open_url and the settings pages end to end: velquin-invoke in a
// session of its own, where the test has put stand-ins for what a desktop
// provides: a browser and a folder opener registered for xdg-open (.desktop
// entries and mimeapps.list), a file manager on the session bus, and a
// settings program first in PATH. Each stand-in records its arguments, so
// nothing outside the test is ever started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "files/test_app.h"
#include "support/invoke_runner.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using test::InvokeRunner;
using test::read_text;
using test::write_text;
using namespace std::string_literals;

Json ok(const Json& reply) {
  EXPECT_TRUE(reply.contains("ok")) << reply.dump();
  return reply.contains("ok") ? reply["ok"] : Json("<error>");
}

class InvokeOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = test::make_temp_dir("velquin-invoke-open-XXXXXX");
    fs::create_directories(calls());
    // A recorder: each call appends its arguments, one a line.
    for (const char* name : {"browser", "folders", "gnome-control-center"}) {
      const fs::path p = bin() / name;
      write_text(p, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                        (calls() / name).string() + "'\n");
      fs::permissions(p, fs::perms::owner_all);
    }
    const fs::path apps = home_ / ".local/share/applications";
    write_text(apps / "velquin-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Browser\nExec=" +
                   (bin() / "browser").string() + " %u\n");
    write_text(apps / "velquin-test-folders.desktop",
               "[Desktop Entry]\nType=Application\nName=Folders\nExec=" +
                   (bin() / "folders").string() + " %f\n");
    write_text(home_ / ".config/mimeapps.list",
               "[Default Applications]\n"
               "x-scheme-handler/https=velquin-test-browser.desktop\n"
               "x-scheme-handler/http=velquin-test-browser.desktop\n"
               "inode/directory=velquin-test-folders.desktop\n");
  }
  void TearDown() override { fs::remove_all(home_); }

  // with_file_manager registers the stand-in file manager for activation;
  // a hung one records its requests and never answers them.
  enum class FileManager { answers, hangs };
  void with_file_manager(FileManager kind = FileManager::answers) {
    write_text(
        home_ / ".local/share/dbus-1/services/org.freedesktop.FileManager1.service",
        "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=" + std::string(VELQUIN_BIN_DIR) +
            "/velquin-fake-file-manager " + (calls() / "file-manager").string() +
            (kind == FileManager::hangs ? " --never-answer" : "") + "\n");
  }

  InvokeRunner::Options options() const {
    const char* path = std::getenv("PATH");
    const char* display = std::getenv("DISPLAY");
    InvokeRunner::Options o;
    o.env = {{"PATH", bin().string() + ":" + (path ? path : "/usr/bin:/bin")},
             // The opener's plain desktop-neutral road, to the entries above.
             {"XDG_CURRENT_DESKTOP", "X-Generic"},
             {"DISPLAY", display && *display ? display : ":velquin-none"},
             {"BROWSER", (bin() / "browser").string()}};
    return o;
  }

  fs::path bin() const { return home_ / "bin"; }
  fs::path calls() const { return home_ / "calls"; }
  std::string called(const char* name) const { return read_text(calls() / name); }
  // wait_called: what the stand-in recorded, once it holds want (the file
  // manager records when the request reaches it, which may be after the
  // command has answered); what it holds after a generous deadline else.
  std::string wait_called(const char* name, const std::string& want) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (called(name) != want && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return called(name);
  }

  fs::path home_;
};

TEST_F(InvokeOpen, AddressReachesTheBrowserAsOneArgument) {
  InvokeRunner run(home_, InvokeRunner::Session::own, options());
  EXPECT_TRUE(ok(run.call("open_url", {{"url", "  HTTPS://Example.ORG/경로?q=1"}})).is_null());
  // Shell syntax in an address is only text.
  const std::string odd = "https://example.org/a;b$(touch${IFS}pwned)&c='d'|e";
  EXPECT_TRUE(ok(run.call("open_url", {{"url", odd}})).is_null());
  EXPECT_EQ(run.call("open_url", {{"url", "https://example.org "}}).value("err", ""),
            "열 수 없는 주소입니다");
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(called("browser"), "HTTPS://Example.ORG/경로?q=1\n" + odd + "\n");
  EXPECT_FALSE(fs::exists(home_ / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(InvokeOpen, RevealAsksTheFileManager) {
  with_file_manager();
  const fs::path file = home_ / "Downloads/a b.txt";
  write_text(file, "a");
  fs::create_symlink(file, home_ / "link.txt");
  InvokeRunner run(home_, InvokeRunner::Session::own, options());
  EXPECT_TRUE(ok(run.call("reveal", {{"path", file.string()}})).is_null());
  EXPECT_TRUE(ok(run.call("reveal", {{"path", (home_ / "link.txt").string()}})).is_null());
  EXPECT_EQ(run.call("reveal", {{"path", (home_ / "Downloads").string()}}).value("err", ""),
            "파일이 없습니다");
  const std::string want = "file://" + (home_ / "Downloads/a%20b.txt").string() + "\nfile://" +
                           (home_ / "link.txt").string() + "\n";
  EXPECT_EQ(wait_called("file-manager", want), want);
  EXPECT_EQ(run.finish(), 0);
  EXPECT_FALSE(fs::exists(calls() / "folders"));
}

// A file manager that takes the request and never answers: reveal gives up
// waiting and answers, and opens no folder besides (the request is with the
// file manager, which may still show it).
TEST_F(InvokeOpen, RevealOfAHungFileManagerOpensNothingElse) {
  with_file_manager(FileManager::hangs);
  const fs::path file = home_ / "Downloads/a.txt";
  write_text(file, "a");
  InvokeRunner run(home_, InvokeRunner::Session::own, options());
  EXPECT_TRUE(ok(run.call("reveal", {{"path", file.string()}})).is_null());
  const std::string want = "file://" + file.string() + "\n";
  EXPECT_EQ(wait_called("file-manager", want), want);
  EXPECT_EQ(run.finish(), 0);
  EXPECT_FALSE(fs::exists(calls() / "folders"));
}

TEST_F(InvokeOpen, RevealWithoutAFileManagerOpensTheFolder) {
  const fs::path file = home_ / "Downloads/a.txt";
  write_text(file, "a");
  InvokeRunner run(home_, InvokeRunner::Session::own, options());
  EXPECT_TRUE(ok(run.call("reveal", {{"path", file.string()}})).is_null());
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(called("folders"), (home_ / "Downloads").string() + "\n");
}

// A NUL inside a text that becomes a path, an address or a program's
// argument: the system would read it only up to the NUL, so the command
// would act on a shorter name than the one it was given. Each is refused,
// or (names of new files) made harmless, and nothing is started.
TEST_F(InvokeOpen, NulCutsNoPathAddressOrArgument) {
  with_file_manager();
  const fs::path file = home_ / "Downloads/a.txt";
  write_text(file, "a");
  const std::string nul = "\0junk"s;
  auto bad_path = [](const std::string& vpath) {
    return Json{{"err", "경로가 올바르지 않습니다: " + vpath}};
  };
  const Json missing = {{"err", "파일이 없습니다"}};
  struct Case {
    Json request;  // without its id
    Json want;     // the reply without its id
  } cases[] = {
      {{{"cmd", "reveal"}, {"args", {{"path", file.string() + nul}}}}, missing},
      {{{"cmd", "reveal"}, {"args", {{"path", file.string() + "\0"s}}}}, missing},
      {{{"cmd", "reveal"}, {"args", {{"path", "\0"s + file.string()}}}}, missing},
      {{{"cmd", "open_url"}, {"args", {{"url", "https://example.org/" + nul}}}},
       {{"err", "열 수 없는 주소입니다"}}},
      {{{"cmd", "fs_info"}, {"args", {{"path", "doc:a.txt" + nul}}}}, bad_path("doc:a.txt" + nul)},
      {{{"cmd", "fs_list"}, {"args", {{"root", "doc" + nul}}}},
       {{"err", "모르는 뿌리입니다: doc" + nul + "(doc · cache 만)"}}},
      {{{"cmd", "fs_read"}, {"args", {{"path", "doc:a.txt" + nul}}}}, bad_path("doc:a.txt" + nul)},
      {{{"cmd", "fs_write"},
        {"args", {{"path", "doc:a.txt" + nul}, {"b64", "aGk="}, {"append", false}}}},
       bad_path("doc:a.txt" + nul)},
      {{{"cmd", "fs_mkdir"}, {"args", {{"path", "doc:d" + nul}}}}, bad_path("doc:d" + nul)},
      {{{"cmd", "fs_delete"}, {"args", {{"path", "doc:a.txt" + nul}}}},
       bad_path("doc:a.txt" + nul)},
      {{{"cmd", "fs_move"}, {"args", {{"from", "doc:a.txt" + nul}, {"to", "doc:b.txt"}}}},
       bad_path("doc:a.txt" + nul)},
      {{{"cmd", "fs_move"}, {"args", {{"from", "doc:a.txt"}, {"to", "doc:b.txt" + nul}}}},
       bad_path("doc:b.txt" + nul)},
      {{{"cmd", "fs_read_raw"}, {"args", {{"path", "doc:a.txt" + nul}, {"offset", 0}, {"len", 1}}}},
       bad_path("doc:a.txt" + nul)},
      {{{"cmd", "fs_write_at_raw"},
        {"headers", {{"x-path", "doc:a.txt%00junk"}, {"x-offset", "0"}}},
        {"body_b64", "aGk="}},
       bad_path("doc:a.txt" + nul)},
      {{{"cmd", "fs_append_raw"},
        {"headers", {{"x-path", "doc:a.txt%00junk"}}},
        {"body_b64", "aGk="}},
       bad_path("doc:a.txt" + nul)},
      {{{"cmd", "fs_append_raw"},
        {"headers", {{"x-path", "doc:a.txt" + nul}}},
        {"body_b64", "aGk="}},
       {{"err", "머리 x-path 가 글자가 아닙니다"}}},
      {{{"cmd", "core_encrypt_file"},
        {"args", {{"handle", "h"}, {"input", "doc:a.txt" + nul}, {"output", "cache:o"}}}},
       bad_path("doc:a.txt" + nul)},
      {{{"cmd", "core_decrypt_file"},
        {"args", {{"handle", "h"}, {"input", "doc:a.txt"}, {"output", "cache:o" + nul}}}},
       bad_path("cache:o" + nul)},
      {{{"cmd", "core_unseal_to_downloads"},
        {"args", {{"handle", "h"}, {"sealed", "cache:s" + nul}, {"name", "a.txt"}}}},
       bad_path("cache:s" + nul)},
      {{{"cmd", "move_to_downloads"}, {"args", {{"path", "doc:a.txt" + nul}, {"name", "b.txt"}}}},
       bad_path("doc:a.txt" + nul)},
      // A new file's name keeps the whole text, the NUL made harmless.
      {{{"cmd", "move_to_downloads"}, {"args", {{"path", "doc:m.txt"}, {"name", "m.txt" + nul}}}},
       {{"ok", (home_ / "Downloads/m.txt_junk").string()}}},
      {{{"cmd", "save_download"}, {"args", {{"name", "s.txt" + nul}, {"b64", "aGk="}}}},
       {{"ok", (home_ / "Downloads/s.txt_junk").string()}}},
      {{{"cmd", "stream_open"},
        {"args", {{"handle", "h"}, {"sealed", "cache:s" + nul}, {"total", 100}}}},
       bad_path("cache:s" + nul)},
      {{{"cmd", "http_get_file"},
        {"args",
         {{"id", "g"},
          {"url", "http://127.0.0.1:1/"},
          {"path", "cache:d" + nul},
          {"onProgress", 1}}}},
       bad_path("cache:d" + nul)},
      {{{"cmd", "http_get_file"},
        {"args",
         {{"id", "g"}, {"url", "http://127.0.0.1" + nul}, {"path", "cache:d"}, {"onProgress", 1}}}},
       {{"err", "주소가 올바르지 않습니다"}}},
      {{{"cmd", "http_put_file"},
        {"args",
         {{"id", "p"},
          {"url", "http://127.0.0.1:1/"},
          {"path", "doc:a.txt" + nul},
          {"onProgress", 1}}}},
       bad_path("doc:a.txt" + nul)},
      {{{"cmd", "http_request"},
        {"headers", {{"x-url", "http://127.0.0.1%00junk/"}}},
        {"body_b64", ""}},
       {{"err", "주소가 올바르지 않습니다"}}},
      {{{"cmd", "http_request"},
        {"headers", {{"x-url", "http://127.0.0.1/" + nul}}},
        {"body_b64", ""}},
       {{"err", "머리 x-url 가 글자가 아닙니다"}}},
  };
  InvokeRunner run(home_, InvokeRunner::Session::own, options());
  for (const char* name : {"doc:a.txt", "doc:m.txt"})
    EXPECT_TRUE(
        ok(run.call("fs_write", {{"path", name}, {"b64", "YQ=="}, {"append", false}})).is_null());
  long id = 100;
  for (const Case& c : cases) {
    Json request = c.request;
    request["id"] = ++id;
    run.send(request);
    Json reply = run.read();
    while (reply.contains("channel")) reply = run.read();
    SCOPED_TRACE(request.dump());
    EXPECT_EQ(reply.value("id", 0L), id);
    reply.erase("id");
    EXPECT_EQ(reply, c.want);
  }
  EXPECT_EQ(ok(run.call("fs_list", {{"root", "doc"}})).size(), 1u);
  EXPECT_EQ(run.finish(), 0);
  std::set<std::string> downloads;
  for (const auto& e : fs::directory_iterator(home_ / "Downloads"))
    downloads.insert(e.path().filename());
  EXPECT_EQ(downloads, (std::set<std::string>{"a.txt", "m.txt_junk", "s.txt_junk"}));
  for (const char* name : {"file-manager", "folders", "browser"})
    EXPECT_FALSE(fs::exists(calls() / name)) << name;
}

TEST_F(InvokeOpen, SettingsPagesReachTheSettingsProgram) {
  InvokeRunner run(home_, InvokeRunner::Session::own, options());
  EXPECT_TRUE(ok(run.call("open_notify_settings", Json::object())).is_null());
  EXPECT_TRUE(ok(run.call("open_mic_settings", Json::object())).is_null());
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(called("gnome-control-center"), "notifications\nmicrophone\n");
}

}  // namespace
}  // namespace velquin
