#include "download/names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace velquin::download {
namespace {

namespace fs = std::filesystem;

// Utf8Char: one character at a position of a text; len 1 with cp -1 for a
// byte that starts no well-formed sequence.
struct Utf8Char {
  std::int32_t cp;
  std::size_t len;
};

Utf8Char char_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return {-1, 1};
  std::int32_t cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  static constexpr std::int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {-1, 1};
  return {cp, len};
}

// The Unicode White_Space property.
bool is_white_space(std::int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_refused(std::int32_t cp) {
  return (cp >= 0 && cp <= 0x1F) || cp == '/' || cp == '\\' || (cp >= 0x7F && cp <= 0x9F);
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    Utf8Char c = char_at(s, begin);
    if (!is_white_space(c.cp)) break;
    begin += c.len;
  }
  // The end of the last character that is not white space.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    Utf8Char c = char_at(s, i);
    i += c.len;
    if (!is_white_space(c.cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

// cut_to: the longest prefix of s of at most n bytes that splits no character.
std::string_view cut_to(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<std::uint8_t>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

}  // namespace

std::string clean_name(std::string_view name) {
  // White space goes first, so that neither " .." nor " .env" can reach the
  // leading-dot rule with its dots still hidden behind a space.
  std::string_view trimmed = trim(name);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    Utf8Char c = char_at(trimmed, i);
    if (is_refused(c.cp))
      out += '_';
    else
      out.append(trimmed.substr(i, c.len));
    i += c.len;
  }
  for (char& ch : out) {
    if (ch != '.') break;
    ch = '_';
  }
  if (out.empty()) return "file";
  if (out.size() <= kMaxNameBytes) return out;
  NameParts parts = split_name(out);
  std::size_t budget = parts.ext.size() >= kMaxNameBytes ? 0 : kMaxNameBytes - parts.ext.size();
  std::string cut(cut_to(parts.stem, budget));
  cut += parts.ext;
  return cut;
}

NameParts split_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

namespace {

// candidate: the name with counter n, 0 being the name itself.
fs::path candidate(const fs::path& folder, const std::string& clean, std::uint64_t n) {
  if (n == 0) return folder / clean;
  NameParts parts = split_name(clean);
  std::string name(parts.stem);
  name += " (" + std::to_string(n) + ")";
  name += parts.ext;
  return folder / name;
}

}  // namespace

fs::path unique_name(const fs::path& folder, std::string_view name) {
  std::string clean = clean_name(name);
  for (std::uint64_t n = 0;; ++n) {
    fs::path p = candidate(folder, clean, n);
    if (!exists_following_links(p)) return p;
  }
}

pelk::Expected<fs::path, std::error_code> claim_unique_name(const fs::path& folder,
                                                            std::string_view name) {
  std::string clean = clean_name(name);
  for (std::uint64_t n = 0;; ++n) {
    fs::path p = candidate(folder, clean, n);
    if (exists_following_links(p)) continue;
    int fd;
    do fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ::close(fd);
      return p;
    }
    // Taken since the test, or a dangling link: try the next number.
    if (errno != EEXIST) return pelk::unexpected(std::error_code(errno, std::generic_category()));
  }
}

}  // namespace velquin::download
