/*
 * Turns the stream table's one-window answers into what the loopback media server sends.
 * whole_range_answer asks Streams::respond for the first window, widens that answer's headers to
 * the whole asked range, and hands the remaining bytes to a Windows body. Windows then asks
 * respond again for each next window with an explicit "bytes=next-end" range. Each window is
 * checked against the Content-Range parsed from its answer, so the body only continues where the
 * previous window ended. range_text and token_of_uri prepare a request's Range value and token.
 */
#include "stream/serve.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

namespace velquin::stream {
namespace {

using pelk::crypto::SecretBytes;

// ContentRange: the three numbers of "bytes s-e/L".
struct ContentRange {
  std::uint64_t start = 0, end = 0, total = 0;
};

std::optional<ContentRange> parse_content_range(const Response& r) {
  for (const auto& [k, v] : r.headers) {
    if (k != "content-range") continue;
    ContentRange c;
    if (std::sscanf(v.c_str(), "bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64, &c.start, &c.end,
                    &c.total) != 3)
      return std::nullopt;
    return c;
  }
  return std::nullopt;
}

// Windows: the rest of a whole-range answer, one respond() window at a time.
class Windows final : public platform::MediaBody {
 public:
  Windows(const Streams& streams, DecryptRange decrypt, std::string token, std::uint64_t next,
          std::uint64_t end)
      : streams_(streams),
        decrypt_(std::move(decrypt)),
        token_(std::move(token)),
        next_(next),
        end_(end) {}

  // Each call asks for everything that is left, and respond clips it to one window. With next_
  // 4194304 and end_ 10485759, the answer covers 4194304..8388607 and next_ becomes 8388608. Once
  // next_ passes end_, the call returns an empty buffer.
  std::optional<SecretBytes> next() override {
    if (next_ > end_) return SecretBytes();
    std::string range = "bytes=" + std::to_string(next_) + "-" + std::to_string(end_);
    Response r = streams_.respond(decrypt_, token_, range);
    auto cr = parse_content_range(r);
    // A stream closed meanwhile, or a file that changed under it.
    if (r.status != 206 || !cr || cr->start != next_ || r.body.size() != cr->end - cr->start + 1)
      return std::nullopt;
    next_ = cr->end + 1;
    return std::move(r.body);
  }

 private:
  const Streams& streams_;
  DecryptRange decrypt_;
  std::string token_;
  std::uint64_t next_, end_;
};

}  // namespace

std::optional<std::string> range_text(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  for (char ch : *raw) {
    auto c = static_cast<unsigned char>(ch);
    // Tab is the only control byte let through; DEL (0x7F) and every byte above it are refused
    // too.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return std::string(*raw);
}

std::string token_of_uri(std::string_view uri) {
  std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view rest = uri.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // host = the authority without user information and port.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (std::size_t port = authority.rfind(':');
      port != std::string_view::npos && authority.find(']', port) == std::string_view::npos)
    authority = authority.substr(0, port);
  std::string host(authority);
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return host;
}

platform::MediaAnswer whole_range_answer(const Streams& streams, DecryptRange decrypt,
                                         std::string_view token,
                                         const std::optional<std::string>& raw_range) {
  std::optional<std::string> range = range_text(raw_range);
  Response first = streams.respond(decrypt, token, range);
  auto cr = parse_content_range(first);
  if (first.status != 206 || !cr)
    return platform::MediaAnswer{first.status, std::move(first.headers), std::move(first.body),
                                 nullptr};
  // With window_last UINT64_MAX nothing is clipped, so this is the full asked range. Its start
  // must match the first window's start.
  auto whole = select_range(cr->total, range, UINT64_MAX);
  if (!whole || whole->start != cr->start)
    return platform::MediaAnswer{500, {{"cache-control", "no-store"}}, {}, nullptr};
  platform::MediaAnswer a;
  // Take a 10 MiB video without a Range header. The first window says bytes 0-4194303/10485760 and
  // whole is 0..10485759. The status is 200, content-range is dropped and content-length becomes
  // 10485760, and Windows then serves 4194304..10485759.
  a.status = range ? 206 : 200;
  std::uint64_t length = whole->end - whole->start + 1;
  for (auto& [k, v] : first.headers) {
    if (k == "content-range") {
      if (!range) continue;
      v = "bytes " + std::to_string(whole->start) + "-" + std::to_string(whole->end) + "/" +
          std::to_string(cr->total);
    } else if (k == "content-length") {
      v = std::to_string(length);
    }
    a.headers.emplace_back(std::move(k), std::move(v));
  }
  a.first = std::move(first.body);
  a.rest = std::make_unique<Windows>(streams, std::move(decrypt), std::string(token), cr->end + 1,
                                     whole->end);
  return a;
}

}  // namespace velquin::stream
