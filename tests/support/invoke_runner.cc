/*
 * Runs velquin-invoke, or another program, in a throw-away home and exchanges JSON lines with it
 * over its standard input and output. The constructor builds a private environment with a fresh
 * runtime folder and a random mark variable. It starts the program under dbus-run-session with an
 * unlocked gnome-keyring, unless no session is wanted, and sends standard error to a log file.
 * call sends a request with a new id and reads lines until the reply with that id, keeping channel
 * messages and replies to other ids aside. finish closes input, drains output, reaps the child,
 * and then signals every process still carrying the mark.
 */
#include "support/invoke_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/json_text.h"
#include "pelk/hex.h"
#include "pelk/random.h"

// The test process's environment, copied as the base of the child's.
extern char** environ;

namespace velquin::test {
namespace {

namespace fs = std::filesystem;

// Variables that would tie the child to the surrounding session.
bool inherited(const std::string& entry) {
  // Returns false for entries the constructor replaces itself. The mark is dropped as well, so a
  // nested runner gets its own.
  for (const char* name :
       {"HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=",
        "XDG_DOWNLOAD_DIR=", "DBUS_SESSION_BUS_ADDRESS=", "GNOME_KEYRING_CONTROL=",
        "SSH_AUTH_SOCK=", "VELQUIN_KEYRING_PW=", "VELQUIN_RUNNER_MARK="})
    if (entry.rfind(name, 0) == 0) return false;
  return true;
}

// marked_pids: the processes whose environment holds entry exactly.
std::vector<pid_t> marked_pids(const std::string& entry) {
  std::vector<pid_t> out;
  std::error_code ec;
  // Errors are swallowed. Names that are not all digits are not processes, and an environ file
  // that cannot be read yields no entries.
  for (const auto& d : fs::directory_iterator("/proc", ec)) {
    const std::string name = d.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(d.path() / "environ", std::ios::binary);
    for (std::string e; std::getline(f, e, '\0');)
      if (e == entry) {
        out.push_back(static_cast<pid_t>(std::stoi(name)));
        break;
      }
  }
  return out;
}

}  // namespace

std::string keyring_password() {
  // A nonempty variable wins. Otherwise 18 random bytes become 36 hex characters, made once thanks
  // to the static.
  if (const char* pw = std::getenv("VELQUIN_KEYRING_PASSWORD"); pw != nullptr && *pw != '\0')
    return pw;
  // Outside scripts/desktop-session.sh: one random password per test
  // process, for the keyrings of the runners' own throw-away homes.
  static const std::string made = [] {
    std::uint8_t b[18];
    pelk::os_random_bytes(b);
    return pelk::hex_lower(b);
  }();
  return made;
}

InvokeRunner::InvokeRunner(fs::path home, Session session, Options options)
    : home_(std::move(home)) {
  fs::create_directories(home_ / ".local/share");
  fs::create_directories(home_ / ".cache");
  fs::create_directories(home_ / ".config");
  // A fresh runtime folder each start: a socket left by an earlier daemon
  // must not be mistaken for a live one.
  fs::path run;
  // Picks the first run-N that does not exist yet.
  for (int n = 0;; ++n) {
    run = home_ / ("run-" + std::to_string(n));
    if (!fs::exists(run)) break;
  }
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  stderr_path_ = run / "stderr.log";

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (inherited(*e)) env.emplace_back(*e);
  env.push_back("HOME=" + home_.string());
  env.push_back("XDG_DATA_HOME=" + (home_ / ".local/share").string());
  env.push_back("XDG_CACHE_HOME=" + (home_ / ".cache").string());
  env.push_back("XDG_CONFIG_HOME=" + (home_ / ".config").string());
  env.push_back("XDG_RUNTIME_DIR=" + run.string());
  env.push_back("VELQUIN_KEYRING_PW=" + keyring_password());
  // Whatever the session starts carries this, the keyring daemon (which
  // leaves its parent) included, so that finish can end it all.
  {
    std::uint8_t b[12];
    pelk::os_random_bytes(b);
    mark_ = "VELQUIN_RUNNER_MARK=" + pelk::hex_lower(b);
  }
  env.push_back(mark_);
  // Each option replaces any entry of the same name, so it overrides both inherited and default
  // values.
  for (const auto& [name, value] : options.env) {
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    env.push_back(name + "=" + value);
  }

  const std::string bin =
      options.program.empty() ? std::string(VELQUIN_BIN_DIR) + "/velquin-invoke" : options.program;
  // The password reaches the daemon on standard input and is then unset, so the program never sees
  // it. Under sh -c, $0 is bin and "$@" holds the arguments that follow.
  const std::string script =
      "printf %s \"$VELQUIN_KEYRING_PW\" | gnome-keyring-daemon --unlock --components=secrets "
      ">/dev/null 2>&1; unset VELQUIN_KEYRING_PW; exec \"$0\" \"$@\"";
  std::vector<std::string> argv_s = {"dbus-run-session", "--", "sh", "-c", script, bin};
  // The filtered DBUS_SESSION_BUS_ADDRESS is replaced by a socket path that does not exist, so
  // connecting fails instead of reaching the surrounding session.
  if (session == Session::none) {
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (run / "no-bus").string());
    argv_s = {bin};
  }
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int to_child[2], from_child[2];
  // O_CLOEXEC keeps the parent's ends out of the child. dup2 onto 0 and 1 gives the child copies
  // without the flag.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Searches PATH for dbus-run-session or the program. It returns an errno value rather than
  // setting errno.
  const int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (rc != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    throw std::runtime_error(argv_s[0] + ": " + std::strerror(rc));
  }
  ::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored just before this, so writing to a child that has ended fails instead of
  // killing the test process.
  in_ = ::fdopen(to_child[1], "w");
  out_ = ::fdopen(from_child[0], "r");
}

