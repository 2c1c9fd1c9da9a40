// Start-at-login housekeeping at start-up: the marker, the check that the
// entry names this executable, and what is left after each outcome of the
// plugin's calls. A scripted manager stands in where failures of the
// plugin must be made to happen; the last cases run the real entry.
#include "shell/start_at_login.h"

#include "platform/restart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace velquin::shell {
namespace {

namespace fs = std::filesystem;

// Scripted: the answers of the three calls, and the calls made.
class ScriptedAutostart final : public platform::Autostart {
 public:
  Result<bool> enabled_answer = false;
  bool disable_works = true;
  fs::path entry;
  // The calls, in order: "d" disable, "e" enable, "i" is-enabled, "p" the entry's place.
  mutable std::string calls;

  Result<bool> is_enabled() const override {
    calls += "i";
    return enabled_answer;
  }
  Result<void> enable() override {
    calls += "e";
    return {};
  }
  Result<void> disable() override {
    calls += "d";
    if (!disable_works) return error("cannot");
    return {};
  }
  Result<fs::path> entry_path() const override {
    calls += "p";
    return entry;
  }
};

class StartAtLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velquin-login-XXXXXX";
    home_ = mkdtemp(tmpl);
    data_ = home_ / "data";
    entry_ = home_ / "config" / "autostart" / "Velquin.desktop";
    fs::create_directories(data_);
    fs::create_directories(entry_.parent_path());
    a_.entry = entry_;
  }
  void TearDown() override { fs::remove_all(home_); }

  void put_marker() { std::ofstream(data_ / "autostart-default-v1") << "any"; }
  bool marker() const { return fs::exists(data_ / "autostart-default-v1"); }
  void put_entry(const std::string& text) { std::ofstream(entry_, std::ios::binary) << text; }
  void settle(Result<std::string> exe = std::string(kExe)) {
    settle_start_at_login(a_, Result<fs::path>(data_), exe);
  }

  static constexpr const char* kExe = "/opt/velquin/bin/velquin";
  fs::path home_;
  fs::path data_;
  fs::path entry_;
  ScriptedAutostart a_;
};

TEST_F(StartAtLogin, MarkerSwitchesItOff) {
  const struct {
    const char* name;
    bool disable_works;
    Result<bool> enabled;
    const char* calls;
    bool marker_kept;
  } cases[] = {
      {"disabled", true, true, "d", false},
      {"disable_failed_but_off", false, false, "di", false},
      {"disable_failed_still_on", false, true, "di", true},
      {"disable_failed_and_unknown", false, error("no answer"), "di", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a_.calls.clear();
    a_.disable_works = c.disable_works;
    a_.enabled_answer = c.enabled;
    put_marker();
    put_entry("[Desktop Entry]\nExec=\"/somewhere/else\" --hidden\n");
    settle();
    // The entry is not read on this start: no enable, no entry lookup.
    EXPECT_EQ(a_.calls, c.calls);
    EXPECT_EQ(marker(), c.marker_kept);
  }
}

TEST_F(StartAtLogin, MarkerThroughASymbolicLinkCounts) {
  std::ofstream(home_ / "elsewhere") << "x";
  fs::create_symlink(home_ / "elsewhere", data_ / "autostart-default-v1");
  settle();
  EXPECT_EQ(a_.calls, "d");
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "autostart-default-v1")));
  EXPECT_TRUE(fs::exists(home_ / "elsewhere"));
  // A link to nothing is no marker.
  fs::create_symlink(home_ / "nothing", data_ / "autostart-default-v1");
  a_.calls.clear();
  settle();
  EXPECT_EQ(a_.calls, "i");
}

