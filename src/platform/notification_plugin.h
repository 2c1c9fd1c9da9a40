// The notification plugin: the commands "plugin:notification|<command>",
// the page's `Notification` object built on them (a document-start script),
// and the action listeners of the program.
//
// Commands (arguments as JSON members; replies):
//   notify {options}              shows one notification; null
//   show {options}                the same; replies its id
//   batch {notifications: [options…]}                         null
//   cancel {notifications: [id…]}, remove_active {notifications?: [id or {id}…]}
//                                 take shown ones down (no list: all); null
//   get_active {}                 [{id, title, body}…] still shown
//   get_pending {}                [] (nothing is ever scheduled)
//   register_action_types {types: [{id, actions: [{id, title}…]}…]}   null
//   register_listener {event, handler: channel}   the listener's id; events
//       "actionPerformed" {actionId, inputValue, notification} and
//       "closed" {id, notification}
//   remove_listener {id}          null
//   is_permission_granted {}      true, false, or null when undecided
//   request_permission {}, permission_state {}   "granted", "denied" or
//       "default" (the page's words); nothing is ever asked of the user
//   check_permissions {}          {"display": one of those}
// options: {id? (integer), title, body?, silent?, requireInteraction?
// (stays until dismissed), actionTypeId? (its actions become buttons), …};
// the whole object comes back in the events. list_channels, create_channel
// and delete_channel answer that the platform has no notification channels.
//
// A click on a notification's body is reported as the action "tap"; a click
// on a button as that button's title. The server gets keys of the plugin's
// own for the buttons ("button-<n>"), so no page's action id is mistaken
// for a click on the body and none reaches the server. The service's
// signals come on a thread of its own, and the listeners are called there,
// outside the registry's lock, with the activation token that the server
// sent with the click (to raise a window where the desktop guards focus).
//
// Every notification names the program: its name, its desktop entry (the
// "desktop-entry" hint) and its icon. Texts are bounded on the way out
// (notifications.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "ipc/invocation.h"
#include "platform/notifications.h"

namespace velquin::platform {

class NotificationPlugin : public std::enable_shared_from_this<NotificationPlugin> {
 public:
  struct ActionEvent {
    std::string action_id;
    std::optional<std::string> input;
    Json notification;
    std::string activation_token;  // empty when the server sent none
  };
  using ActionListener = std::function<void(const ActionEvent&)>;

  // app_name names the program on its notifications, desktop_entry its
  // installed desktop entry without ".desktop", icon its icon (a name in
  // the icon theme or a file's path); empty ones are left out.
  explicit NotificationPlugin(std::string app_name, std::string desktop_entry = {},
                              std::string icon = {});
  ~NotificationPlugin();

  // handle takes one command (for WebApp::add_plugin): false when the
  // plugin has no such command. The work runs on the runtime's workers.
  bool handle(std::string_view command, ipc::Invocation&& inv);

  // add_action_listener keeps the listener for the life of the plugin.
  void add_action_listener(ActionListener listener);

  // page_script: the document-start script that gives pages `Notification`.
  static std::string page_script();

 private:
  struct Shown {
    std::int64_t id;
    Json notification;
    std::vector<std::string> buttons;  // titles, by the index in their key
  };
  struct PageListener {
    std::uint64_t id;
    std::string event;
    std::shared_ptr<ipc::Channel> channel;
  };

  ipc::CommandResult run(std::string_view command, ipc::Invocation& inv);
  Result<NotificationService*> service();
  Result<std::int64_t> show(const Json& options, std::string_view command);
  void close_where(const std::function<bool(std::int64_t)>& pick);
  void on_action(std::uint32_t server_id, const std::string& key, const std::string& token);
  void on_closed(std::uint32_t server_id);
  void tell_pages(std::string_view event, const Json& message);

  std::string app_name_, desktop_entry_, icon_;
  std::mutex mu_;
  std::unique_ptr<NotificationService> service_;
  std::map<std::uint32_t, Shown> shown_;                          // by the service's id
  std::map<std::string, std::vector<std::string>> action_types_;  // button titles
  std::vector<ActionListener> listeners_;
  std::vector<PageListener> pages_;
  std::uint64_t next_listener_ = 1;
  std::int64_t next_id_ = 1 << 30;  // ids for options without one
};

// permission_word: the page's word for what the service said: "granted",
// "denied", or "default" (no answer in time).
std::string_view permission_word(ServerAnswer answer);

}  // namespace velquin::platform
