/*
 * Serves the application's own pages from a compiled-in table of brotli-compressed files.
 * serve_asset percent-decodes the request path, resolve_asset maps it to a table entry with a
 * fallback to index.html, AssetTable::get decompresses it, and content_type_for picks the media
 * type by extension or by the first bytes. HTML responses also get the given content security
 * policy with the table's script hashes added to script-src.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace velquin::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// utf8_lossy: valid UTF-8 kept, every maximal invalid part replaced by U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  auto cont = [&](std::size_t k) {
    return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
  };
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (b < 0x80) {
      n = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = cont(i + 1) ? 2 : 0;
    } else if (b >= 0xE0 && b <= 0xEF) {
      auto b1 = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
      // E0 and F0 demand a high enough second byte to rule out overlong forms; ED excludes
      // surrogates and F4 keeps code points at or under U+10FFFF.
      bool ok1 = cont(i + 1) && !(b == 0xE0 && b1 < 0xA0) && !(b == 0xED && b1 >= 0xA0);
      n = ok1 && cont(i + 2) ? 3 : 0;
    } else if (b >= 0xF0 && b <= 0xF4) {
      auto b1 = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
      bool ok1 = cont(i + 1) && !(b == 0xF0 && b1 < 0x90) && !(b == 0xF4 && b1 >= 0x90);
      n = ok1 && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    // Each byte that begins no valid sequence becomes its own U+FFFD, so a truncated "\xE2\x82"
    // followed by "A" gives two replacement characters and then "A".
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  // Only the text side is lowercased, so suffixes must be lower case; "INDEX.HTML" matches
  // ".html".
  return std::equal(suffix.rbegin(), suffix.rend(), s.rbegin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

std::optional<pelk::Bytes> brotli_decompress(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!st) return std::nullopt;
  pelk::Bytes out;
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  std::uint8_t buf[1 << 16];
  for (;;) {
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    auto r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out,
                                           nullptr);
    out.insert(out.end(), buf, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS)
      return avail_in == 0 ? std::optional(out) : std::nullopt;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // error, or the stream ended early
  }
}

}  // namespace

const AssetFile* AssetTable::find(std::string_view path) const {
  // lower_bound needs files sorted by path ascending; the match must be exact, so "/a" never finds
  // "/a.html".
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const AssetFile& f, std::string_view p) { return f.path < p; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

std::optional<pelk::Bytes> AssetTable::get(std::string_view path) const {
  const AssetFile* f = find(path);
  if (f == nullptr) return std::nullopt;
  // Decompresses on every call; a missing path and corrupt data both give nullopt.
  return brotli_decompress(f->data, f->size);
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view page) const {
  std::vector<std::string> out(script_hashes.begin(), script_hashes.end());
  for (const PageHashes& p : page_hashes)
    if (p.page == page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  return out;
}

std::string percent_decode(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Only "%" with two hex digits is decoded; "%zz" or a trailing "%4" stays literal, and "%2F"
    // yields "/" before the lookup.
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      raw += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    } else {
      raw += path[i];
    }
  }
  return utf8_lossy(raw);
}

std::pair<const AssetFile*, bool> resolve_asset(const AssetTable& t,
                                                std::string_view request_path) {
  std::string name = percent_decode(request_path);
  // The emptiness test runs before the slash is removed, so "/" leaves an empty name and tries
  // "/", "/.html" and "//index.html" first.
  if (name.empty())
    name = "index.html";
  else if (name.front() == '/')
    name.erase(0, 1);
  // Example: "/about" tries "/about", "/about.html", then "/about/index.html".
  for (const std::string& key : {"/" + name, "/" + name + ".html", "/" + name + "/index.html"})
    if (const AssetFile* f = t.find(key)) return {f, false};
  // The pointer is null when the table lacks "/index.html"; the flag marks the fallback.
  return {t.find("/index.html"), true};
}

std::string content_type_for(std::string_view path, pelk::ByteView content) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},       {".htm", "text/html"},     {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},      {".json", "application/json"},
      {".map", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},   {".gif", "image/gif"},
      {".webp", "image/webp"},      {".avif", "image/avif"},   {".ico", "image/x-icon"},
      {".wav", "audio/wav"},        {".mp3", "audio/mpeg"},    {".ogg", "audio/ogg"},
      {".caf", "audio/x-caf"},      {".mp4", "video/mp4"},     {".webm", "video/webm"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},  {".ttf", "font/ttf"},
      {".otf", "font/otf"},         {".txt", "text/plain"},    {".wasm", "application/wasm"},
  };
  for (const auto& [ext, type] : kTypes)
    if (ends_with_ci(path, ext)) return std::string(type);
  std::string_view head(reinterpret_cast<const char*>(content.data()),
                        std::min<std::size_t>(content.size(), 64));
  auto starts = [&](std::string_view p) { return head.starts_with(p); };
  if (starts("<!DOCTYPE html") || starts("<!doctype html") || starts("<html")) return "text/html";
  if (starts("\x89PNG")) return "image/png";
  // A WebP file is a RIFF container whose bytes 8 to 11 read "WEBP".
  if (starts("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return "image/webp";
  return "application/octet-stream";
}

std::string csp_with_hashes(std::string_view csp, const std::vector<std::string>& hashes) {
  if (hashes.empty()) return std::string(csp);
  std::string out;
  bool found = false;
  std::size_t start = 0;
  while (start <= csp.size()) {
    std::size_t end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    std::string_view d = csp.substr(start, end - start);
    if (!out.empty() || start > 0) out += ';';
    out += d;
    std::string_view trimmed = d;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    // Only the first directive named exactly script-src gets the hashes: "default-src 'self';
    // script-src 'self'" with 'sha256-x' becomes "default-src 'self'; script-src 'self'
    // 'sha256-x'".
    if (!found && (trimmed == "script-src" || trimmed.starts_with("script-src "))) {
      found = true;
      for (const std::string& h : hashes) out += " " + h;
    }
    if (end == csp.size()) break;
    start = end + 1;
  }
  // Without script-src one is appended holding only the hashes; an empty policy becomes
  // "script-src" and them.
  if (!found) {
    out += out.empty() ? "script-src" : "; script-src";
    for (const std::string& h : hashes) out += " " + h;
  }
  return out;
}

AssetResponse serve_asset(const AssetTable& t, std::string_view request_path,
                          std::string_view csp) {
  AssetResponse r;
  auto [file, fallback] = resolve_asset(t, request_path);
  if (fallback)
    // Debug-level note of the single-page route fallback.
    if (std::getenv("VELQUIN_DEBUG_ASSETS") != nullptr)
      std::fprintf(stderr, "Asset `%.*s` not found; fallback to index.html\n",
                   static_cast<int>(request_path.size()), request_path.data());
  std::optional<pelk::Bytes> body = file ? t.get(file->path) : std::nullopt;
  if (!body) {
    // A missing file gives 404 and one that fails to decompress 500, both with an empty body.
    r.status = file ? 500 : 404;
    r.content_type = "text/plain";
    return r;
  }
  r.content_type = content_type_for(file->path, *body);
  // Hashes are looked up by the resolved path, so a fallback response carries those of
  // "/index.html".
  if (r.content_type == "text/html") r.csp = csp_with_hashes(csp, t.csp_hashes(file->path));
  r.body = std::move(*body);
  return r;
}

}  // namespace velquin::shell
