/*
 * Runs external tools and a local HTTPS release server for the updater tests. ReleaseServer makes
 * a self-signed certificate with openssl and writes an nginx config that terminates TLS on a free
 * loopback port and proxies every request to an in-process HttpServer. It then polls until nginx
 * accepts connections, and ready() reports whether all of that worked. Each proxied request goes
 * through serve, which counts it, waits while its path is gated and replies with what put stored,
 * all under one mutex and condition variable shared with gate, open_gate, wait_asked and asked.
 * Signer shells out to minisign to make a key pair and signatures.
 */
#include "update/release_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/base64.h"
#include "support/loopback.h"

extern char** environ;

namespace velquin::test {
namespace {

namespace fs = std::filesystem;

// Starts args[0], looked up on PATH, with stdin from /dev/null and stdout and stderr appended to
// log, or discarded when log is empty; returns the child's pid, or -1 when posix_spawnp fails.
pid_t spawn(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  // argv needs mutable char*, so the strings are copied, and the copies must stay alive until the
  // spawn has happened.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = log.empty() ? "/dev/null" : log.string();
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ::posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  // The file actions run in the order added, so the dup2 of 1 onto 2 sends stderr into the file
  // just opened as stdout.
  int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Reads up to the size reported beforehand; a missing file gives a size error and so an empty
// result, and a short read is trimmed to what gcount reports.
std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  std::string out(ec ? 0 : size, '\0');
  f.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(f.gcount()));
  return out;
}

}  // namespace

