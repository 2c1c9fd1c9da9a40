/*
 * Tests resolve_reference, which turns a Location header into the URL to follow from a base URL,
 * or into nothing when the target is refused.
 */
#include "update/fetch.h"

#include <gtest/gtest.h>

namespace velquin::update {
namespace {

// Where a Location header leads from https://dl.example/a/b/latest.json?x=1.
TEST(Fetch, RedirectTargets) {
  const std::string base = "https://dl.example/a/b/latest.json?x=1";
  struct Case {
    const char* location;
    const char* target;  // "" for none
  } cases[] = {
      {"https://cdn.example/p/v.tar.gz", "https://cdn.example/p/v.tar.gz"},
      {"//cdn.example/p", "https://cdn.example/p"},
      {"/other.json", "https://dl.example/other.json"},
      {"next.json", "https://dl.example/a/b/next.json"},
      {"../up.json", "https://dl.example/a/up.json"},
      {"?y=2", "https://dl.example/a/b/latest.json?y=2"},
      {"http://plain.example/p", "http://plain.example/p"},
      {"HTTPS://CDN.EXAMPLE/P", "https://cdn.example/P"},
      {"ftp://files.example/p", ""},
      {"javascript:alert(1)", ""},
      {"https://", ""},
  };
  // Scheme-relative and relative references take the missing parts from the base, and a bare query
  // replaces only the query. Scheme and host are lowercased while the path keeps its case. Other
  // schemes, or a missing host, give nothing, which compares as "".
  for (const Case& c : cases) {
    auto r = resolve_reference(base, c.location);
    EXPECT_EQ(r.value_or(""), c.target) << c.location;
  }
}

}  // namespace
}  // namespace velquin::update
