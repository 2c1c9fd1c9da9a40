// velquin-invoke: runs the program's commands without a window, through the
// same router as the window. One JSON request a line on standard input:
//
//   {"id": <any>, "cmd": "<command>", "args": <JSON payload>, "headers": {…}}
//   {"id": <any>, "cmd": "<command>", "headers": {"x-…": "…"}, "body_b64": "…"}
//
// and one JSON reply a line on standard output:
//
//   {"id": …, "ok": <JSON result>}  {"id": …, "ok_b64": "<raw result>"}
//   {"id": …, "err": "<error text>"}
//
// A request of a custom URI scheme goes to that scheme's handler exactly as
// a web-view request would, and its answer prints with the headers in the
// order the handler set them:
//
//   {"id": …, "scheme_url": "pelk-stream://<token>/v.mp4", "headers": {"range": "bytes=0-"}}
//   {"id": …, "status": 206, "headers": {…}, "body_b64": "…"}
//
// {"id": …, "runner": "version"} asks the runner itself for the program's
// version: {"id": …, "version": "<the project's version>"}.
//
// A message on a per-call channel prints as {"id", "channel", "message"}
// before the call's reply, "channel" being the argument's key; any id but
// null names a channel. Each request runs once the one before it has
// answered, so a batch reads as a script; with --concurrent every request
// starts as soon as it is read, as the window runs them, and replies may
// come out of order (what cancelling a transfer needs). The runner exits
// after the last reply once standard input ends. --help lists every
// command. Folders come from the XDG variables and HOME, secrets go to the
// Secret Service.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/base64.h"
#include "common/format.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/line_reader.h"
#include "shell/config.h"
#include "shell/headless_app.h"
#include "shell/router.h"
#include "shell/update_rule.h"
#include "stream/scheme.h"

namespace {

using velquin::Json;
namespace ipc = velquin::ipc;

// Output writes whole lines, one writer at a time.
class Output {
 public:
  void line(const Json& value) {
    std::lock_guard lock(mu_);
    (void)velquin::json_write(stdout, value);  // long texts go out as they are, not copied
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

// Pending counts the calls that have not replied yet.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long count_ = 0;
};

Json reply(const Json& id, const char* key, Json value) {
  Json out = Json::object();
  out["id"] = id;
  out[key] = std::move(value);
  return out;
}

// ChannelPrinter prints a call's channel messages as lines of their own.
class ChannelPrinter final : public ipc::Channel {
 public:
  ChannelPrinter(Output& out, Json id, std::string key)
      : out_(out), id_(std::move(id)), key_(std::move(key)) {}
  void send(const Json& message) override {
    Json line = Json::object();
    line["id"] = id_;
    line["channel"] = key_;
    line["message"] = message;
    out_.line(line);
  }

 private:
  Output& out_;
  Json id_;
  std::string key_;
};

// headers_of: the request's "headers" (an object of texts), names in lower
// case as a page's are.
velquin::Result<ipc::Headers> headers_of(const Json& req) {
  using velquin::error;
  ipc::Headers out;
  auto headers = req.find("headers");
  if (headers == req.end() || headers->is_null()) return out;
  if (!headers->is_object()) return error("invalid request: `headers` must be an object");
  for (auto it = headers->begin(); it != headers->end(); ++it) {
    if (!it->is_string()) return error("invalid request: header values must be texts");
    std::string name = it.key();
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.emplace_back(std::move(name), it->get<std::string>());
  }
  return out;
}

// request: the invocation of one line, or the reason it cannot be one.
// The arguments move into it: they can hold 100 MB texts.
velquin::Result<ipc::Invocation> request(Json& req) {
  using velquin::error;
  if (!req.is_object()) return error("invalid request: not a JSON object");
  auto cmd = req.find("cmd");
  if (cmd == req.end() || !cmd->is_string()) return error("invalid request: `cmd` must be a text");
  ipc::Invocation inv;
  inv.cmd = cmd->get<std::string>();
  auto headers = headers_of(req);
  if (!headers) return error(std::move(headers).error());
  inv.headers = std::move(*headers);
  auto args = req.find("args");
  auto body = req.find("body_b64");
  if (body != req.end()) {
    if (args != req.end())
      return error("invalid request: `args` and `body_b64` exclude each other");
    if (!body->is_string()) return error("invalid request: `body_b64` must be a text");
    auto bytes = velquin::base64_decode(body->get_ref<const std::string&>());
    if (!bytes) return error("invalid request: `body_b64` is not Base64");
    inv.payload = std::move(*bytes);
  } else {
    inv.payload = args != req.end() ? std::move(*args) : Json::object();
  }
  return inv;
}

// scheme_request: the scheme request of a "scheme_url" line, sent to the
// handler registered for its scheme.
velquin::Result<void> scheme_request(velquin::shell::HeadlessApp& app, const Json& req,
                                     const Json& id, Output& out, Pending& pending) {
  using velquin::error;
  const Json& url = req["scheme_url"];
  if (!url.is_string()) return error("invalid request: `scheme_url` must be a text");
  velquin::platform::SchemeRequest sr;
  sr.uri = url.get<std::string>();
  sr.method = "GET";
  auto headers = req.find("headers");
  if (headers != req.end() && !headers->is_null()) {
    if (!headers->is_object()) return error("invalid request: `headers` must be an object");
    for (auto it = headers->begin(); it != headers->end(); ++it) {
      if (!it->is_string()) return error("invalid request: header values must be texts");
      sr.headers.emplace_back(it.key(), it->get<std::string>());
    }
  }
  const std::string scheme = sr.uri.substr(0, sr.uri.find(':'));
  if (scheme != velquin::stream::kScheme)
    return error(velquin::format_msg("no handler for the scheme {}", scheme));
  auto print = [&out, &pending, id](velquin::platform::SchemeResponse r) {
    Json line = Json::object();
    line["id"] = id;
    line["status"] = r.status;
    Json h = Json::object();
    for (const auto& [k, v] : r.headers) h[k] = v;
    line["headers"] = std::move(h);
    line["body_b64"] = velquin::base64_encode(r.body);
    out.line(line);
    pending.done();
  };
  pending.add();
  velquin::stream::on_scheme_request(app, sr, std::move(print));
  return {};
}

constexpr std::string_view kUsage =
    R"(Usage: velquin-invoke [--concurrent]
       velquin-invoke --help

Runs the program's commands without a window, through the same router as the
window. Reads one JSON request a line on standard input and writes one JSON
reply a line on standard output:

