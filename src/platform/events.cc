// Events and per-call channels: messages to pages by script evaluation, and
// the "event" plugin (listen, unlisten, emit, emit_to).
#include "common/format.h"
#include "ipc/args.h"
#include "platform/app_impl.h"

namespace velquin::platform {
namespace {

// A per-call channel of one page.
class PageChannel final : public ipc::Channel {
 public:
  // Holds only the page's label and channel number. The window is looked up by label only when a
  // message runs, so a page closed meanwhile gets nothing.
  PageChannel(WebApp::Impl& impl, std::string label, std::uint64_t id)
      : impl_(impl), label_(std::move(label)), id_(id) {}
  void send(const Json& message) override { impl_.deliver(label_, id_, message); }

 private:
  WebApp::Impl& impl_;
  std::string label_;
  std::uint64_t id_;
};

}  // namespace

std::optional<std::uint64_t> channel_id(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  constexpr std::string_view prefix = "__CHANNEL__:";
  // Accepts the prefix followed by 1 to 15 decimal digits. Fifteen digits stay below 2^64, so n
  // cannot overflow. "__CHANNEL__:42" gives 42, while "__CHANNEL__:" and "__CHANNEL__:4a" give
  // nothing.
  if (!s.starts_with(prefix) || s.size() == prefix.size() || s.size() > prefix.size() + 15)
    return std::nullopt;
  std::uint64_t n = 0;
  for (char c : std::string_view(s).substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::uint64_t Events::listen(std::string event, std::string webview_label, std::uint64_t channel) {
  std::lock_guard l(mu_);
  // Ids come from one counter under the lock, so each listen gets a new id. The event is kept with
  // it, and unlisten must name both.
  const std::uint64_t id = next_++;
  listeners_.push_back(Listener{id, std::move(event), std::move(webview_label), channel});
  return id;
}

void Events::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard l(mu_);
  // An id given with a different event name removes nothing.
  std::erase_if(listeners_, [&](const Listener& x) { return x.id == id && x.event == event; });
}

std::vector<Listener> Events::matching(std::string_view event, const std::string* target) const {
  std::vector<Listener> out;
  // Matches are copied out under the lock, so emit delivers without holding it; a null target
  // matches every page.
  std::lock_guard l(mu_);
  for (const Listener& x : listeners_)
    if (x.event == event && (target == nullptr || x.webview_label == *target)) out.push_back(x);
  return out;
}

void WebApp::Impl::deliver(const std::string& label, std::uint64_t channel, const Json& message) {
  // The channel goes in as a decimal number and the message as JSON text. The && guard keeps the
  // script from throwing in a page where the bridge script has not run.
  std::string script = format_msg("window.__VELQUIN_IPC__&&window.__VELQUIN_IPC__.deliver({},{});",
                                  std::to_string(channel), dump_json(message));
  // The WebKit call runs on the main loop, and the view is looked up there.
  post_main([this, label, script = std::move(script)] {
    if (View* v = windows.find(label))
      webkit_web_view_evaluate_javascript(v->web_view.get(), script.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  });
}

std::shared_ptr<ipc::Channel> WebApp::Impl::page_channel(std::string label, std::uint64_t channel) {
  return std::make_shared<PageChannel>(*this, std::move(label), channel);
}

void WebApp::Impl::emit(std::string_view event, const Json& payload, const std::string* target) {
  // Each listener gets its own message, which carries its listen id so the page can tell its
  // listeners apart.
  for (const Listener& x : events.matching(event, target))
    deliver(x.webview_label, x.channel,
            Json{{"event", std::string(event)}, {"id", x.id}, {"payload", payload}});
}

bool WebApp::Impl::event_plugin(std::string_view cmd, ipc::Invocation&& inv) {
  ipc::Args args(inv);
  auto fail = [&](std::string e) { inv.respond(error(std::move(e))); };
  // Listeners are kept under the calling window's label; a call without a window uses an empty
  // label.
  const std::string label = inv.window ? inv.window->label() : std::string();
  if (cmd == "listen") {
    auto event = args.text("event");
    // The comma form answers with the error and still returns true, because the command was taken.
    if (!event) return fail(event.error()), true;
    auto handler = args.value("handler");
    if (!handler) return fail(handler.error()), true;
    auto ch = channel_id(*handler);
    if (!ch)
      return fail(ipc::arg_error("handler", inv.cmd, "invalid type: expected a channel")), true;
    inv.respond(ipc::Reply(Json(events.listen(std::move(*event), label, *ch))));
    return true;
  }
  if (cmd == "unlisten") {
    auto event = args.text("event");
    if (!event) return fail(event.error()), true;
    auto id = args.u64("eventId");
    if (!id) return fail(id.error()), true;
    events.unlisten(*event, *id);
    inv.respond(ipc::Reply(Json(nullptr)));
    return true;
  }
  if (cmd == "emit" || cmd == "emit_to") {
    std::optional<std::string> target;
    if (cmd == "emit_to") {
      auto t = args.text("target");
      if (!t) return fail(t.error()), true;
      target = *t;
    }
    auto event = args.text("event");
    if (!event) return fail(event.error()), true;
    const Json* payload = nullptr;
    // A payload that is not a JSON object, or one without a "payload" key, is emitted as null.
    if (const Json* p = std::get_if<Json>(&inv.payload); p && p->is_object())
      if (auto it = p->find("payload"); it != p->end()) payload = &*it;
    // For emit_to, the target is compared with the label each listener was registered under.
    emit(*event, payload ? *payload : Json(nullptr), target ? &*target : nullptr);
    inv.respond(ipc::Reply(Json(nullptr)));
    return true;
  }
  // Returning false lets dispatch answer that the command was not found.
  return false;
}

}  // namespace velquin::platform
