// The command bridge ("ipc" scheme): a page POSTs one call; the call is
// checked, its body read off the main loop, its payload decoded, and it is
// handed to a plugin or the invoke handler, whose one reply goes back as
// JSON or raw bytes. Large calls are moved, never copied: the body is read
// into one buffer that becomes the payload, and a reply is serialised once
// into the bytes WebKit reads.
#include "common/format.h"
#include "common/json_text.h"
#include "ipc/args.h"
#include "platform/app_impl.h"

namespace velquin::platform {
namespace {

using Payload = std::variant<Json, pelk::Bytes>;

// decode_payload: the call's arguments as the page sent them: JSON when the
// content type says so, the raw bytes otherwise.
Result<Payload> decode_payload(std::string_view content_type, pelk::Bytes&& body) {
  if (!content_type.starts_with("application/json")) return Payload(std::move(body));
  std::optional<Json> payload =
      json_parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!payload) return error(std::string("the payload is not JSON"));
  return Payload(std::move(*payload));
}

// reply_answer: a command's result as the page reads it.
Answer reply_answer(ipc::CommandResult r) {
  if (!r) return json_answer(400, r.error());
  if (auto* bytes = std::get_if<pelk::Bytes>(&*r))
    return Answer{200, "application/octet-stream", {}, take_bytes(std::move(*bytes))};
  return json_answer(200, std::get<Json>(*r));
}

// command_key: the percent-decoded key of the request's path ("/<key>").
Result<std::string> command_key(const char* raw_path) {
  std::string_view path = raw_path ? raw_path : "";
  if (path.starts_with("/")) path.remove_prefix(1);
  GChars decoded(g_uri_unescape_string(std::string(path).c_str(), nullptr));
  if (!decoded || !g_utf8_validate(decoded.get(), -1, nullptr))
    return error(std::string("the command name is not valid text"));
  return std::string(decoded.get());
}

const std::string* find_header(const ipc::Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

}  // namespace

void WebApp::Impl::serve_ipc(WebKitURISchemeRequest* req) {
  ipc::Headers headers = request_headers(req);
  const std::string* origin_header = find_header(headers, "origin");
  const std::string origin = origin_header ? *origin_header : std::string();
  // Every answer, errors included, carries the CORS headers: the page
  // reads the bridge cross-origin.
  AnswerFn answer = [pending = PendingRequest::answer_fn(std::make_shared<PendingRequest>(req)),
                     origin](Answer a) {
    a.headers.insert(a.headers.end(),
                     {{"Access-Control-Allow-Origin", origin.empty() ? "*" : origin},
                      {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                      {"Access-Control-Allow-Headers", "*"},
                      {"Cache-Control", "no-store"}});
    pending(std::move(a));
  };
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (method != nullptr && std::string_view(method) == "OPTIONS")
    return answer(Answer{204, "text/plain", {}, {}});
  if (method == nullptr || std::string_view(method) != "POST")
    return answer(json_answer(405, "the command bridge takes POST requests"));

  auto key = command_key(webkit_uri_scheme_request_get_path(req));
  if (!key) return answer(json_answer(400, key.error()));

  WebKitWebView* wv = webkit_uri_scheme_request_get_web_view(req);
  const View* view = windows.find(wv);
  const char* uri = wv ? webkit_web_view_get_uri(wv) : nullptr;
  const std::string page_url = uri ? uri : "";
  const bool is_local = calling_origin(origin, page_url) == kLocalOrigin;
  const std::string label = view ? view->label : std::string();
  std::shared_ptr<WebWindow> window = view ? view->handle : nullptr;

  // Refused calls are answered before their body is read.
  Caller caller{*key, label, label, is_local, page_url};
  if (!access) return answer(json_answer(403, format_msg("Command {} not allowed by ACL", *key)));
  if (auto ok = access(caller); !ok) return answer(json_answer(403, ok.error()));

  const auto length = content_length(headers);
  read_body(req, length,
            [this, key = std::move(*key), headers = std::move(headers), label,
             window = std::move(window), answer](Result<pelk::Bytes> body) mutable {
              if (!body)
                return answer(json_answer(
                    400, format_msg("the request body could not be read: {}", body.error())));
              const std::string* type = find_header(headers, "content-type");
              auto payload = decode_payload(type ? *type : std::string_view(), std::move(*body));
              if (!payload) return answer(json_answer(400, payload.error()));

              ipc::Invocation inv;
              inv.cmd = std::move(key);
              inv.payload = std::move(*payload);
              inv.headers = std::move(headers);
              inv.app = &self;
              inv.window = std::move(window);
              inv.open_channel = [this, label](const Json& id) -> std::shared_ptr<ipc::Channel> {
                auto n = channel_id(id);
                if (!n) return nullptr;
                return page_channel(label, *n);
              };
              inv.respond = [answer](ipc::CommandResult r) { answer(reply_answer(std::move(r))); };
              dispatch(std::move(inv), answer);
            });
}

void WebApp::Impl::dispatch(ipc::Invocation&& inv, const AnswerFn& answer) {
  const std::string key = inv.cmd;
  constexpr std::string_view prefix = "plugin:";
  if (std::string_view(key).starts_with(prefix)) {
    std::string_view rest = std::string_view(key).substr(prefix.size());
    auto bar = rest.find('|');
    std::string_view name = rest.substr(0, bar);
    std::string_view cmd =
        bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    auto p = plugins.find(name);
    if (p == plugins.end())
      return answer(json_answer(400, format_msg("plugin {} not found", name)));
    if (!p->second(cmd, std::move(inv)))
      answer(json_answer(400, format_msg("Command {} not found", key)));
    return;
  }
  if (!invoke || !invoke(std::move(inv)))
    answer(json_answer(400, format_msg("Command {} not found", key)));
}

}  // namespace velquin::platform
