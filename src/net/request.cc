/*
 * Runs an http_request call as one exchange. http_request_job reads the url, method, id and extra
 * headers from the call's headers and checks them, takes over the raw payload as the body and
 * passes a SendRequest sink to Net::run_exchange. SendRequest builds the reply frame in place and
 * counts body bytes for the stall rule. The completion callback answers with that frame, a failed
 * head or a cancelled head.
 */
#include "net/request.h"

#include <algorithm>

#include "bigfile/bigfile.h"
#include "net/url.h"

namespace velquin::net {
namespace {

bool visible(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7e);
  });
}

// extra_headers reads "x-headers": a percent-encoded JSON object of strings.
Result<std::vector<std::pair<std::string, std::string>>> extra_headers(const ipc::Invocation& inv) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string* raw = inv.header("x-headers");
  if (raw == nullptr) return out;
  std::optional<std::string> text;
  // Only tab and printable ASCII may be decoded; any other byte leaves text empty, so the header
  // is rejected as malformed, just like a decode that yields nothing.
  if (visible(*raw)) text = bigfile::percent_decode(*raw);
  if (!text) return error("x-headers 의 꼴이 틀립니다");
  Json obj = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!obj.is_object()) return error("x-headers 가 JSON 이 아닙니다");
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    // One non-string member, as in {"a":1}, rejects the whole set; it is not skipped.
    if (!it->is_string()) return error("x-headers 가 JSON 이 아닙니다");
    out.emplace_back(it.key(), it->get<std::string>());
  }
  return out;
}

}  // namespace

bool valid_method(std::string_view method) {
  return valid_header(method, "");
}

bool SendRequest::on_head(const ReplyHead& head) {
  frame_ = frame(done_head(head.status, headers_of(head.headers)), {});
  // head_size_ marks where the body starts, so on_body measures only the body against kReplyLimit.
  head_size_ = frame_.size();
  if (head.content_length && *head.content_length <= kReplyLimit)
    frame_.reserve(head_size_ + static_cast<std::size_t>(*head.content_length));
  return true;
}

bool SendRequest::on_body(const char* data, std::size_t n) {
  // The body bytes already kept plus this chunk must stay within kReplyLimit; on false the chunk
  // is neither kept nor counted.
  if (frame_.size() - head_size_ + n > kReplyLimit) return false;
  frame_.insert(frame_.end(), data, data + n);
  // Only kept body bytes move the counter; on_head adds nothing, so a stalled body still trips the
  // stall rule.
  counter_->fetch_add(n);
  return true;
}

std::optional<pelk::Bytes> SendRequest::finish(Sent sent) {
  if (sent != Sent::complete) return std::nullopt;
  return std::move(frame_);
}

Result<void> http_request_job(Net& net, ipc::Invocation& inv,
                              std::function<void(pelk::Bytes)> answer) {
  auto url_text = bigfile::header(inv, "x-url");
  if (!url_text) return error(std::move(url_text).error());
  auto method_text = bigfile::header(inv, "x-method");
  // A missing x-method means GET; the method is upper-cased below, so post becomes POST.
  std::string method = method_text ? *method_text : "GET";
  auto headers = extra_headers(inv);
  if (!headers) return error(std::move(headers).error());
  auto id_text = bigfile::header(inv, "x-id");
  std::optional<std::string> id;
  if (id_text) id = std::move(*id_text);
  auto url = web_url(*url_text);
  if (!url) return error(std::move(url).error());
  for (char& c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!valid_method(method)) return error("요청 방법이 틀립니다");
  // A JSON payload carries no body; a raw one is taken over, not copied.
  auto body = std::make_shared<pelk::Bytes>();
  if (inv.raw()) *body = std::move(std::get<pelk::Bytes>(inv.payload));

  Request req;
  req.method = std::move(method);
  req.url = url->request_url();
  req.headers = std::move(*headers);
  // Methods that define a meaning for content announce even an empty one
  // (RFC 9110, 8.6), so that servers need not ask for a length.
  const bool announce_empty = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (!body->empty() || announce_empty) {
    // pos is shared by the read and rewind callbacks, so after a rewind reading resumes at the
    // requested offset.
    auto pos = std::make_shared<std::size_t>(0);
    req.body_length = body->size();
    req.read_body = [body, pos](char* buf, std::size_t max) -> long {
      // Once pos reaches the end, reads return 0 and the body ends; for example 10 bytes read with
      // max 4 come out as 4, 4, 2, then 0.
      std::size_t n = std::min(max, body->size() - *pos);
      std::copy_n(body->data() + *pos, n, buf);
      *pos += n;
      return static_cast<long>(n);
    };
    req.rewind_body = [body, pos](std::uint64_t at) {
      if (at > body->size()) return false;
      *pos = static_cast<std::size_t>(at);
      return true;
    };
  }

  Counter counter = make_counter();
  net.run_exchange<pelk::Bytes>(std::move(id), counter, std::move(req),
                                std::make_shared<SendRequest>(counter),
                                [answer = std::move(answer)](JobOutcome<pelk::Bytes> outcome) {
                                  // cancelled leaves the switch for the last line, which answers
                                  // with the cancelled head.
                                  switch (outcome.kind) {
                                    case JobEnd::done:
                                      return answer(std::move(*outcome.value));
                                    case JobEnd::failed:
                                      return answer(frame(failed_head(), {}));
                                    case JobEnd::cancelled:
                                      break;
                                  }
                                  answer(frame(cancelled_head(), {}));
                                });
  return {};
}

}  // namespace velquin::net
