// Custom URI schemes of the web view: one request, its answer, and the
// handlers that give it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ipc/invocation.h"
#include "pelk/bytes.h"
#include "pelk/crypto/secret.h"

namespace velquin::platform {

// The scheme of the app-local origin and of the command bridge.
inline constexpr std::string_view kLocalScheme = "velquin";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kLocalOrigin = "velquin://localhost";

// One request of a custom scheme, and its answer.
struct SchemeRequest {
  std::string uri;
  std::string method;
  std::string path;
  ipc::Headers headers;  // names in lower case
  pelk::Bytes body;
  std::string webview_label;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  ipc::Headers headers;
  // Wiped when released: stream answers carry decrypted video.
  pelk::crypto::SecretBytes body;
};

// A responder takes one response, from any thread. A request whose
// responders are all dropped unanswered is answered 500.
using SchemeResponder = std::function<void(SchemeResponse)>;
// A scheme handler runs on the main thread, once the request's body has
// been read, and may answer later. A body that cannot be read is answered
// 400 without calling the handler.
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

struct SchemeOptions {
  bool secure = true;
  bool cors_enabled = true;
};

}  // namespace velquin::platform
