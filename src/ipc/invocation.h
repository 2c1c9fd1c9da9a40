// The command interface between the front end and the command bodies.
//
// An Invocation is one call of a named command: its payload (a JSON value,
// normally an object of arguments, or raw bytes with request headers), the
// application handle, the calling window, the per-call channels and the
// responder that sends exactly one reply. The web-view layer and the
// headless runner (velquin-invoke) both build Invocations and hand them to
// the router (shell/router.h); command bodies never see where they came from.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "ipc/state.h"
#include "pelk/bytes.h"

namespace velquin::platform {
class PathResolver;
class Runtime;
}  // namespace velquin::platform

namespace velquin::ipc {

// Request headers, names in lower case, in the order they came.
using Headers = std::vector<std::pair<std::string, std::string>>;

// A successful reply: a JSON value or raw bytes.
using Reply = std::variant<Json, pelk::Bytes>;

// What a command body returns: its reply or its error text.
using CommandResult = Result<Reply>;

// Channel: sends messages back to the front end during a call (progress).
// A message that cannot be delivered is dropped.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(const Json& message) = 0;
};

// Window: the window whose web view sent the call. Window-system work
// (dialogs, dragging) goes through the platform layer behind it.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
};

// App: the application handle every command may take.
class App {
 public:
  virtual ~App() = default;
  virtual const platform::PathResolver& paths() const = 0;
  virtual platform::Runtime& runtime() = 0;
  virtual StateRegistry& state() = 0;
  // run_on_main runs fn on the main (event-loop) thread; headless, on a
  // thread of its own.
  virtual void run_on_main(std::function<void()> fn) = 0;
};

// Responder: sends the one reply of a call. Called once, from any thread.
using Responder = std::function<void(CommandResult)>;

struct Invocation {
  std::string cmd;
  std::variant<Json, pelk::Bytes> payload;
  Headers headers;
  App* app = nullptr;
  std::shared_ptr<Window> window;  // null when the web view has no window
  // open_channel resolves the channel id the front end passed as the
  // argument `key`; nullptr when the value names no channel.
  std::function<std::shared_ptr<Channel>(std::string_view key, const Json& id)> open_channel;
  Responder respond;

  bool raw() const { return std::holds_alternative<pelk::Bytes>(payload); }
  // defer takes the reply over: the body answers later, once, from any
  // thread, through the responder it gets back (empty when the call has
  // none), and what the body returns is not sent.
  Responder defer() {
    return std::exchange(respond, [](CommandResult) {});
  }
  // header returns the first header of that (lower-case) name.
  const std::string* header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return &v;
    return nullptr;
  }
};

// CommandFn: a command's entry point, decoding its arguments from the
// invocation and running its body. The router calls it inline (sync
// commands) or in a task on the runtime's workers (async commands) and
// sends what it returns.
using CommandFn = CommandResult (*)(Invocation& inv);

}  // namespace velquin::ipc
