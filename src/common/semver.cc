/*
 * Parses, prints and orders semantic versions. parse_semver cuts off build metadata at the first
 * "+", then the pre-release part at the first "-" of what is left, and reads the remaining three
 * dot-separated numbers; identifiers_ok checks both cut-off parts. compare_semver compares the
 * three numbers, then pre-release identifiers through compare_identifiers, then build metadata as
 * a last tie-breaker.
 */
#include "common/semver.h"

#include <charconv>

namespace velquin {
namespace {

bool parse_number(std::string_view s, std::uint64_t& out) {
  // "0" passes but "01" does not; from_chars fails past the uint64 range, and the whole text must
  // be consumed, so "1a" fails.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// An empty string counts as all digits; identifiers_ok rejects empty identifiers before this is
// asked.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// identifiers_ok: dot-separated, non-empty, [0-9A-Za-z-]; numeric
// pre-release identifiers carry no leading zero (build metadata may).
bool identifiers_ok(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = s.find('.', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view id = s.substr(start, end - start);
    if (id.empty()) return false;
    for (char c : id) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alnum && c != '-') return false;
    }
    // Only pre-release identifiers follow the rule: "01" is refused there but kept in build
    // metadata; "0" passes in both.
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (end == s.size()) return true;
    start = end + 1;
  }
}

// compare_numeric: two digit strings by value, whatever their length; equal
// values with different leading zeros order by length.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // find_first_not_of gives npos for all zeros, clamped to the size, so "000" becomes the empty
  // view, the value zero.
  std::string_view va = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  std::string_view vb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  // A longer digit string without leading zeros is the larger value: "10" against "9" compares
  // sizes 2 and 1, giving greater.
  if (auto c = va.size() <=> vb.size(); c != 0) return c;
  if (auto c = va <=> vb; c != 0) return c;
  // Same value: "01" against "1" orders greater by length, reachable only in build metadata.
  return a.size() <=> b.size();
}

// compare_identifiers: dot-separated lists one identifier at a time; a list
// that runs out first is the lower.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  for (;;) {
    std::size_t ea = a.find('.'), eb = b.find('.');
    // Without a dot, find gives npos and substr takes the rest of the list.
    std::string_view ia = a.substr(0, ea), ib = b.substr(0, eb);
    bool na = all_digits(ia), nb = all_digits(ib);
    std::strong_ordering c = na && nb ? compare_numeric(ia, ib)
                             : na     ? std::strong_ordering::less
                             : nb     ? std::strong_ordering::greater
                                      : ia <=> ib;
    if (c != 0) return c;
    bool more_a = ea != std::string_view::npos, more_b = eb != std::string_view::npos;
    // "alpha" against "alpha.1": equal first identifiers, then false <=> true, so the shorter list
    // is less.
    if (!more_a || !more_b) return more_a <=> more_b;
    a.remove_prefix(ea + 1);
    b.remove_prefix(eb + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Build metadata is cut first so that a "-" inside it, as in "1.0.0+a-b", is not taken for a
  // pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!identifiers_ok(v.build, false)) return std::nullopt;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!identifiers_ok(v.pre, true)) return std::nullopt;
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = i < 2 ? core.find('.') : core.size();
    if (dot == std::string_view::npos) return std::nullopt;
    if (!parse_number(core.substr(0, dot), *parts[i])) return std::nullopt;
    core = i < 2 ? core.substr(dot + 1) : std::string_view();
  }
  return v;
}

std::string to_string(const SemVer& v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Here both have a pre-release.
  if (!a.pre.empty())
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // Build metadata has no precedence; it only breaks the tie, none first.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  // Both build parts empty: numbers and pre-release already matched, so the versions are equal.
  if (a.build.empty()) return std::strong_ordering::equal;
  return compare_identifiers(a.build, b.build);
}

}  // namespace velquin
