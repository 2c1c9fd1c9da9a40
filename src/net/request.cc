#include "net/request.h"

#include <algorithm>

#include "bigfile/bigfile.h"
#include "net/url.h"

namespace velquin::net {
namespace {

class MemorySink final : public Sink {
 public:
  explicit MemorySink(const Counter& counter) : counter_(counter) {}
  bool on_head(const ReplyHead& head) override {
    reply.status = head.status;
    reply.headers = headers_of(head.headers);
    return true;
  }
  bool on_body(const char* data, std::size_t n) override {
    if (reply.body.size() + n > kReplyLimit) return false;
    reply.body.insert(reply.body.end(), data, data + n);
    counter_->fetch_add(n);
    return true;
  }
  RawReply reply;

 private:
  const Counter& counter_;
};

bool visible(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7e);
  });
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> extra_headers(const ipc::Invocation& inv) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string* raw = inv.header("x-headers");
  if (raw == nullptr) return out;
  std::optional<std::string> text;
  if (visible(*raw)) text = bigfile::percent_decode(*raw);
  if (!text) return error("x-headers 의 꼴이 틀립니다");
  Json obj = parse_json(*text).value_or(Json());
  if (!obj.is_object()) return error("x-headers 가 JSON 이 아닙니다");
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!it->is_string()) return error("x-headers 가 JSON 이 아닙니다");
    out.emplace_back(it.key(), it->get<std::string>());
  }
  return out;
}

bool valid_method(std::string_view method) {
  return valid_header(method, "");
}

std::optional<RawReply> send_request(const Client& client, const Request& req,
                                     const Counter& counter, Abort& abort) {
  MemorySink sink(counter);
  if (client.exchange(req, sink, abort) != Sent::complete) return std::nullopt;
  return std::move(sink.reply);
}

Result<pelk::Bytes> http_request_job(Net& net, const ipc::Invocation& inv) {
  auto url_text = bigfile::header(inv, "x-url");
  if (!url_text) return error(std::move(url_text).error());
  auto method_text = bigfile::header(inv, "x-method");
  std::string method = method_text ? *method_text : "GET";
  auto headers = extra_headers(inv);
  if (!headers) return error(std::move(headers).error());
  auto id_text = bigfile::header(inv, "x-id");
  std::optional<std::string> id;
  if (id_text) id = std::move(*id_text);
  // A JSON payload carries no body.
  auto body = std::make_shared<pelk::Bytes>();
  if (inv.raw()) *body = std::get<pelk::Bytes>(inv.payload);

  auto url = web_url(*url_text);
  if (!url) return error(std::move(url).error());
  for (char& c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!valid_method(method)) return error("요청 방법이 틀립니다");

  Request req;
  req.method = std::move(method);
  req.url = url->request_url();
  req.headers = std::move(*headers);
  // Methods that define a meaning for content announce even an empty one
  // (RFC 9110, 8.6), so that servers need not ask for a length.
  const bool announce_empty = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (!body->empty() || announce_empty) {
    auto pos = std::make_shared<std::size_t>(0);
    req.body_length = body->size();
    req.read_body = [body, pos](char* buf, std::size_t max) -> long {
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
  const Client& client = net.client();
  auto outcome = net.run_job<RawReply>(std::move(id), counter,
                                       [&client, req = std::move(req), counter](Abort& abort) {
                                         return send_request(client, req, counter, abort);
                                       });
  switch (outcome.kind) {
    case JobEnd::done:
      return frame(done_head(outcome.value->status, outcome.value->headers), outcome.value->body);
    case JobEnd::failed:
      return frame(failed_head(), {});
    case JobEnd::cancelled:
      break;
  }
  return frame(cancelled_head(), {});
}

}  // namespace velquin::net
