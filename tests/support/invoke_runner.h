// InvokeRunner: build/bin/velquin-invoke in a desktop session of its own
// (a private session bus and an unlocked gnome-keyring), with HOME and the
// XDG folders in a given directory. Requests go in as JSON lines, replies
// come back as JSON lines; the runner answers them in order unless started
// with "--concurrent". Starting a second runner on the same directory
// after the first ended finds the same keyring and files again.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace velquin::test {

class InvokeRunner {
 public:
  // Session::none runs the runner with a session bus address that leads
  // nowhere, as on a desktop without a Secret Service.
  enum class Session { own, none };

  // Options: further environment (name, value; later entries win), another
  // program to run in the same session in place of velquin-invoke (it must
  // speak JSON lines on its standard output too) and the program's
  // arguments ("--concurrent").
  struct Options {
    std::vector<std::pair<std::string, std::string>> env;
    std::string program;
    std::vector<std::string> args;
  };

  explicit InvokeRunner(std::filesystem::path home, Session session = Session::own,
                        Options options = {});
  ~InvokeRunner();
  InvokeRunner(const InvokeRunner&) = delete;
  InvokeRunner& operator=(const InvokeRunner&) = delete;

  // send writes one request line.
  void send(const Json& request);
  // send_line writes one raw line.
  void send_line(const std::string& line);
  // read reads one output line (null at the end of the output).
  Json read();
  // read_line reads one output line as text, without its newline (empty
  // at the end of the output); valid until the next read.
  std::string_view read_line();
  // call sends {"id", "cmd", "args"} and reads up to its reply; channel
  // lines on the way are kept in messages().
  Json call(const std::string& cmd, Json args);
  // psc: the reply of psc(name, args).
  Json psc(const std::string& name, Json args = Json::array());
  // finish closes standard input, reads what is left and returns the exit
  // status.
  int finish();

  const std::vector<Json>& messages() const { return messages_; }
  // stderr_text: what the runner wrote to standard error so far.
  std::string stderr_text() const;

 private:
  // end_session ends every process the session started.
  void end_session();

  std::filesystem::path home_;
  std::string mark_;  // the environment entry every process of the session carries
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
  FILE* in_ = nullptr;    // the runner's standard input
  FILE* out_ = nullptr;   // the runner's standard output
  char* line_ = nullptr;  // the last line read, kept for the next
  size_t line_cap_ = 0;
  long next_id_ = 1;
  std::vector<Json> messages_;
  std::vector<Json> early_;  // replies read while waiting for another
};

// keyring_password: the password test keyrings are made with: the
// session's VELQUIN_KEYRING_PASSWORD, else one made for this process.
std::string keyring_password();

}  // namespace velquin::test
