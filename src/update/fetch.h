// fetch: one GET into memory through the HTTP client, following redirects.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/http.h"
#include "pelk/bytes.h"

namespace velquin::update {

struct Fetched {
  int status = 0;    // the final reply's status
  pelk::Bytes body;  // read only when the status is 2xx
  std::string url;   // where the final reply came from
};

struct FetchOptions {
  std::string accept;       // the Accept header
  std::size_t limit = 0;    // the most body bytes taken
  bool https_only = false;  // refuse a redirect to plain http
};

// fetch follows up to ten redirects (301, 302, 303, 307, 308). Errors: a
// URL that is not http(s), a failed exchange ("The request to {} failed: "
// and the HTTP client's cause), a body over the limit, too many redirects. The wait for the network
// hands a runtime worker over.
Result<Fetched> fetch(const net::Client& client, const std::string& url, const FetchOptions& o);

// resolve_reference: ref (a Location value) against the absolute URL base;
// nothing when the result is no http(s) URL.
std::optional<std::string> resolve_reference(const std::string& base, std::string_view ref);

}  // namespace velquin::update
