// The app-local origin ("velquin://localhost"): the embedded front end,
// answered by the local handler off the main thread.
#include "platform/app_impl.h"

namespace velquin::platform {
namespace {

// The origin ("scheme://host[:port]") of a URL; empty when it has none.
std::string origin_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", sep + 3);
  return std::string(url.substr(0, end));
}

}  // namespace

std::string calling_origin(std::string_view origin_header, std::string_view page_url) {
  if (origin_header.empty() || origin_header == "null") return origin_of(page_url);
  return std::string(origin_header);
}

void WebApp::Impl::serve_local(WebKitURISchemeRequest* req) {
  SchemeResponder reply = PendingRequest::responder(std::make_shared<PendingRequest>(req));
  const char* path = webkit_uri_scheme_request_get_path(req);
  if (!local) return reply(SchemeResponse{404, "text/plain", {}, {}});
  // Decompression runs off the main thread.
  self.runtime().spawn_blocking(
      [fn = local, path = std::string(path ? path : ""), reply] { reply(fn(path)); });
}

}  // namespace velquin::platform
