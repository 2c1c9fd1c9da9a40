// MediaServer: the loopback HTTP server that feeds sealed video to the web
// view's media player, which will not load a custom-scheme source. It binds
// 127.0.0.1 on an ephemeral port, answers GET of "/<token>/<name>" only, and
// runs on a thread of its own with its own main context; the answers are
// built by a handler on the runtime's blocking pool, one piece at a time, so
// that a request holds at most one piece in memory while it is written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "pelk/crypto/secret.h"

namespace velquin::platform {

class Runtime;

// MediaBody: the rest of an answer after its first piece.
class MediaBody {
 public:
  virtual ~MediaBody() = default;
  // next: the following piece; an empty piece ends the body, nothing means
  // it failed, and the connection is then cut short.
  virtual std::optional<pelk::crypto::SecretBytes> next() = 0;
};

struct MediaAnswer {
  int status = 500;
  // Headers in order; "content-length" announces the whole body.
  std::vector<std::pair<std::string, std::string>> headers;
  pelk::crypto::SecretBytes first;
  std::unique_ptr<MediaBody> rest;  // null: first is the whole body
};

// MediaHandler: the answer to GET /<token>/... with the request's raw Range
// header, if any. Runs on the blocking pool.
using MediaHandler =
    std::function<MediaAnswer(std::string_view token, const std::optional<std::string>& range)>;

class MediaServer {
 public:
  // start binds and begins serving; the error text is the cause.
  static Result<std::unique_ptr<MediaServer>> start(Runtime& runtime, MediaHandler handler);
  ~MediaServer();  // stops serving and joins the server's thread
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const;
  // origin: "http://127.0.0.1:<port>".
  std::string origin() const;

  struct Impl;

 private:
  explicit MediaServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// media_src_script: the document-start script that points media elements
// (video, audio, source) given a "pelk-stream://<token>/<name>" address at
// "<origin>/<token>/<name>" instead, whether the address is set as a
// property, an attribute or in markup.
std::string media_src_script(std::string_view origin);

// csp_with_media_origin: the policy with origin added to its media-src
// directive (made from default-src when it has none).
std::string csp_with_media_origin(std::string_view csp, std::string_view origin);

}  // namespace velquin::platform
