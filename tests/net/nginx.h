// Nginx: the distribution's nginx on an ephemeral 127.0.0.1 port, run in
// the foreground from a temporary prefix: files under root() are served,
// PUT under /dav/ stores files there.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/loopback.h"

// environ hands this process's environment unchanged to the spawned nginx through posix_spawn.
extern char** environ;

namespace velquin::test {

// Each step of the constructor that fails returns early and leaves ready() false, so a missing or
// broken nginx makes tests skip rather than fail; the destructor stops only a process that was
// spawned and removes only a prefix that was created.
class Nginx {
 public:
  static constexpr const char* kBinary = "/usr/sbin/nginx";

  Nginx() {
    // Without an executable binary, the object owns no directory and no process.
    if (::access(kBinary, X_OK) != 0) return;
    std::string tmpl = (std::filesystem::temp_directory_path() / "velquin-nginx-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place inside tmpl, which is why its buffer is passed
    // and prefix_ is copied only afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    prefix_ = tmpl;
    std::filesystem::create_directories(root() / "dav");
    // The port is picked before nginx binds it, so the config below embeds a fixed number that
    // url() repeats.
    port_ = free_port();
    std::string p = prefix_.string();
    // daemon off and master_process off keep nginx as the direct child, so pid_ is the process to
    // signal; the log, pid and temp paths all sit under the prefix that the destructor removes.
    std::ofstream(prefix_ / "nginx.conf")
        << "daemon off; master_process off; worker_processes 1;\n"
        << "error_log " << p << "/error.log; pid " << p << "/nginx.pid;\n"
        << "events { worker_connections 64; }\n"
        << "http { access_log off; sendfile on;\n"
        << " client_body_temp_path " << p << "/t_body; proxy_temp_path " << p << "/t_proxy;\n"
        << " fastcgi_temp_path " << p << "/t_fcgi; uwsgi_temp_path " << p << "/t_uwsgi;\n"
        << " scgi_temp_path " << p << "/t_scgi;\n"
        << " server { listen 127.0.0.1:" << port_ << "; root " << p << "/www;\n"
        << "  location /dav/ { dav_methods PUT; create_full_put_path on; client_max_body_size 0; "
           "}\n"
        << " }\n}\n";
    std::string conf = (prefix_ / "nginx.conf").string();
    const char* argv[] = {kBinary, "-p", p.c_str(), "-c", conf.c_str(), nullptr};
    // Its output goes to the log, never to the caller's pipes.
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn takes argv as char* const*, hence the const_cast on the array of literals.
    int rc = ::posix_spawn(&pid_, kBinary, &fa, nullptr, const_cast<char**>(argv), environ);
    ::posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    // Ready once the port accepts connections.
    for (int i = 0; i < 500 && !ready_; ++i) {
      // Up to 500 polls 10 ms apart, about five seconds; if the port never accepts, ready_ stays
      // false but the running process is still killed in the destructor.
      ready_ = connects(port_);
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Nginx() {
    // pid_ stays -1 unless the spawn succeeded.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Reaping the child leaves no zombie and ends nginx before its prefix is deleted underneath
      // it.
      int status;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!prefix_.empty()) std::filesystem::remove_all(prefix_, ec);
  }
  // A copy would be a second owner of one process and one prefix, and both destructors would kill
  // and delete them.
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool ready() const { return ready_; }
  std::filesystem::path root() const { return prefix_ / "www"; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::filesystem::path prefix_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace velquin::test