TEST_F(StartAtLogin, WithoutMarkerTheEntryIsChecked) {
  const std::string named = "[Desktop Entry]\nExec=\"/opt/velquin/bin/velquin\" --hidden\n";
  const struct {
    const char* name;
    Result<bool> enabled;
    std::optional<std::string> entry;  // nothing: no file
    const char* calls;
  } cases[] = {
      {"unknown", error("no answer"), named, "i"},
      {"off", false, "[Desktop Entry]\n", "i"},
      {"on_and_named", true, named, "ip"},
      {"named_anywhere", true, "# Exec=\"/opt/velquin/bin/velquin\"\n", "ip"},
      {"on_but_missing", true, std::nullopt, "ip"},
      {"not_utf8", true, "[Desktop Entry]\nName=\xff\n", "ip"},
      {"other_executable", true, "[Desktop Entry]\nExec=\"/old/velquin\" --hidden\n", "ipde"},
      {"unquoted_path", true, "[Desktop Entry]\nExec=/opt/velquin/bin/velquin --hidden\n", "ipde"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a_.calls.clear();
    a_.enabled_answer = c.enabled;
    fs::remove(entry_);
    if (c.entry) put_entry(*c.entry);
    settle();
    EXPECT_EQ(a_.calls, c.calls);
  }
}

TEST_F(StartAtLogin, UnavailablePlacesChangeNothing) {
  a_.enabled_answer = true;
  settle(error("no executable path"));
  EXPECT_EQ(a_.calls, "i");
  // No data folder: the marker counts as absent.
  put_marker();
  a_.calls.clear();
  settle_start_at_login(a_, error("no data folder"), std::string(kExe));
  EXPECT_EQ(a_.calls, "ip");
  EXPECT_TRUE(marker());
}

TEST(ExpectedExec, EscapedAsTheEntryWritesIt) {
  EXPECT_EQ(expected_exec("/opt/velquin"), "Exec=\"/opt/velquin\"");
  EXPECT_EQ(expected_exec("/opt/a&b<c>"), "Exec=\"/opt/a&b<c>\"");
  EXPECT_EQ(expected_exec("/opt/$x"), "Exec=\"/opt/\\\\$x\"");
  // No entry can name these (enable refuses them).
  EXPECT_EQ(expected_exec("/opt/\xff"), std::nullopt);
  EXPECT_EQ(expected_exec("/opt/100%/velquin"), std::nullopt);
  EXPECT_EQ(expected_exec("/opt/\x01"), std::nullopt);
}

// What enable writes for a path always holds what the check looks for, so
// a fresh entry is never taken for a stale one.
TEST(ExpectedExec, FoundInTheEntryWritten) {
  const platform::XdgAutostart writer("Velquin", {"--hidden"});
  for (const char* exe : {"/opt/velquin", "/opt/a b/velquin", "/opt/\"'`$\\/velquin",
                          "/opt/new\nline\t/velquin", "/opt/\xed\x95\x9c/velquin"}) {
    SCOPED_TRACE(exe);
    const auto named = expected_exec(exe);
    ASSERT_TRUE(named);
    EXPECT_NE(writer.entry_text(exe).value().find(*named), std::string::npos);
  }
}

// An entry for an executable path that no entry can start from (as an
// earlier version wrote it, "%" doubled or bytes made U+FFFD) does not
// name this executable: it is written afresh, which enable refuses, so
// start at login ends up off as the desktop already treats it.
TEST_F(StartAtLogin, EntryForAPathNoEntryCanNameIsRedone) {
  const struct {
    const char* exe;
    const char* entry;
  } cases[] = {
      {"/opt/100%/velquin", "[Desktop Entry]\nExec=\"/opt/100%%/velquin\" --hidden\n"},
      {"/opt/\xff/velquin", "[Desktop Entry]\nExec=\"/opt/\xef\xbf\xbd/velquin\" --hidden\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    a_.calls.clear();
    a_.enabled_answer = true;
    put_entry(c.entry);
    settle(std::string(c.exe));
    EXPECT_EQ(a_.calls, "ipde");
  }
}

// The real entry: after enable it names this executable, so nothing is
// rewritten; an entry naming another program is written afresh.
TEST(StartAtLoginEntry, RealEntryIsRepairedOnlyWhenStale) {
  char tmpl[] = "/tmp/velquin-login-XXXXXX";
  const fs::path home = mkdtemp(tmpl);
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  platform::XdgAutostart real("Velquin", {"--hidden"});
  const fs::path entry = real.entry_path().value();
  ASSERT_TRUE(real.enable());
  const auto written = fs::last_write_time(entry);
  const Result<std::string> exe = platform::executable_path();
  settle_start_at_login(real, Result<fs::path>(home / "data"), exe);
  EXPECT_EQ(fs::last_write_time(entry), written);

  std::ofstream(entry, std::ios::trunc) << "[Desktop Entry]\nExec=\"/old/velquin\" --hidden\n";
  settle_start_at_login(real, Result<fs::path>(home / "data"), exe);
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(expected_exec(*exe).value()), std::string::npos) << text;

  if (old)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  fs::remove_all(home);
}

}  // namespace
}  // namespace velquin::shell
