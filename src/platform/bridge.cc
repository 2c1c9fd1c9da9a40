// The command bridge ("ipc" scheme): a page POSTs one call; the call is
// checked, its body read off the main loop, its payload decoded, and it is
// handed to a plugin or the invoke handler, whose one reply goes back as
// JSON or raw bytes. Large calls are moved, never copied: the body is read
// into one buffer that becomes the payload, and a reply is serialised once
// into the bytes WebKit reads.
#include <malloc.h>

#include <algorithm>

#include "common/format.h"
#include "common/json_text.h"
#include "ipc/args.h"
#include "ipc/bridge_request.h"
#include "platform/app_impl.h"

namespace velquin::platform {

Answer reply_answer(ipc::CommandResult r) {
  if (!r) return json_answer(400, r.error());
  if (auto* bytes = std::get_if<pelk::Bytes>(&*r))
    return Answer{200, "application/octet-stream", {}, take_bytes(std::move(*bytes))};
  return json_answer(200, std::get<Json>(*r));
}

namespace {

// command_key: the percent-decoded key of the request's path ("/<key>").
Result<std::string> command_key(const char* raw_path) {
  auto key = ipc::decode_command_key(raw_path ? raw_path : "");
  if (!key) return error(std::string("the command name is not valid text"));
  return std::move(*key);
}

// is_call_id: the page's number for a call: 1 to 64 letters, digits and "-".
bool is_call_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return g_ascii_isalnum(c) || c == '-'; });
}

const std::string* find_header(const ipc::Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

// Bodies from this size on are parsed off the main loop: a few hundred
// kilobytes of JSON parse in well under a frame.
constexpr std::size_t kParseOnMain = 256 * 1024;

// release_free_memory hands the heap's free pages back to the system, on
// the blocking pool: a large payload leaves many of them behind.
void release_free_memory() {
  Runtime::shared().spawn_blocking([] { malloc_trim(0); });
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

  // WebKit sends no Content-Length with a scheme request's body; the bridge
  // script announces the size (a lower bound for non-ASCII JSON text).
  auto length = header_u64(headers, "content-length");
  if (!length) length = header_u64(headers, "x-velquin-length");
  CallParts parts{std::move(*key), std::move(headers), label, std::move(window), std::move(answer)};
  read_body(req, length, [this, parts = std::move(parts)](Result<pelk::Bytes> body) mutable {
    if (!body)
      return parts.answer(
          json_answer(400, format_msg("the request body could not be read: {}", body.error())));
    const std::string* type = find_header(parts.headers, "content-type");
    const std::string content_type = type ? *type : std::string();
    if (body->size() < kParseOnMain)
      return deliver_call(std::move(parts), decode_payload(content_type, std::move(*body)));
    // A large body is parsed on the blocking pool, so the main loop (the
    // window, the tray, the other calls) never waits for it; the call
    // itself is then delivered on the main loop like a small one. Freeing
    // such a payload leaves the heap with much unused memory, which goes
    // back to the system once the call is done with it.
    auto call =
        std::make_shared<std::pair<CallParts, pelk::Bytes>>(std::move(parts), std::move(*body));
    self.runtime().spawn_blocking([this, call, content_type] {
      auto payload =
          std::make_shared<Result<Payload>>(decode_payload(content_type, std::move(call->second)));
      post_main([this, call, payload] {
        deliver_call(std::move(call->first), std::move(*payload), /*large=*/true);
      });
    });
  });
}

void WebApp::Impl::deliver_call(CallParts parts, Result<Payload> payload, bool large) {
  if (!payload) return parts.answer(json_answer(400, payload.error()));
  // The page's own number for the call, for a reply settled in it.
  std::optional<std::string> call;
  if (const std::string* c = find_header(parts.headers, "x-velquin-call"); c && is_call_id(*c))
    call = *c;

  // Released with the last holder of the call's responder, which is when
  // the payload is gone too.
  std::shared_ptr<void> trim;
  if (large) trim = std::shared_ptr<void>(nullptr, [](void*) { release_free_memory(); });

  ipc::Invocation inv;
  inv.cmd = std::move(parts.key);
  inv.payload = std::move(*payload);
  inv.headers = std::move(parts.headers);
  inv.app = &self;
  inv.window = std::move(parts.window);
  inv.open_channel = [this, label = parts.label](std::string_view,
                                                 const Json& id) -> std::shared_ptr<ipc::Channel> {
    auto n = channel_id(id);
    if (!n) return nullptr;
    return page_channel(label, *n);
  };
  inv.respond = [this, answer = parts.answer, label = parts.label, call,
                 trim = std::move(trim)](ipc::CommandResult r) {
    if (!call || !r || !std::holds_alternative<Json>(*r)) return answer(reply_answer(std::move(r)));
    std::string json = dump_json(std::get<Json>(*r));
    if (json.size() < kSettleInPage)
      return answer(Answer{200, "application/json", {}, take_bytes(std::move(json))});
    settle_in_page(label, *call, std::move(json), answer);
  };
  dispatch(std::move(inv), parts.answer);
}

void WebApp::Impl::settle_in_page(std::string label, std::string call, std::string json,
                                  AnswerFn answer) {
  // A GVariant string is its bytes and a closing NUL: the text is wrapped,
  // not copied. The writer escapes NUL and replaces invalid UTF-8, so the
  // bytes are a valid string.
  json.push_back('\0');
  auto text = GRef<GVariant>::adopt(
      g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, take_bytes(std::move(json)).get(), TRUE));
  post_main([this, label = std::move(label), call = std::move(call), text = std::move(text),
             answer = std::move(answer)] {
    View* v = windows.find(label);
    if (v == nullptr) {
      // No page to settle in: the text goes in the response after all.
      auto bytes = GRef<GBytes>::adopt(g_variant_get_data_as_bytes(text.get()));
      const gsize size = g_bytes_get_size(bytes.get()) - 1;  // without the NUL
      return answer(Answer{200,
                           "application/json",
                           {},
                           GRef<GBytes>::adopt(g_bytes_new_from_bytes(bytes.get(), 0, size))});
    }
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "call", g_variant_new_string(call.c_str()));
    g_variant_dict_insert_value(&args, "json", text.get());
    auto packed = GRef<GVariant>::adopt(g_variant_dict_end(&args));
    webkit_web_view_call_async_javascript_function(
        v->web_view.get(), "window.__VELQUIN_IPC__.settle(call, json);", -1, packed.get(), nullptr,
        nullptr, nullptr, nullptr, nullptr);
    // Sent after the value: the page waits for whichever comes second.
    answer(Answer{200, std::string(kSettledInPage), {}, {}});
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
