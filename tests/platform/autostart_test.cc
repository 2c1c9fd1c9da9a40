// The XDG autostart entry: where it lives, what enable writes, what counts
// as enabled, and the quoting of its Exec line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/autostart.h"
#include "platform/restart.h"

namespace velquin::platform {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DesktopExecArg, QuotesAndEscapes) {
  const struct {
    const char* arg;
    bool always;
    const char* want;
  } cases[] = {
      {"--hidden", false, "--hidden"},
      {"--hidden", true, R"("--hidden")"},
      {"/opt/Velquin PC/velquin", true, R"("/opt/Velquin PC/velquin")"},
      {"a b", false, R"("a b")"},
      {"", false, R"("")"},
      // Inside quotes '"', '`', '$', '\' get a backslash; then each '\' of
      // the value is written twice.
      {"/a$b", true, R"("/a\\$b")"},
      {"/a\"b", true, R"("/a\\"b")"},
      {"/a`b", true, R"("/a\\`b")"},
      {"/a\\b", true, R"("/a\\\\b")"},
      // '%' starts field codes: doubled.
      {"/100%", true, R"("/100%%")"},
      {"50%", false, "50%%"},
      // Characters of other formats need nothing here.
      {"/a&b<c>", true, R"("/a&b<c>")"},
      {"/a\nb", true, R"("/a\nb")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_arg(c.arg, c.always), c.want) << c.arg;
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velquin-autostart-XXXXXX";
    home_ = mkdtemp(tmpl);
    for (const char* v : {"HOME", "XDG_CONFIG_HOME"})
      if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(home_);
  }
  fs::path entry() const { return home_ / "config" / "autostart" / "Velquin.desktop"; }

  fs::path home_;
  std::vector<std::pair<std::string, std::string>> saved_;
  XdgAutostart autostart_{"Velquin", {"--hidden"}};
};

TEST_F(XdgAutostartTest, EntryFollowsTheConfigFolder) {
  EXPECT_EQ(autostart_.entry_path().value(), entry());
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(autostart_.entry_path().value(), home_ / ".config" / "autostart" / "Velquin.desktop");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(autostart_.entry_path().value(), home_ / ".config" / "autostart" / "Velquin.desktop");
  unsetenv("HOME");
  EXPECT_FALSE(autostart_.entry_path());
  EXPECT_FALSE(autostart_.enable());
  EXPECT_FALSE(autostart_.is_enabled());
}

TEST_F(XdgAutostartTest, EnableNamesThisExecutableAndDisableRemoves) {
  EXPECT_EQ(autostart_.is_enabled().value(), false);
  ASSERT_TRUE(autostart_.enable());
  EXPECT_EQ(autostart_.is_enabled().value(), true);
  const std::string exe = fs::canonical("/proc/self/exe").string();
  EXPECT_EQ(executable_path().value(), exe);
  const std::string text = read_text(entry());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Velquin\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"" + exe + "\" --hidden\n"), std::string::npos) << text;
  EXPECT_EQ(text, autostart_.entry_text(exe));
  // Enabling again rewrites it whole; no temporary file stays behind.
  ASSERT_TRUE(autostart_.enable());
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), {}), 1);

  ASSERT_TRUE(autostart_.disable());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(autostart_.is_enabled().value(), false);
  EXPECT_TRUE(autostart_.disable()) << "disabling twice is no error";
}

TEST_F(XdgAutostartTest, DesktopsSwitchAnEntryOffInPlace) {
  fs::create_directories(entry().parent_path());
  const struct {
    const char* text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nExec=x\n", true},
      {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
      {"[Desktop Entry]\r\nHidden=true\r\n", false},
      {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      // Keys of another group do not count.
      {"[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    std::ofstream(entry(), std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(autostart_.is_enabled().value(), c.enabled) << c.text;
  }
}

TEST_F(XdgAutostartTest, UnreadableEntryIsAnError) {
  fs::create_directories(entry());  // a folder where the file belongs
  EXPECT_FALSE(autostart_.is_enabled());
  EXPECT_FALSE(autostart_.disable());
}

}  // namespace
}  // namespace velquin::platform