// A spawn failure, a waitpid failure or death by a signal all give -1, so callers that compare
// with 0 treat each of them as failure.
int run_program(const std::vector<std::string>& argv, const fs::path& log) {
  pid_t pid = spawn(argv, log);
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempDir::TempDir() {
  // mkdtemp rewrites the trailing XXXXXX in place, which is why the template is a mutable string.
  std::string tmpl = (fs::temp_directory_path() / "velquin-update-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

pelk::Bytes read_file(const fs::path& p) {
  std::string s = read_text(p);
  return pelk::Bytes(s.begin(), s.end());
}

void write_file(const fs::path& p, const pelk::Bytes& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

ReleaseServer::ReleaseServer() {
  // The backend exists first so its port can go into the nginx config; serve answers each request
  // the backend receives.
  backend_ = std::make_unique<HttpServer>(
      [this](Conn& conn, const HttpRequest& req) { serve(conn, req); });
  const fs::path d = dir_.path();
  // A certificate for the address the client dials, trusted by the test
  // through ca_file().
  if (run_program(
          {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
           "-nodes", "-keyout", (d / "key.pem").string(), "-out", (d / "cert.pem").string(),
           "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
          d / "openssl.log") != 0)
    return;
  // Reached only when openssl succeeded; on any earlier return, port_ stays 0 and ready_ stays
  // false.
  port_ = free_port();
  const std::string p = d.string();
  // Every file nginx writes (logs, pid, temp folders) lives in the temporary folder. daemon off
  // and master_process off keep the spawned pid as the serving process, so the SIGTERM in the
  // destructor stops it. proxy_buffering off and the 600 s read timeout let a gated reply wait
  // without nginx timing out.
  std::ofstream(d / "nginx.conf")
      << "daemon off; master_process off; worker_processes 1;\n"
      << "error_log " << p << "/error.log; pid " << p << "/nginx.pid;\n"
      << "events { worker_connections 64; }\n"
      << "http { access_log off;\n"
      << " client_body_temp_path " << p << "/t_body; proxy_temp_path " << p << "/t_proxy;\n"
      << " fastcgi_temp_path " << p << "/t_fcgi; uwsgi_temp_path " << p << "/t_uwsgi;\n"
      << " scgi_temp_path " << p << "/t_scgi;\n"
      << " server { listen 127.0.0.1:" << port_ << " ssl;\n"
      << "  ssl_certificate " << p << "/cert.pem; ssl_certificate_key " << p << "/key.pem;\n"
      << "  location / { proxy_pass http://127.0.0.1:" << backend_->port() << ";\n"
      << "   proxy_http_version 1.1; proxy_set_header Connection \"\";\n"
      << "   proxy_buffering off; proxy_read_timeout 600s; }\n"
      << " }\n}\n";
  nginx_ = spawn({"/usr/sbin/nginx", "-p", p, "-c", p + "/nginx.conf"}, d / "nginx.log");
  if (nginx_ < 0) return;
  // Polls up to 500 times at 10 ms, about five seconds, for nginx to accept connections; if it
  // never does, ready_ stays false.
  for (int i = 0; i < 500 && !ready_; ++i) {
    ready_ = connects(port_);
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Opens every gate first so any serve still waiting can return, then stops and reaps nginx, and
// destroys the backend while the mutex and maps that serve uses still exist.
ReleaseServer::~ReleaseServer() {
  {
    std::lock_guard l(mu_);
    for (auto& [path, open] : gates_) open = true;
  }
  cv_.notify_all();
  if (nginx_ > 0) {
    ::kill(nginx_, SIGTERM);
    int status;
    ::waitpid(nginx_, &status, 0);
  }
  backend_.reset();
}

std::string ReleaseServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// A later put to the same path replaces the earlier answer; a request past its lookup keeps the
// copy it took.
void ReleaseServer::put(const std::string& path, int status, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers) {
  std::lock_guard l(mu_);
  answers_[path] = Answer{status, std::move(body), std::move(headers)};
}

// Bytes are served with status 200 as an octet-stream body.
void ReleaseServer::put(const std::string& path, const pelk::Bytes& body) {
  put(path, 200, std::string(body.begin(), body.end()),
      {{"Content-Type", "application/octet-stream"}});
}

// Gating a path that was already opened closes it again for later requests.
void ReleaseServer::gate(const std::string& path) {
  std::lock_guard l(mu_);
  gates_[path] = false;
}

void ReleaseServer::open_gate(const std::string& path) {
  {
    std::lock_guard l(mu_);
    gates_[path] = true;
  }
  cv_.notify_all();
}

// Counts include requests still held at a gate, because serve counts and notifies before it waits:
// wait_asked(p) returns while p's first request is blocked. operator[] inserts a zero for a path
// not yet seen.
void ReleaseServer::wait_asked(const std::string& path, int n) {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return asked_[path] >= n; });
}

// find keeps this const lookup from inserting anything; an unseen path gives 0.
int ReleaseServer::asked(const std::string& path) const {
  std::lock_guard l(mu_);
  auto it = asked_.find(path);
  return it == asked_.end() ? 0 : it->second;
}

// Counts the request, wakes wait_asked, blocks while the path has a closed gate, then copies the
// answer under the lock so the write happens unlocked. A path never put gets the default Answer:
// 404 with an empty body.
void ReleaseServer::serve(Conn& conn, const HttpRequest& req) {
  Answer a;
  {
    std::unique_lock l(mu_);
    ++asked_[req.path];
    cv_.notify_all();
    cv_.wait(l, [&] {
      auto g = gates_.find(req.path);
      return g == gates_.end() || g->second;
    });
    auto it = answers_.find(req.path);
    if (it != answers_.end()) a = it->second;
  }
  // A 204 is sent without a body, whatever body was put.
  conn.write(reply(a.status, a.status == 204 ? "" : a.body, a.headers));
}

Signer::Signer(const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir_);
  // -W makes a key pair without a password and -f overwrites existing key files; ready_ records
  // whether minisign exited with 0.
  ready_ = run_program({"minisign", "-G", "-W", "-f", "-p", (dir_ / "key.pub").string(), "-s",
                        (dir_ / "key.sec").string()},
                       dir_ / "minisign.log") == 0;
}

std::string Signer::pubkey() const {
  // Base64 of the whole key.pub file as minisign wrote it.
  return base64_encode(read_file(dir_ / "key.pub"));
}

std::string Signer::sign(const pelk::Bytes& data, bool prehashed,
                         const std::string& trusted_comment) const {
  // A process-wide counter gives each blob its own input file, for example data-0 and then data-1,
  // so no two signings share an input.
  static std::atomic<int> counter{0};
  const fs::path file = dir_ / ("data-" + std::to_string(counter++));
  write_file(file, data);
  return sign_file(file, prehashed, trusted_comment);
}

std::string Signer::sign_file(const fs::path& file, bool prehashed,
                              const std::string& trusted_comment) const {
  // The signature goes next to the file with .minisig appended, for example pkg.minisig.
  const fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S",          "-s", (dir_ / "key.sec").string(),
                                   "-m",       file.string(), "-x", sig.string()};
  // -l asks minisign for the legacy, non-prehashed signature form.
  if (!prehashed) argv.push_back("-l");
  if (!trusted_comment.empty()) {
    argv.push_back("-t");
    argv.push_back(trusted_comment);
  }
  // A failed signing gives an empty string rather than throwing.
  if (run_program(argv, dir_ / "minisign.log") != 0) return "";
  return read_text(sig);
}

}  // namespace velquin::test
