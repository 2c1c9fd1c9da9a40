// reveal, open_url and the settings pages end to end: velquin-invoke in a
// session of its own, where the test has put stand-ins for what a desktop
// provides: a browser and a folder opener registered for xdg-open (.desktop
// entries and mimeapps.list), a file manager on the session bus, and a
// settings program first in PATH. Each stand-in records its arguments, so
// nothing outside the test is ever started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "files/test_app.h"
#include "support/invoke_runner.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using test::InvokeRunner;
using test::read_text;
using test::write_text;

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

  // with_file_manager registers the stand-in file manager for activation.
  void with_file_manager() {
    write_text(
        home_ / ".local/share/dbus-1/services/org.freedesktop.FileManager1.service",
        "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=" + std::string(VELQUIN_BIN_DIR) +
            "/velquin-fake-file-manager " + (calls() / "file-manager").string() + "\n");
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
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(called("file-manager"), "file://" + (home_ / "Downloads/a%20b.txt").string() +
                                        "\nfile://" + (home_ / "link.txt").string() + "\n");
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

TEST_F(InvokeOpen, SettingsPagesReachTheSettingsProgram) {
  InvokeRunner run(home_, InvokeRunner::Session::own, options());
  EXPECT_TRUE(ok(run.call("open_notify_settings", Json::object())).is_null());
  EXPECT_TRUE(ok(run.call("open_mic_settings", Json::object())).is_null());
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(called("gnome-control-center"), "notifications\nmicrophone\n");
}

}  // namespace
}  // namespace velquin
