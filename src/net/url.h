// Absolute URL parsing by the rules of the WHATWG URL Standard (no base
// URL, no state override). Only what the HTTP jobs need: the scheme in lower
// case, the failure rules (hosts of special schemes above all) and, for
// special schemes, the serialised form that is handed to the HTTP client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velquin::net {

struct Url {
  std::string scheme;  // lower case
  bool special = false;
  std::string username, password;     // percent-encoded
  std::optional<std::string> host;    // serialised (IPv6 in brackets)
  std::optional<std::uint16_t> port;  // null for the scheme's default port
  std::string path;                   // serialised; opaque paths as written
  std::optional<std::string> query, fragment;

  // href: the URL serialiser's output.
  std::string href() const;
  // request_url: href without the fragment, what is sent.
  std::string request_url() const;
};

// parse_url: the basic URL parser on input with no base; nullopt on failure.
std::optional<Url> parse_url(std::string_view input);

// web_url: the address check of every transfer. Errors: "주소가 올바르지
// 않습니다" when the text is no absolute URL, "http · https 주소만
// 받습니다({})" with the scheme when it is neither http nor https.
Result<Url> web_url(std::string_view text);

}  // namespace velquin::net