  {"id": 1, "cmd": "kv_get", "args": {"name": "a"}}
      {"id":1,"ok":null}
  {"id": 2, "cmd": "fs_append_raw", "headers": {"x-path": "doc:f"}, "body_b64": "aGk="}
      {"id":2,"ok":2}
  {"id": 3, "cmd": "fs_read_raw", "args": {"path": "doc:f", "offset": 0, "len": 2}}
      {"id":3,"ok_b64":"aGk="}
  {"id": 4, "cmd": "fs_read", "args": {"path": "doc:none"}}
      {"id":4,"err":"파일이 없습니다: doc:none"}

"args" is the JSON payload (an object of the arguments below); "headers" go
with it or with a raw body ("body_b64"). A channel argument (onProgress) takes
any id but null; its messages print as {"id", "channel", "message"} before
the reply, "channel" being the argument's name.
{"id", "scheme_url", "headers"} asks the pelk-stream scheme for a range of an
open stream and prints {"id", "status", "headers", "body_b64"}.
{"id", "runner": "version"} prints {"id", "version"}: the program's version.

Each request runs once the one before it has answered. --concurrent starts
each request as soon as it is read, as the window does: replies may then come
in any order, and a running transfer can be cancelled (http_cancel). The
runner ends after the last reply once its input ends (Ctrl-D); Ctrl-C stops it
at once. Folders follow XDG_DATA_HOME, XDG_CACHE_HOME and HOME; secrets go to
the session's Secret Service.

Commands:

)";

}  // namespace

int main(int argc, char** argv) {
  bool concurrent = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::string text(kUsage);
      text += velquin::shell::command_reference();
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    }
    if (arg == "--concurrent") {
      concurrent = true;
      continue;
    }
    std::fprintf(stderr, "velquin-invoke: unknown argument %s (see --help)\n", argv[i]);
    return 2;
  }

  Output out;
  Pending pending;
  velquin::shell::HeadlessApp app;
  if (auto r = velquin::shell::manage_state(app.state()); !r) {
    std::fprintf(stderr, "velquin-invoke: %s\n", r.error().c_str());
    return 1;
  }
  // The update rule over the compiled-in settings, as the window decides it.
  if (auto r = velquin::shell::manage_updates(app.state(), velquin::shell::plugin_settings(),
                                              velquin::shell::app_version());
      !r) {
    std::fprintf(stderr, "velquin-invoke: %s\n", r.error().c_str());
    return 1;
  }

  velquin::LineReader lines(STDIN_FILENO);
  std::string_view text;
  while (lines.next(text)) {
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto parsed = velquin::parse_json(text);
    if (!parsed) {
      out.line(reply(nullptr, "err", "invalid request: not JSON: " + parsed.error()));
      continue;
    }
    Json& req = *parsed;
    const Json id = req.is_object() && req.contains("id") ? req["id"] : Json(nullptr);
    if (req.is_object() && req.contains("runner") && req["runner"] == "version") {
      out.line(reply(id, "version", velquin::shell::app_version()));
      continue;
    }
    if (req.is_object() && req.contains("scheme_url")) {
      if (auto r = scheme_request(app, req, id, out, pending); !r)
        out.line(reply(id, "err", r.error()));
      if (!concurrent) pending.wait_all();
      continue;
    }
    auto inv = request(req);
    if (!inv) {
      out.line(reply(id, "err", inv.error()));
      continue;
    }
    inv->app = &app;
    // Any id names a channel but null, which names none (the command then
    // answers its argument error, as in the window).
    inv->open_channel = [&out, id](std::string_view key,
                                   const Json& channel) -> std::shared_ptr<ipc::Channel> {
      if (channel.is_null()) return nullptr;
      return std::make_shared<ChannelPrinter>(out, id, std::string(key));
    };
    inv->respond = [&out, &pending, id](ipc::CommandResult result) {
      if (!result) {
        out.line(reply(id, "err", result.error()));
      } else if (auto* bytes = std::get_if<pelk::Bytes>(&*result)) {
        out.line(reply(id, "ok_b64", velquin::base64_encode(*bytes)));
      } else {
        out.line(reply(id, "ok", std::get<Json>(std::move(*result))));
      }
      pending.done();
    };
    const std::string cmd = inv->cmd;
    pending.add();
    if (!velquin::shell::invoke_handler(std::move(*inv))) {
      out.line(reply(id, "err", velquin::format_msg("Command {} not found", cmd)));
      pending.done();
    }
    if (!concurrent) pending.wait_all();
  }
  pending.wait_all();
  return 0;
}
