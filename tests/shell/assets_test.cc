/*
 * Tests the asset table and how requests are served from it: path resolution with percent-decoding
 * and a fallback to /index.html, Brotli decompression, content-type detection and adding script
 * hashes to a page's script-src. A hand-built Fixture covers the edge cases. The last test checks
 * the embedded table against the frontend folder on disk.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/base64.h"
#include "pelk/crypto/hash.h"

namespace velquin::shell {
namespace {

// Compresses at quality 5 into a buffer sized by BrotliEncoderMaxCompressedSize plus slack; n goes
// in as the capacity and comes back as the written length, and the string is cut to that length.
std::string compress(std::string_view s) {
  std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
  std::size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const std::uint8_t*>(s.data()), &n,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

// A small table: a page, a nested page, a script, a style sheet and one
// entry whose data is not Brotli.
struct Fixture {
  std::vector<std::string> data;
  std::vector<AssetFile> files;
  // Script hashes that every page's policy receives.
  std::vector<std::string_view> hashes = {"'sha256-AAAA'", "'sha256-BBBB'"};
  // Hashes added only for /index.html, so "/" gets all three while "/about" gets only the two
  // shared ones.
  std::vector<std::string_view> page_own = {"'sha256-PAGE'"};
  std::vector<PageHashes> pages;
  AssetTable table;

  Fixture() {
    const std::pair<const char*, std::string> entries[] = {
        {"/about/index.html", "<!doctype html><p>about</p>"},
        {"/assets/app-Ab12_-x9.js", "console.log(1)"},
        {"/assets/index-DCgc4apt.css", "body{}"},
        {"/broken.js", ""},
        {"/index.html", "<!doctype html><title>Velquin</title>"},
        {"/notes.html", "<!doctype html><p>notes</p>"},
    };
    // All compressed data is stored before any AssetFile is made, so the pointers taken in the
    // next loop refer to strings that later push_back calls can no longer move.
    for (const auto& [path, content] : entries)
      data.push_back(std::string_view(path) == "/broken.js" ? std::string("\xff\xff\xff", 3)
                                                            : compress(content));
    std::size_t i = 0;
    for (const auto& [path, content] : entries) {
      files.push_back(
          AssetFile{path, reinterpret_cast<const std::uint8_t*>(data[i].data()), data[i].size()});
      ++i;
    }
    pages.push_back(PageHashes{"/index.html", page_own});
    table = AssetTable{files, hashes, pages};
  }
};

std::string text(const pelk::Bytes& b) {
  return std::string(b.begin(), b.end());
}

// An empty request and index.html without a slash resolve directly, and an extensionless path
// tries name.html, then name/index.html. An unresolved request, such as a trailing slash, a
// doubled slash or an escape that decodes to no file, falls back to /index.html with the flag set.
// "/" itself counts as a fallback.
TEST(Assets, LookupAndFallback) {
  Fixture f;
  struct Case {
    const char* request;
    const char* served;
    bool fallback;
  } cases[] = {
      {"", "/index.html", false},
      {"/", "/index.html", true},
      {"/index.html", "/index.html", false},
      {"index.html", "/index.html", false},
      {"/notes", "/notes.html", false},
      {"/about", "/about/index.html", false},
      {"/about/", "/index.html", true},
      {"/rooms/42", "/index.html", true},
      {"/assets/index-DCgc4apt.css", "/assets/index-DCgc4apt.css", false},
      {"/assets/index%2DDCgc4apt.css", "/assets/index-DCgc4apt.css", false},
      {"/%6eotes", "/notes.html", false},
      {"/%zz", "/index.html", true},
      {"/%ff", "/index.html", true},
      {"//index.html", "/index.html", true},
  };
  for (const Case& c : cases) {
    auto [file, fallback] = resolve_asset(f.table, c.request);
    ASSERT_NE(file, nullptr) << c.request;
    EXPECT_EQ(file->path, c.served) << c.request;
    EXPECT_EQ(fallback, c.fallback) << c.request;
  }
}

// Malformed escapes are copied as they are, and a complete three-byte UTF-8 sequence passes
// through. Decoded bytes that are not valid UTF-8 become U+FFFD, as %ff and a lone %C3 show.
TEST(Assets, PercentDecoding) {
  EXPECT_EQ(percent_decode("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode("/%zz%4"), "/%zz%4");
  EXPECT_EQ(percent_decode("/%ED%95%9C"), "/\xED\x95\x9C");
  EXPECT_EQ(percent_decode("/%ff"), "/\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode("/%C3"), "/\xEF\xBF\xBD");
}

// Non-HTML responses carry an empty policy. Data that fails to decompress gives 500, and an empty
// table gives 404 even for "/", since there is no index to fall back to.
TEST(Assets, ServeDecompressesAndTypes) {
  Fixture f;
  const std::string csp = "default-src 'self'; script-src 'self'; style-src 'self'";
  AssetResponse page = serve_asset(f.table, "/", csp);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(text(page.body), "<!doctype html><title>Velquin</title>");
  EXPECT_EQ(page.csp,
            "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB' 'sha256-PAGE'; "
            "style-src 'self'");
  AssetResponse about = serve_asset(f.table, "/about", csp);
  EXPECT_EQ(about.csp,
            "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; style-src 'self'");
  AssetResponse css = serve_asset(f.table, "/assets/index-DCgc4apt.css", csp);
  EXPECT_EQ(css.content_type, "text/css");
  EXPECT_EQ(css.csp, "");
  EXPECT_EQ(text(css.body), "body{}");
  AssetResponse js = serve_asset(f.table, "/assets/app-Ab12_-x9.js", csp);
  EXPECT_EQ(js.content_type, "text/javascript");
  EXPECT_EQ(serve_asset(f.table, "/broken.js", csp).status, 500);
  EXPECT_FALSE(f.table.get("/missing"));
  EXPECT_EQ(serve_asset(AssetTable{}, "/", csp).status, 404);
}

// Extensions match regardless of case (.JS). A path without an extension is typed by sniffing the
// start of its content, with application/octet-stream when nothing is recognised.
TEST(Assets, ContentTypes) {
  struct Case {
    const char* path;
    const char* content;
    const char* type;
  } cases[] = {
      {"/a.webp", "", "image/webp"},          {"/a.wav", "", "audio/wav"},
      {"/a.caf", "", "audio/x-caf"},          {"/a.JS", "", "text/javascript"},
      {"/a.svg", "", "image/svg+xml"},        {"/noext", "<!doctype html>", "text/html"},
      {"/noext", "\x89PNG\r\n", "image/png"}, {"/noext", "xyz", "application/octet-stream"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(content_type_for(c.path, pelk::as_bytes(c.content)), c.type) << c.path;
}

// Hashes join only the script-src directive, never script-src-elem. Without one, a script-src
// holding just the hashes is appended, and an empty hash list leaves the policy unchanged.
TEST(Assets, CspWithHashes) {
  EXPECT_EQ(csp_with_hashes("default-src 'self'; script-src 'self'; font-src data:", {"'h1'"}),
            "default-src 'self'; script-src 'self' 'h1'; font-src data:");
  EXPECT_EQ(csp_with_hashes("script-src 'self'", {"'h1'", "'h2'"}), "script-src 'self' 'h1' 'h2'");
  EXPECT_EQ(csp_with_hashes("default-src 'self'", {"'h1'"}), "default-src 'self'; script-src 'h1'");
  EXPECT_EQ(csp_with_hashes("script-src-elem x; script-src y", {"'h'"}),
            "script-src-elem x; script-src y 'h'");
  EXPECT_EQ(csp_with_hashes("script-src 'self'", {}), "script-src 'self'");
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The embedded sample front end: every file of frontend/ once, its scripts
// hashed, the page served under the policy with those hashes.
TEST(Assets, EmbeddedSampleFrontEnd) {
  // Every regular file under frontend/ must be in the table byte for byte, and the table may hold
  // no others. Each .js adds one sha256 source, and the expected policy lists them in the order
  // the directory walk found them.
  AssetTable t = embedded_asset_table();
  const std::filesystem::path dir = std::filesystem::path(VELQUIN_SOURCE_DIR) / "frontend";
  std::vector<std::string> scripts;
  std::size_t count = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    ++count;
    std::string key = "/" + std::filesystem::relative(e.path(), dir).generic_string();
    auto got = t.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(text(*got), read(e.path())) << key;
    auto d = pelk::crypto::sha256(pelk::as_bytes(read(e.path())));
    if (key.ends_with(".js")) scripts.push_back("'sha256-" + base64_encode(d) + "'");
    if (key.starts_with("/assets/")) {
      // "<name>-<tag>.<ext>": the tag is the content's (tools/retag_frontend.sh).
      std::string tag = base64_encode(d).substr(0, 8);
      for (char& ch : tag) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
      EXPECT_NE(key.find("-" + tag + "."), std::string::npos) << key << " wants tag " << tag;
    }
  }
  EXPECT_EQ(t.files.size(), count);
  ASSERT_EQ(t.script_hashes.size(), scripts.size());
  ASSERT_EQ(t.page_hashes.size(), 1u);
  EXPECT_EQ(t.page_hashes[0].page, "/index.html");
  EXPECT_TRUE(t.page_hashes[0].hashes.empty());
  AssetResponse page = serve_asset(t, "", "script-src 'self'");
  EXPECT_EQ(page.content_type, "text/html");
  std::string want = "script-src 'self'";
  for (const std::string& h : scripts) {
    // A 32-byte digest is 44 base64 characters; with the leading quote, "sha256-" and the closing
    // quote that makes 53.
    EXPECT_EQ(h.size(), 53u);
    want += " " + h;
  }
  EXPECT_EQ(page.csp, want);
  // The policy relies on hashes rather than nonces, and the page keeps no inline script element or
  // style attribute.
  EXPECT_EQ(page.csp.find("nonce"), std::string::npos);
  std::string html = text(page.body);
  EXPECT_NE(html.find("lang=\"ko\""), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("style="), std::string::npos);
}

}  // namespace
}  // namespace velquin::shell
