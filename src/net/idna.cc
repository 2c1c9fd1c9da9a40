#include "net/idna.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace velquin::net {
namespace {

// Errors that the flags above turn off: ICU checks hyphens and DNS lengths
// always and only reports them.
constexpr std::uint32_t kIgnored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                   UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                   UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// converter: one for the process; ICU's UTS #46 object is immutable and safe
// to share between threads. Null when ICU cannot make it (its data missing).
const UIDNA* converter() {
  static const UIDNA* idna = [] {
    UErrorCode ec = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &ec);
    return U_SUCCESS(ec) ? p : nullptr;
  }();
  return idna;
}

using Convert = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                            UErrorCode*);

// run: one ICU conversion of a whole name; the output and its error bits,
// or nullopt when ICU itself failed.
std::optional<std::pair<std::string, std::uint32_t>> run(Convert convert, std::string_view in) {
  const UIDNA* idna = converter();
  if (idna == nullptr || in.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(in.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode ec = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = convert(idna, in.data(), static_cast<int32_t>(in.size()), out.data(),
                        static_cast<int32_t>(out.size()), &info, &ec);
    if (ec == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(ec)) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return std::pair{std::move(out), static_cast<std::uint32_t>(info.errors)};
  }
  return std::nullopt;
}

// ICU 72 carries the Unicode 15.0 mapping table, which maps U+1E9E (capital
// sharp s) to "ss"; since Unicode 15.1 it maps to U+00DF, which
// non-transitional processing keeps. Map it first, as the newer table does.
std::string with_newer_mappings(std::string_view domain) {
  std::string out(domain);
  for (std::size_t at = out.find("\xE1\xBA\x9E"); at != std::string::npos;
       at = out.find("\xE1\xBA\x9E", at))
    out.replace(at, 3, "\xC3\x9F");
  return out;
}

// decodes_to_ace: whether a label of the name decodes to one that starts
// with "xn--" again, which UTS #46 refuses when hyphens go unchecked (a
// rule newer than ICU 72).
bool decodes_to_ace(std::string_view name) {
  auto unicode = run(&uidna_nameToUnicodeUTF8, name);
  if (!unicode) return true;
  std::string_view rest = unicode->first;
  for (;;) {
    std::size_t dot = rest.find('.');
    if (rest.substr(0, 4) == "xn--") return true;
    if (dot == std::string_view::npos) return false;
    rest.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (std::all_of(domain.begin(), domain.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // ToASCII either gives this back or fails on a label the web uses all
    // the same ("xn--" labels that are no valid Punycode): lower-case it.
    std::string out(domain);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (out.empty()) return std::nullopt;
    return out;
  }
  const std::string name = with_newer_mappings(domain);
  auto ascii = run(&uidna_nameToASCII_UTF8, name);
  if (!ascii || (ascii->second & ~kIgnored) != 0) return std::nullopt;
  if ((ascii->second & UIDNA_ERROR_HYPHEN_3_4) != 0 && decodes_to_ace(name)) return std::nullopt;
  if (ascii->first.empty()) return std::nullopt;
  return std::move(ascii->first);
}

}  // namespace velquin::net
