/*
 * Performs one GET into memory through net::Client and follows redirects in its own loop. Each hop
 * sends a request, collects the reply in a fresh MemorySink and, for a redirect status with a
 * Location, resolves the target with resolve_reference before the next hop. From the reply head,
 * MemorySink decides whether to read the body at all; the body is read only for a 2xx status
 * within the limit. The sink records the status, the Location, an oversize body and the client's
 * failure cause, which fetch turns into errors.
 */
#include "update/fetch.h"

#include <optional>
#include <string>
#include <string_view>

#include "common/format.h"
#include "net/url.h"
#include "platform/runtime.h"

namespace velquin::update {
namespace {

// The loop runs for hop 0 through 10, so it makes the first request plus up to ten redirects.
constexpr int kMaxRedirects = 10;

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ASCII case-insensitive equality for header names, so "Location" and "LOCATION" both match
// "location".
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// MemorySink keeps the head and, for a 2xx reply, the body up to a limit.
class MemorySink final : public net::Sink {
 public:
  explicit MemorySink(std::size_t limit) : limit_(limit) {}
  bool on_head(const net::ReplyHead& head) override {
    status = head.status;
    for (const auto& h : head.headers)
      if (ieq(h.name, "location")) location = h.value;
    if (status < 200 || status > 299) return false;  // the body is not wanted
    // A declared Content-Length over the limit is refused before any body byte arrives. A body
    // without a length is checked chunk by chunk in on_body.
    if (head.content_length && *head.content_length > limit_) {
      too_large = true;
      return false;
    }
    return true;
  }
  bool on_body(const char* data, std::size_t n) override {
    // Example: with limit 1048576, 1048000 bytes held and a 1000-byte chunk, the total of 1049000
    // exceeds the limit, so the sink marks too_large and stops.
    if (body.size() + n > limit_) {
      too_large = true;
      return false;
    }
    body.insert(body.end(), data, data + n);
    return true;
  }

  void on_failure(std::string_view why) override { cause = why; }

  int status = 0;
  std::optional<std::string> location;
  pelk::Bytes body;
  bool too_large = false;
  std::string cause;  // why the exchange failed, as the client said

 private:
  std::size_t limit_;
};

bool has_scheme(std::string_view ref) {
  std::size_t colon = ref.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(ref[0])) return false;
  for (char c : ref.substr(1, colon - 1))
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

std::optional<std::string> resolve_reference(const std::string& base, std::string_view ref) {
  auto b = net::parse_url(base);
  if (!b || !b->host) return std::nullopt;
  std::string joined;
  if (has_scheme(ref)) {
    joined = std::string(ref);
  } else if (ref.starts_with("//")) {
    joined = b->scheme + ":" + std::string(ref);
  } else {
    std::string origin = b->scheme + "://" + *b->host;
    if (b->port) origin += ":" + std::to_string(*b->port);
    if (ref.starts_with("/"))
      joined = origin + std::string(ref);
    else if (ref.starts_with("?"))
      joined = origin + b->path + std::string(ref);
    else if (ref.empty() || ref.starts_with("#"))
      joined = origin + b->path + (b->query ? "?" + *b->query : "");
    else
      joined = origin + b->path.substr(0, b->path.rfind('/') + 1) + std::string(ref);
  }
  // The parser removes dot segments and checks what was joined.
  auto u = net::parse_url(joined);
  // An absolute reference is joined unchanged, so a non-http(s) scheme such as ftp is refused only
  // here.
  if (!u || (u->scheme != "http" && u->scheme != "https")) return std::nullopt;
  return u->request_url();
}

Result<Fetched> fetch(const net::Client& client, const std::string& url, const FetchOptions& o) {
  auto first = net::parse_url(url);
  if (!first || (first->scheme != "http" && first->scheme != "https"))
    return error(format_msg("Not an http or https address: {}", url));
  // Each hop uses the parser's request form of the URL, not the caller's text.
  std::string at = first->request_url();
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    net::Request req;
    req.method = "GET";
    req.url = at;
    req.headers = {{"Accept", o.accept}};
    // A fresh sink per hop keeps an earlier hop's status, Location and body from carrying over.
    MemorySink sink(o.limit);
    // Nothing here signals this abort.
    net::Abort never;
    net::Sent sent = net::Sent::failed;
    platform::Runtime::wait_in_place([&] { sent = client.exchange(req, sink, never); });
    // Checked before the exchange result, so a reply the sink refused for its size is reported as
    // too large.
    if (sink.too_large) return error(format_msg("The reply from {} is too large", at));
    if (sent == net::Sent::aborted)
      return error(format_msg("The request to {} failed: the HTTP client stopped", at));
    if (sent == net::Sent::failed)
      return error(format_msg("The request to {} failed: {}", at,
                              sink.cause.empty() ? "no cause given" : sink.cause));
    // A redirect without a Location falls through and is returned as the final reply, with its 3xx
    // status and an empty body.
    if (is_redirect(sink.status) && sink.location) {
      auto next = resolve_reference(at, *sink.location);
      if (!next) return error(format_msg("{} redirects to an unusable address", at));
      if (o.https_only && !next->starts_with("https://"))
        return error(format_msg("{} redirects away from https", at));
      at = *next;
      continue;
    }
    // The URL returned is the one that gave the final reply, which differs from the requested one
    // after redirects.
    return Fetched{sink.status, std::move(sink.body), at};
  }
  // Reached only after eleven replies were all redirects.
  return error(format_msg("Too many redirects from {}", url));
}

}  // namespace velquin::update
