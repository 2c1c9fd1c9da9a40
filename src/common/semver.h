// Semantic versions (Semantic Versioning 2.0.0): major.minor.patch with an
// optional pre-release part after "-" and build metadata after "+".
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velquin {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;  // dot-separated identifiers; empty when absent
  bool operator==(const SemVer&) const = default;
};

// parse_semver: the version of a text such as "0.0.36" or "1.2.3-beta.1";
// nothing for a text that is not one (leading zeros in numbers, empty
// identifiers, characters outside [0-9A-Za-z-]).
std::optional<SemVer> parse_semver(std::string_view text);

// to_string: the version written back, "1.2.3-beta.1+exp.5".
std::string to_string(const SemVer& v);

// compare_semver orders by precedence (major, minor, patch as numbers; a
// pre-release below the same version without one; pre-release identifiers
// one by one) and, where precedence ties, by the build metadata compared
// the same way, so that two different versions are never equal. Numeric
// identifiers order by value and below alphanumeric ones.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace velquin
