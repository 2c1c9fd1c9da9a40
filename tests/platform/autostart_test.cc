// The XDG autostart entry: where it lives, what enable writes, what counts
// as enabled, and the quoting of its Exec line; the entries written for a
// program at awkward paths, started by the desktop's own launcher.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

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

// Ran: a program's exit status and what it wrote to stdout and stderr.
struct Ran {
  int status = -1;
  std::string output;
};

Ran run(std::vector<std::string> args) {
  Ran r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.output.append(buf, n);
  close(fds[0]);
  if (spawned != 0) {
    r.output = args[0] + ": " + std::strerror(spawned);
    return r;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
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
    setenv("VELQUIN_PROBE_OUT", launched().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("VELQUIN_PROBE_OUT");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(home_);
  }
  fs::path entry() const { return home_ / "config" / "autostart" / "Velquin.desktop"; }
  // launched: where a started probe leaves its path and arguments.
  fs::path launched() const { return home_ / "launched"; }

  // probe_copy: the probe program copied to programs/<folder>/<file>, with
  // no entry and no launch record left from an earlier case.
  fs::path probe_copy(const std::string& folder, const std::string& file = "velquin") {
    const fs::path exe = home_ / "programs" / folder / file;
    fs::create_directories(exe.parent_path());
    fs::copy_file(probe(), exe);
    fs::remove(entry());
    fs::remove(launched());
    return exe;
  }
  static std::string probe() { return std::string(VELQUIN_BIN_DIR) + "/velquin-autostart-probe"; }

  // expect_launched: GLib's launcher (what a GNOME session runs at login)
  // starts the entry, and what it starts is exe with "--hidden".
  void expect_launched(const fs::path& exe) {
    const std::string text = read_text(entry());
    const Ran launch = run({"gio", "launch", entry().string()});
    ASSERT_EQ(launch.status, 0) << launch.output << text;
    // The launcher starts it and returns: wait for the program's record.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(launched()) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_text(launched()), exe.string() + '\0' + "--hidden" + '\0') << text;
  }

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
  EXPECT_EQ(text, autostart_.entry_text(exe).value());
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

// The probe program is copied into a folder of each name below, switches
// start at login on for itself, and the entry is then handed to GLib's
// launcher (what a GNOME session runs at login) and to the format's
// validator. A name the entry cannot carry is refused and nothing written.
TEST_F(XdgAutostartTest, DesktopLauncherStartsWhatEnableWrites) {
  const struct {
    const char* folder;
    const char* refused;  // the reason given, or nothing when written
  } cases[] = {
      {"with space", nullptr},
      {"double\"quote", nullptr},
      {"single'quote", nullptr},
      {"back`tick", nullptr},
      {"dollar$HOME", nullptr},
      {"back\\slash", nullptr},
      {"escape\\s\\n\\", nullptr},  // string escapes' letters after '\'
      {"new\nline", nullptr},
      {"tab\tand\rreturn", nullptr},
      {"#~;&|<>()*?[]={}!", nullptr},
      {"\xc3\xa9 \xed\x95\x9c\xea\xb8\x80 \xe2\x9c\x93", nullptr},
      {"100%", "'%'"},
      {"%f", "'%'"},
      {"not utf-8 \xff", "not UTF-8"},
      {"overlong \xc0\xaf", "not UTF-8"},
      {"surrogate \xed\xa0\x80", "not UTF-8"},
      {"control \x01", "control character"},
      {"escape \x1b[0m", "control character"},
      {"delete \x7f", "control character"},
  };
  ASSERT_TRUE(fs::exists(probe())) << probe();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path exe = probe_copy(c.folder);
    const Ran enabled = run({exe.string(), "enable"});
    if (c.refused != nullptr) {
      EXPECT_EQ(enabled.status, 1) << enabled.output;
      EXPECT_NE(enabled.output.find(c.refused), std::string::npos) << enabled.output;
      EXPECT_FALSE(fs::exists(entry()));
      EXPECT_EQ(autostart_.is_enabled().value(), false);
      continue;
    }
    ASSERT_EQ(enabled.status, 0) << enabled.output;
    ASSERT_TRUE(fs::exists(entry()));
    const Ran valid = run({"desktop-file-validate", entry().string()});
    EXPECT_EQ(valid.status, 0) << valid.output;
    EXPECT_EQ(valid.output, "");
    expect_launched(exe);
  }
}

// Served: the probe started with "serve", asked one line at a time.
class Served {
 public:
  explicit Served(const fs::path& exe) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string path = exe.string(), mode = "serve";
    char* argv[] = {path.data(), mode.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~Served() {
    if (to_) fclose(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0 && to_ && from_; }
  std::string ask(const char* request) {
    std::fprintf(to_, "%s\n", request);
    std::fflush(to_);
    char* line = nullptr;
    size_t cap = 0;
    std::string answer;
    if (getline(&line, &cap, from_) > 0) answer = line;
    free(line);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// An update replaces the program's file while it runs (the kernel then
// names the running image "<path> (deleted)"): enabling names the file now
// at that path, which the launcher starts; with no program there, enabling
// is refused and nothing is written. A file really named so is itself.
TEST_F(XdgAutostartTest, EnableAfterTheProgramsFileWasReplaced) {
  const struct {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> change;
    bool named;  // enabling names the path
  } cases[] = {
      {"replaced by an update", "velquin",
       [](const fs::path& exe) {
         const fs::path next = exe.parent_path() / ".next";
         fs::copy_file(probe(), next);
         fs::rename(next, exe);
       },
       true},
      {"removed", "velquin", [](const fs::path& exe) { fs::remove(exe); }, false},
      {"replaced by a file that is no program", "velquin",
       [](const fs::path& exe) {
         fs::remove(exe);
         std::ofstream(exe) << "not a program\n";
       },
       false},
      {"named so and in place", "velquin (deleted)", [](const fs::path&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path exe = probe_copy(c.name, c.file);
    Served running(exe);
    ASSERT_TRUE(running.started());
    ASSERT_EQ(running.ask("path"), exe.string());
    c.change(exe);
    const std::string enabled = running.ask("enable");
    if (!c.named) {
      EXPECT_EQ(enabled, "start at login cannot name this program: " + exe.string() +
                             ": the file this program was started from was removed, and no "
                             "program is there now");
      EXPECT_FALSE(fs::exists(entry()));
      EXPECT_EQ(running.ask("path").rfind("error: ", 0), 0u);
      continue;
    }
    ASSERT_EQ(enabled, "ok");
    EXPECT_EQ(running.ask("path"), exe.string());
    const std::string text = read_text(entry());
    EXPECT_NE(text.find("\nExec=" + desktop_exec_program(exe.string()).value() + " --hidden\n"),
              std::string::npos)
        << text;
    expect_launched(exe);
  }
}

}  // namespace
}  // namespace velquin::platform
