// Test support for the updater: a release server on loopback HTTPS and a
// minisign key pair.
//
// ReleaseServer: the distribution's nginx with a certificate made for
// 127.0.0.1 by openssl, passing every request on to an HTTP server in the
// test. Paths answer what the test put there; a gated path holds its reply
// until the test opens the gate.
//
// Signer: a key pair made by the minisign tool, signing files with it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_server.h"
#include "pelk/bytes.h"

namespace velquin::test {

// run_program runs argv (no shell), its output to `log` (or nowhere);
// returns the exit status, or -1 when it did not run.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log = {});

// TempDir: a fresh folder under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  bool ready() const { return ready_; }
  // url: "https://127.0.0.1:<port><path>".
  std::string url(const std::string& path) const;
  // ca_file: the certificate to trust for it.
  std::filesystem::path ca_file() const { return dir_.path() / "cert.pem"; }

  // put: path answers status with body (and headers).
  void put(const std::string& path, int status, std::string body,
           std::vector<std::pair<std::string, std::string>> headers = {});
  void put(const std::string& path, const pelk::Bytes& body);
  // gate: path waits, once it is asked for, until open_gate.
  void gate(const std::string& path);
  // wait_asked blocks until path has been asked for at least `n` times.
  void wait_asked(const std::string& path, int n = 1);
  void open_gate(const std::string& path);
  // asked: how often path was asked for; requests: every request so far.
  int asked(const std::string& path) const;
  std::vector<HttpRequest> requests() const { return backend_->requests(); }

 private:
  struct Answer {
    int status = 404;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  void serve(Conn& conn, const HttpRequest& req);

  TempDir dir_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, bool> gates_;  // path -> open
  std::map<std::string, int> asked_;
  std::unique_ptr<HttpServer> backend_;
  int port_ = 0;
  pid_t nginx_ = -1;
  bool ready_ = false;
};

class Signer {
 public:
  // Signer makes a key pair without a password in dir.
  explicit Signer(const std::filesystem::path& dir);
  bool ready() const { return ready_; }
  // pubkey: Base64 of the public-key file, as the updater settings hold it.
  std::string pubkey() const;
  // sign: the signature file's text for data, prehashed or in the legacy
  // form, with that trusted comment.
  std::string sign(const pelk::Bytes& data, bool prehashed = true,
                   const std::string& trusted_comment = "") const;
  // sign_file: the same for a file.
  std::string sign_file(const std::filesystem::path& file, bool prehashed = true,
                        const std::string& trusted_comment = "") const;

 private:
  std::filesystem::path dir_;
  bool ready_ = false;
};

// read_file, write_file: whole files.
pelk::Bytes read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const pelk::Bytes& data);

}  // namespace velquin::test
