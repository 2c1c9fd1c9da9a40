// The command bridge: how a call from a page is checked and handed on.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ipc/invocation.h"

namespace velquin::platform {

// The caller of one command, as the access check sees it.
struct Caller {
  std::string_view key;
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;
  std::string_view url;
};
// AccessCheck: success lets the call through; the error text is the reply.
// Runs on the main thread, before the call's body is read.
using AccessCheck = std::function<Result<void>(const Caller&)>;

// InvokeHandler: true when it took the call (and will reply, from any
// thread). Runs on the main thread: long work goes to the runtime.
using InvokeHandler = std::function<bool(ipc::Invocation&&)>;
// PluginHandler: the command part of the key; false when it has none such.
// Runs on the main thread, like the invoke handler.
using PluginHandler = std::function<bool(std::string_view command, ipc::Invocation&&)>;

// The document-start script of the command bridge.
std::string bridge_script();

}  // namespace velquin::platform
