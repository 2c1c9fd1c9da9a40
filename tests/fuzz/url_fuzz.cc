// The URL parser on arbitrary text: never a crash; web_url accepts exactly
// the http and https URLs, and those serialise to a text that parses again
// to the same serialisation (the URL Standard's idempotence), since that
// serialisation is what the HTTP client is handed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = velquin::net::parse_url(text);
  auto web = velquin::net::web_url(text);
  if (url) {
    const bool http = url->scheme == "http" || url->scheme == "https";
    if (web.has_value() != http) __builtin_trap();
    if (!http) return 0;
    const std::string href = url->href();
    auto again = velquin::net::parse_url(href);
    if (!again || again->href() != href || web->href() != href) __builtin_trap();
  } else if (web) {
    __builtin_trap();
  }
  return 0;
}
