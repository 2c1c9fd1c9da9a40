// velquin-embed <front-end folder> <output .cc>
//
// Turns the front end's build output into the source of the embedded asset
// table (shell/assets.h): every file Brotli-compressed under its path
// ("/index.html", "/assets/..."), in byte order of the paths; the SHA-256
// hash of every script file ("'sha256-<base64>'") for the content security
// policy; and per page the hashes of its own inline scripts. The output is
// written only when it changed, so an unchanged front end rebuilds nothing.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string base64(const unsigned char* p, std::size_t n) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    std::uint32_t v = static_cast<std::uint32_t>(p[i]) << 16;
    if (i + 1 < n) v |= static_cast<std::uint32_t>(p[i + 1]) << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    out += i + 1 < n ? a[(v >> 6) & 63] : '=';
    out += i + 2 < n ? a[v & 63] : '=';
  }
  return out;
}

std::string csp_hash(std::string_view content) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  return "'sha256-" + base64(d, sizeof d) + "'";
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_script(std::string_view path) {
  return ends_with(path, ".js") || ends_with(path, ".mjs");
}
bool is_page(std::string_view path) {
  return ends_with(path, ".html") || ends_with(path, ".htm");
}
bool is_text(std::string_view p) {
  for (std::string_view e :
       {".html", ".htm", ".js", ".mjs", ".css", ".json", ".svg", ".map", ".txt"})
    if (ends_with(p, e)) return true;
  return false;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Hashes of the inline scripts of a page: <script> elements without src.
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> out;
  const std::string lc = lower(html);
  std::size_t at = 0;
  while ((at = lc.find("<script", at)) != std::string::npos) {
    std::size_t open_end = lc.find('>', at);
    if (open_end == std::string::npos) break;
    std::string tag = lc.substr(at, open_end - at);
    std::size_t close = lc.find("</script", open_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos && tag.find("\tsrc=") == std::string::npos &&
        tag.find("\nsrc=") == std::string::npos) {
      std::string body = html.substr(open_end + 1, close - open_end - 1);
      if (!body.empty()) out.push_back(csp_hash(body));
    }
    at = close;
  }
  return out;
}

std::string compress(const std::string& data, bool text) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(data.size());
  if (cap == 0) cap = data.size() + 1024;
  std::string out(cap, '\0');
  std::size_t n = cap;
  int quality = text ? BROTLI_MAX_QUALITY : 6;
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &n,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return {};
  out.resize(n);
  return out;
}

// A C++ string literal. Octal escapes always take three digits, so a digit
// after one is never read as part of it.
void literal(std::ostream& o, std::string_view bytes) {
  o << '"';
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    if (col >= 100) {
      o << "\"\n\"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      o << c;
      col += 1;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      o << buf;
      col += 4;
    }
  }
  o << '"';
}

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return static_cast<bool>(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: velquin-embed <front-end folder> <output .cc>\n";
    return 2;
  }
  if (sodium_init() < 0) {
    std::cerr << "velquin-embed: libsodium did not start\n";
    return 1;
  }
  const fs::path root = argv[1];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::cerr << "velquin-embed: not a folder: " << root << "\n";
    return 1;
  }
  std::map<std::string, fs::path> files;  // key -> file, byte order
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), root).generic_string();
    files.emplace("/" + rel, it->path());
  }
  if (ec) {
    std::cerr << "velquin-embed: cannot walk " << root << ": " << ec.message() << "\n";
    return 1;
  }
  if (files.find("/index.html") == files.end()) {
    std::cerr << "velquin-embed: " << root << " has no index.html\n";
    return 1;
  }

  std::ostringstream o;
  o << "// Generated by velquin-embed from the front end's build output. Do not edit.\n"
    << "#include \"shell/assets.h\"\n\nnamespace velquin::shell {\nnamespace {\n\n";
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  std::size_t i = 0;
  for (const auto& [key, path] : files) {
    std::string data;
    if (!read_file(path, data)) {
      std::cerr << "velquin-embed: cannot read " << path << "\n";
      return 1;
    }
    if (is_script(key)) script_hashes.push_back(csp_hash(data));
    if (is_page(key)) pages.emplace_back(key, inline_script_hashes(data));
    std::string z = compress(data, is_text(key));
    if (z.empty() && !data.empty()) {
      std::cerr << "velquin-embed: cannot compress " << path << "\n";
      return 1;
    }
    o << "const unsigned char kData" << i << "[] =\n";
    literal(o, z);
    o << ";\n\n";
    ++i;
  }
  o << "const AssetFile kFiles[] = {\n";
  i = 0;
  for (const auto& [key, path] : files) {
    o << "    {";
    literal(o, key);
    o << ", kData" << i << ", sizeof kData" << i << " - 1},\n";
    ++i;
  }
  o << "};\n\n";
  auto hash_array = [&](const std::string& name, const std::vector<std::string>& hashes) {
    if (hashes.empty()) return;
    o << "constexpr std::string_view " << name << "[] = {\n";
    for (const std::string& h : hashes) o << "    \"" << h << "\",\n";
    o << "};\n\n";
  };
  hash_array("kScriptHashes", script_hashes);
  for (std::size_t p = 0; p < pages.size(); ++p)
    hash_array("kPage" + std::to_string(p) + "Hashes", pages[p].second);
  o << "const PageHashes kPages[] = {\n";
  for (std::size_t p = 0; p < pages.size(); ++p) {
    o << "    {";
    literal(o, pages[p].first);
    if (pages[p].second.empty())
      o << ", {}},\n";
    else
      o << ", kPage" << p << "Hashes},\n";
  }
  o << "};\n\n}  // namespace\n\nAssetTable embedded_asset_table() {\n  return AssetTable{kFiles, "
    << (script_hashes.empty() ? "{}" : "kScriptHashes") << ", kPages};\n}\n\n"
    << "}  // namespace velquin::shell\n";

  const std::string text = o.str();
  std::string old;
  if (read_file(argv[2], old) && old == text) return 0;
  const fs::path tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "velquin-embed: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, argv[2], ec);
  if (ec) {
    std::cerr << "velquin-embed: cannot write " << argv[2] << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
