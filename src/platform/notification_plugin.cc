/*
 * Carries out the notification commands on the runtime's workers and keeps the registry that ties
 * the server's ids to the page's notifications. handle queues a command and run parses it. show
 * builds a Notice, sends it through the lazily created NotificationService and records it in
 * shown_ under the server's id. The service's signal thread calls on_action and on_closed, which
 * look that id up and pass the event to the program's listeners and, through tell_pages, to the
 * pages' channels. mu_ guards all shared state and is released around notify, close and the calls
 * out to listeners and channels.
 */
#include "platform/notification_plugin.h"

#include <algorithm>
#include <chrono>

#include "common/format.h"
#include "common/utf8.h"
#include "ipc/args.h"
#include "platform/runtime.h"

namespace velquin::platform {
namespace {

// How long a permission question waits for the service.
constexpr std::chrono::seconds kProbeLimit{5};

// Builds the reason text of an argument error from the kind of the value, as ipc::describe gives
// it, and the type that was expected.
std::string type_reason(const Json& v, std::string_view expected) {
  return format_msg("invalid type: {}, expected {}", ipc::describe(v), expected);
}

// member: an object's member, nullptr when absent or null.
const Json* member(const Json& object, std::string_view key) {
  // A non-object yields nullptr, so callers can ask any value for a member without checking its
  // type first; a JSON null counts as absent, so {"body": null} is the same as no body.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// payload_member: a member of the call's JSON payload, nullptr when absent.
const Json* payload_member(const ipc::Invocation& inv, std::string_view key) {
  // Only a JSON payload has members; a payload of another kind gives nullptr, the same as an
  // absent member.
  const Json* p = std::get_if<Json>(&inv.payload);
  return p == nullptr ? nullptr : member(*p, key);
}

// The server's key of button n, and back.
constexpr std::string_view kButtonKey = "button-";

// Button n goes to the server under the key "button-n", so 2 gives "button-2"; on_action maps it
// back to the title at index n of the Shown entry.
std::string button_key(std::size_t n) {
  return std::string(kButtonKey) + std::to_string(n);
}

std::optional<std::size_t> button_index(std::string_view key) {
  if (!key.starts_with(kButtonKey)) return std::nullopt;
  key.remove_prefix(kButtonKey.size());
  // Accepts one to four digits without a leading zero, so "button-3" gives 3, while "button-",
  // "button-03" and "button-12345" give nullopt; four digits keep n far from overflow.
  if (key.empty() || key.size() > 4 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
  std::size_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// notification_id: an id as a list gives it: a number or {id}.
std::optional<std::int64_t> notification_id(const Json& v) {
  // 7 and {"id": 7} both give 7; a float, a string or an object without an integer id gives
  // nullopt, which run reports as an argument error.
  const Json* n = v.is_object() ? member(v, "id") : &v;
  if (n == nullptr || !n->is_number_integer()) return std::nullopt;
  return n->get<std::int64_t>();
}

}  // namespace

std::string_view permission_word(ServerAnswer answer) {
  switch (answer) {
    case ServerAnswer::answered:
      return "granted";
    case ServerAnswer::none:
      return "denied";
    case ServerAnswer::no_answer_in_time:
      break;
  }
  return "default";
}

NotificationPlugin::NotificationPlugin(std::string app_name, std::string desktop_entry,
                                       std::string icon)
    : app_name_(std::move(app_name)),
      desktop_entry_(std::move(desktop_entry)),
      icon_(std::move(icon)) {}

// The service goes first: its thread, which calls back into this object,
// ends before the rest of the object does.
NotificationPlugin::~NotificationPlugin() {
  // The service is moved out under mu_ and destroyed when the function ends, after the lock is
  // released and before any member; left to member destruction, it would outlast shown_,
  // listeners_ and pages_, which are declared after it and destroyed first.
  std::unique_ptr<NotificationService> service;
  {
    std::lock_guard lock(mu_);
    service = std::move(service_);
  }
}

void NotificationPlugin::add_action_listener(ActionListener listener) {
  // on_action calls a copy of this list, so a listener added during a dispatch is first called on
  // the next action.
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(listener));
}

bool NotificationPlugin::handle(std::string_view command, ipc::Invocation&& inv) {
  // Any other name, or an invocation without an app to reach the runtime through, returns false
  // with inv left unmoved, so the caller can still use it.
  static constexpr std::string_view kCommands[] = {"notify",
                                                   "show",
                                                   "batch",
                                                   "cancel",
                                                   "remove_active",
                                                   "get_active",
                                                   "get_pending",
                                                   "register_action_types",
                                                   "register_listener",
                                                   "remove_listener",
                                                   "is_permission_granted",
                                                   "request_permission",
                                                   "permission_state",
                                                   "check_permissions",
                                                   "list_channels",
                                                   "create_channel",
                                                   "delete_channel"};
  bool known = false;
  for (std::string_view c : kCommands) known = known || c == command;
  if (!known || inv.app == nullptr) return false;
  // The invocation moves into a shared_ptr so the task can carry it by copy; self keeps the plugin
  // alive until the reply is sent, which requires the plugin to be owned by a std::shared_ptr.
  auto owned = std::make_shared<ipc::Invocation>(std::move(inv));
  owned->app->runtime().spawn([self = shared_from_this(), c = std::string(command), owned] {
    owned->respond(self->run(c, *owned));
  });
  return true;
}

Result<NotificationService*> NotificationPlugin::service() {
  std::lock_guard lock(mu_);
  // Created on first use and kept; creation waits, with mu_ held, until the signal thread has its
  // first connection, and a failure leaves service_ empty so the next call tries again.
  if (!service_) {
    // The callbacks hold only a weak pointer, so the signal thread never keeps the plugin alive,
    // and signals that arrive once it is gone are dropped.
    std::weak_ptr<NotificationPlugin> weak = weak_from_this();
    auto s = NotificationService::create(NotificationService::Callbacks{
        [weak](std::uint32_t id, const std::string& key, const std::string& token) {
          if (auto self = weak.lock()) self->on_action(id, key, token);
        },
        [weak](std::uint32_t id, std::uint32_t) {
          if (auto self = weak.lock()) self->on_closed(id);
        }});
    if (!s) return error(std::move(s).error());
    service_ = std::move(*s);
  }
  return service_.get();
}

Result<std::int64_t> NotificationPlugin::show(const Json& options, std::string_view command) {
  auto fail = [&](std::string reason) { return error(ipc::arg_error("options", command, reason)); };
  // Every field is checked before an id is taken or anything is shown, so bad options leave no
  // trace.
  if (!options.is_object()) return fail(type_reason(options, "struct Options"));
  const Json* title = member(options, "title");
  if (title == nullptr) return fail("missing field `title`");
  if (!title->is_string()) return fail(type_reason(*title, "a string"));
  Notice n;
  n.app_name = app_name_;
  n.desktop_entry = desktop_entry_;
  n.icon = icon_;
  // Cut here already: a page's text may be far longer than any notification.
  n.title = desktop_text(title->get_ref<const std::string&>(), kNoticeTitleBytes);
  // recorded is the options as given, with the id filled in below; get_active reads it and the
  // events send it back.
  Json recorded = options;
  std::int64_t id = 0;
  if (const Json* v = member(options, "id")) {
    if (!v->is_number_integer()) return fail(type_reason(*v, "i64"));
    id = v->get<std::int64_t>();
  }
  if (const Json* v = member(options, "body")) {
    if (!v->is_string()) return fail(type_reason(*v, "a string"));
    n.body = desktop_text(v->get_ref<const std::string&>(), kNoticeBodyBytes);
  }
  for (const char* flag : {"silent", "requireInteraction"}) {
    const Json* v = member(options, flag);
    if (v != nullptr && !v->is_boolean()) return fail(type_reason(*v, "a boolean"));
  }
  // Both flags were checked to be booleans above, so get<bool> cannot throw; requireInteraction
  // true sets the timeout to 0, and otherwise the server's choice, -1, stays.
  n.silent = member(options, "silent") != nullptr && member(options, "silent")->get<bool>();
  if (const Json* v = member(options, "requireInteraction"); v != nullptr && v->get<bool>())
    n.timeout_ms = 0;
  const Json* type = member(options, "actionTypeId");
  if (type != nullptr && !type->is_string()) return fail(type_reason(*type, "a string"));

  // Fetched before mu_ is taken, because service() takes mu_ itself and std::mutex is not
  // recursive.
  auto s = service();
  if (!s) return error(std::move(s).error());
  std::vector<std::string> buttons;
  {
    std::lock_guard lock(mu_);
    // An id of 0, given or absent, takes the next from next_id_, which starts at 1 << 30 =
    // 1073741824, far above the ids the page script counts from 1.
    if (id == 0) id = next_id_++;
    recorded["id"] = id;
    // An unknown actionTypeId is no error, only no buttons; at most kNoticeButtons (16) titles are
    // kept, and ["Reply", "Mark read"] go out as button-0 and button-1.
    if (type != nullptr)
      if (auto t = action_types_.find(type->get<std::string>()); t != action_types_.end())
        buttons = t->second;
    if (buttons.size() > kNoticeButtons) buttons.resize(kNoticeButtons);
    for (std::size_t i = 0; i < buttons.size(); ++i)
      n.actions.emplace_back(button_key(i), buttons[i]);
    // A shown notification with the same id is replaced by the server instead of a second
    // appearing; with several matches, the one with the highest server id is replaced.
    for (const auto& [server_id, shown] : shown_)
      if (shown.id == id) n.replaces = server_id;
  }
  // notify waits for the server up to 10 s, so it runs without mu_; on failure nothing is
  // recorded.
  auto server_id = (*s)->notify(n);
  if (!server_id) return error(std::move(server_id).error());
  std::lock_guard lock(mu_);
  // The replaced entry leaves under its old server id before the new one is stored under the id
  // the server returned, which may be the same.
  if (n.replaces != 0) shown_.erase(n.replaces);
  shown_[*server_id] = Shown{id, std::move(recorded), std::move(buttons)};
  return id;
}

void NotificationPlugin::close_where(const std::function<bool(std::int64_t)>& pick) {
  // Server ids are collected under mu_ and closed after it is released, as each close waits on the
  // bus; entries stay in shown_ until the server's NotificationClosed reaches on_closed.
  std::vector<std::uint32_t> ids;
  NotificationService* s = nullptr;
  {
    std::lock_guard lock(mu_);
    for (const auto& [server_id, shown] : shown_)
      if (pick(shown.id)) ids.push_back(server_id);
    s = service_.get();
  }
  // Without a service nothing was ever shown, so there is nothing to close.
  if (s == nullptr) return;
  for (std::uint32_t id : ids) s->close(id);
}

void NotificationPlugin::on_action(std::uint32_t server_id, const std::string& key,
                                   const std::string& token) {
  ActionEvent event;
  std::vector<ActionListener> listeners;
  {
    std::lock_guard lock(mu_);
    auto it = shown_.find(server_id);
    if (it == shown_.end()) return;  // another program's
    const std::vector<std::string>& buttons = it->second.buttons;
    // Servers send "default" for a click on the body, reported as "tap"; a button key maps to its
    // title, and a key beyond this notification's buttons is ignored.
    if (key == "default") {
      event.action_id = "tap";
    } else if (auto n = button_index(key); n && *n < buttons.size()) {
      event.action_id = buttons[*n];
    } else {
      return;  // no key of ours
    }
    event.notification = it->second.notification;
    event.activation_token = token;
    // Listeners are copied under mu_ and called after it is released, on the service's signal
    // thread, so a listener can call into the plugin without deadlocking.
    listeners = listeners_;
  }
  for (const ActionListener& l : listeners) l(event);
  Json message = Json::object();
  message["actionId"] = event.action_id;
  message["inputValue"] = nullptr;
  message["notification"] = event.notification;
  tell_pages("actionPerformed", message);
  // Acted on, it leaves the screen, also on servers that keep it there.
  NotificationService* s = nullptr;
  {
    std::lock_guard lock(mu_);
    s = service_.get();
  }
  // The entry itself leaves shown_ when the server's NotificationClosed reaches on_closed.
  if (s != nullptr) s->close(server_id);
}

void NotificationPlugin::on_closed(std::uint32_t server_id) {
  Json message = Json::object();
  {
    std::lock_guard lock(mu_);
    auto it = shown_.find(server_id);
    // Closes of another program's notifications, or of one already removed, are ignored; besides a
    // replacement in show, this is where an entry leaves shown_.
    if (it == shown_.end()) return;
    message["id"] = it->second.id;
    message["notification"] = std::move(it->second.notification);
    shown_.erase(it);
  }
  tell_pages("closed", message);
}

void NotificationPlugin::tell_pages(std::string_view event, const Json& message) {
  // Channels are picked by event name and copied under mu_, then sent to without it; a page that
  // listens twice for one event gets each message twice.
  std::vector<std::shared_ptr<ipc::Channel>> channels;
  {
    std::lock_guard lock(mu_);
    for (const PageListener& p : pages_)
      if (p.event == event) channels.push_back(p.channel);
  }
  for (const auto& c : channels) c->send(message);
}

ipc::CommandResult NotificationPlugin::run(std::string_view c, ipc::Invocation& inv) {
  ipc::Args args(inv);
  // The reply of commands that return nothing.
  const Json null = nullptr;
  if (c == "notify" || c == "show") {
    auto options = args.value("options");
    if (!options) return error(std::move(options).error());
    auto id = show(*options, inv.cmd);
    if (!id) return error(std::move(id).error());
    return ipc::Reply(c == "show" ? Json(*id) : null);
  }
  if (c == "batch") {
    auto list = args.array("notifications");
    if (!list) return error(std::move(list).error());
    // The first failure ends the batch with its error; notifications shown before it stay on
    // screen.
    for (const Json& options : *list)
      if (auto id = show(options, inv.cmd); !id) return error(std::move(id).error());
    return ipc::Reply(null);
  }
  if (c == "cancel" || c == "remove_active") {
    const Json* list = payload_member(inv, "notifications");
    // cancel requires the list, and asking args for it produces the usual missing-argument error;
    // remove_active without a list closes every shown notification.
    if (list == nullptr && c == "cancel") {
      auto missing = args.array("notifications");
      return error(std::move(missing).error());
    }
    if (list != nullptr && !list->is_array())
      return error(ipc::arg_error("notifications", inv.cmd, type_reason(*list, "a sequence")));
    std::vector<std::int64_t> ids;
    // Any entry that is neither an id nor {id} fails the whole call before anything is closed.
    if (list != nullptr)
      for (const Json& v : *list) {
        auto id = notification_id(v);
        if (!id) return error(ipc::arg_error("notifications", inv.cmd, type_reason(v, "an id")));
        ids.push_back(*id);
      }
    close_where([&](std::int64_t id) {
      return list == nullptr || std::find(ids.begin(), ids.end(), id) != ids.end();
    });
    return ipc::Reply(null);
  }
  if (c == "get_active") {
    Json out = Json::array();
    // Lists what the server has not yet reported closed; title and body come from the recorded
    // options, "" when absent.
    std::lock_guard lock(mu_);
    for (const auto& [server_id, shown] : shown_) {
      Json n = Json::object();
      n["id"] = shown.id;
      n["title"] = shown.notification.value("title", "");
      n["body"] = shown.notification.value("body", "");
      out.push_back(std::move(n));
    }
    return ipc::Reply(std::move(out));
  }
  // Nothing is ever scheduled, so nothing is ever pending.
  if (c == "get_pending") return ipc::Reply(Json::array());
  if (c == "register_action_types") {
    auto types = args.array("types");
    if (!types) return error(std::move(types).error());
    // Types are parsed into read and merged only when all are valid, so a bad entry changes
    // nothing. Only each action's title is kept, as the label and as the action id on_action
    // reports; an id repeated within one call gets the actions of all its entries, and one
    // registered earlier is replaced.
    std::map<std::string, std::vector<std::string>> read;
    for (const Json& t : *types) {
      const Json* id = member(t, "id");
      const Json* actions = member(t, "actions");
      if (id == nullptr || !id->is_string() || actions == nullptr || !actions->is_array())
        return error(ipc::arg_error("types", inv.cmd, type_reason(t, "struct ActionType")));
      auto& buttons = read[id->get<std::string>()];
      for (const Json& a : *actions) {
        const Json* aid = member(a, "id");
        const Json* title = member(a, "title");
        if (aid == nullptr || !aid->is_string() || title == nullptr || !title->is_string())
          return error(ipc::arg_error("types", inv.cmd, type_reason(a, "struct Action")));
        buttons.push_back(title->get<std::string>());
      }
    }
    std::lock_guard lock(mu_);
    for (auto& [id, buttons] : read) action_types_[id] = std::move(buttons);
    return ipc::Reply(null);
  }
  if (c == "register_listener") {
    auto event = args.text("event");
    if (!event) return error(std::move(event).error());
    auto channel = args.channel("handler");
    if (!channel) return error(std::move(channel).error());
    // The service is connected now, so that its signals reach the listener.
    if (auto s = service(); !s) return error(std::move(s).error());
    std::lock_guard lock(mu_);
    // Listener ids count from 1 and are never reused; removing an unknown id is no error.
    const std::uint64_t id = next_listener_++;
    pages_.push_back(PageListener{id, std::move(*event), std::move(*channel)});
    return ipc::Reply(Json(id));
  }
  if (c == "remove_listener") {
    auto id = args.u64("id");
    if (!id) return error(std::move(id).error());
    std::lock_guard lock(mu_);
    std::erase_if(pages_, [&](const PageListener& p) { return p.id == *id; });
    return ipc::Reply(null);
  }
  if (c == "is_permission_granted") {
    // The probe blocks up to kProbeLimit, 5 s; any answer of the server, even an error, gives
    // true, no bus or owner gives false, and no answer in time gives null.
    switch (probe_notification_server(kProbeLimit)) {
      case ServerAnswer::answered:
        return ipc::Reply(Json(true));
      case ServerAnswer::none:
        return ipc::Reply(Json(false));
      case ServerAnswer::no_answer_in_time:
        break;
    }
    return ipc::Reply(null);
  }
  if (c == "request_permission" || c == "permission_state" || c == "check_permissions") {
    // The probe's answer mapped through permission_word; check_permissions wraps it as {"display":
    // word}.
    const Json word = std::string(permission_word(probe_notification_server(kProbeLimit)));
    if (c != "check_permissions") return ipc::Reply(word);
    Json out = Json::object();
    out["display"] = word;
    return ipc::Reply(std::move(out));
  }
  // Reached only by list_channels, create_channel and delete_channel, the names in kCommands that
  // no branch above takes.
  return error(format_msg("notification.{}: this platform has no notification channels", c));
}

std::string NotificationPlugin::page_script() {
  // The script does nothing in a frame or without the IPC object. Clicks and closes come through
  // one pair of listeners registered before the first notify; ids count from 1 per page, and a
  // failed notify drops the notification and fires "error". close asks the plugin only while the
  // notification is still in the page's map.
  return R"JS((() => {
  "use strict";
  const ipc = window.__VELQUIN_IPC__;
  if (!ipc || window.top !== window) return;
  const call = (cmd, args) => ipc.invoke("plugin:notification|" + cmd, args || {});
  const shown = new Map();
  let permission = "default";
  let nextId = 1;
  let listening = null;
  // One listener per page for clicks and closes, registered before the first notification.
  function listen() {
    if (!listening) {
      listening = Promise.all([
        call("register_listener", { event: "actionPerformed", handler: new ipc.Channel((m) => {
          const n = m && m.notification ? shown.get(m.notification.id) : undefined;
          if (n) n._fire("click");
        }) }),
        call("register_listener", { event: "closed", handler: new ipc.Channel((m) => {
          const n = m ? shown.get(m.id) : undefined;
          if (n) { shown.delete(m.id); n._fire("close"); }
        }) }),
      ]).catch(() => {});
    }
    return listening;
  }
  class Notification extends EventTarget {
    #id;
    constructor(title, options = {}) {
      super();
      if (arguments.length === 0) throw new TypeError("Notification needs a title");
      const o = options || {};
      this.title = String(title);
      this.body = o.body === undefined ? "" : String(o.body);
      this.tag = o.tag === undefined ? "" : String(o.tag);
      this.icon = o.icon === undefined ? "" : String(o.icon);
      this.data = o.data === undefined ? null : o.data;
      this.silent = !!o.silent;
      this.requireInteraction = !!o.requireInteraction;
      this.onclick = this.onshow = this.onclose = this.onerror = null;
      this.#id = nextId++;
      const id = this.#id;
      shown.set(id, this);
      listen()
        .then(() => call("notify", { options: { id, title: this.title, body: this.body,
          silent: this.silent, requireInteraction: this.requireInteraction } }))
        .then(() => this._fire("show"), () => { shown.delete(id); this._fire("error"); });
    }
    _fire(type) {
      const e = new Event(type, { cancelable: true });
      const h = this["on" + type];
      if (typeof h === "function") h.call(this, e);
      this.dispatchEvent(e);
    }
    close() {
      if (shown.delete(this.#id))
        call("remove_active", { notifications: [this.#id] }).catch(() => {});
    }
    static get permission() { return permission; }
    static get maxActions() { return 0; }
    static requestPermission(callback) {
      return call("request_permission").catch(() => "denied").then((p) => {
        permission = p;
        if (typeof callback === "function") callback(p);
        return p;
      });
    }
  }
  // Asked once the page has loaded: a request still open holds up the
  // page's load event, and with it the first paint.
  const ask = () => call("permission_state").then((p) => { permission = p; }, () => {});
  if (document.readyState === "complete") ask();
  else window.addEventListener("load", ask, { once: true });
  Object.defineProperty(window, "Notification", {
    value: Notification, writable: true, configurable: true, enumerable: false,
  });
})();
)JS";
}

}  // namespace velquin::platform