InvokeRunner::~InvokeRunner() {
  // finish closes in_. out_ and the getline buffer are released here.
  if (pid_ > 0) (void)finish();
  if (out_ != nullptr) std::fclose(out_);
  std::free(line_);
}

void InvokeRunner::send_line(const std::string& line) {
  if (in_ == nullptr) throw std::runtime_error("standard input already closed");
  std::fwrite(line.data(), 1, line.size(), in_);
  std::fputc('\n', in_);
  std::fflush(in_);
}

void InvokeRunner::send(const Json& request) {
  send_line(request.dump());
}

std::string_view InvokeRunner::read_line() {
  // Reuses line_, so the returned view is only valid until the next read. End of file gives an
  // empty view.
  const ssize_t n = ::getline(&line_, &line_cap_, out_);
  if (n <= 0) return {};
  std::string_view text(line_, static_cast<size_t>(n));
  if (text.back() == '\n') text.remove_suffix(1);
  return text;
}

Json InvokeRunner::read() {
  const std::string_view text = read_line();
  // An empty view, meaning end of output, becomes a JSON null.
  if (text.empty()) return Json(nullptr);
  std::optional<Json> value = json_parse(text);
  if (!value) throw std::runtime_error("velquin-invoke wrote a line that is not JSON");
  return std::move(*value);
}

Json InvokeRunner::call(const std::string& cmd, Json args) {
  // Ids increase by one per call, so each reply can be matched to its request.
  const long id = next_id_++;
  Json req = Json::object();
  req["id"] = id;
  req["cmd"] = cmd;
  req["args"] = std::move(args);
  send(req);
  // A reply that arrived while an earlier call was reading is taken from early_ first.
  for (auto it = early_.begin(); it != early_.end(); ++it)
    if ((*it)["id"] == id) {
      Json r = *it;
      early_.erase(it);
      return r;
    }
  for (;;) {
    Json line = read();
    if (line.is_null())
      throw std::runtime_error("velquin-invoke ended early; stderr:\n" + stderr_text());
    // Lines carrying "channel" are unsolicited messages and are kept in messages_.
    if (line.contains("channel")) {
      messages_.push_back(line);
      continue;
    }
    if (line["id"] == id) return line;
    early_.push_back(line);
  }
}

Json InvokeRunner::psc(const std::string& name, Json args) {
  Json a = Json::object();
  a["name"] = name;
  a["args"] = std::move(args);
  // Wraps name and args as the args of a "psc" command.
  return call("psc", a);
}

int InvokeRunner::finish() {
  if (pid_ <= 0) return -1;
  if (in_ != nullptr) {
    // Closing input is the child's signal to finish.
    std::fclose(in_);
    in_ = nullptr;
  }
  // Drains output so the child is not blocked writing into a full pipe before it can exit.
  while (!read().is_null()) {
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  end_session();
  // Like a shell: the exit code, or 128 plus the signal number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void InvokeRunner::end_session() {
  // The keyring daemon outlives the bus by a moment and then removes its
  // folder in the runtime folder: gone before the caller removes the home.
  const auto kill_after = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // At most 1000 rounds of 20 ms. SIGTERM is sent during the first 10 s and SIGKILL after that.
  // The loop returns as soon as no process carries the mark.
  for (int i = 0; i < 1000; ++i) {
    const std::vector<pid_t> left = marked_pids(mark_);
    if (left.empty()) return;
    const int sig = std::chrono::steady_clock::now() < kill_after ? SIGTERM : SIGKILL;
    for (pid_t p : left) ::kill(p, sig);
    ::usleep(20'000);
  }
}

std::string InvokeRunner::stderr_text() const {
  // Reads the whole standard error log for error messages.
  std::ifstream f(stderr_path_);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace velquin::test
