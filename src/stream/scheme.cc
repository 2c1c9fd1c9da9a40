#include "stream/scheme.h"

#include <exception>
#include <memory>

#include "core_module/core_state.h"
#include "platform/runtime.h"

namespace velquin::stream {
namespace {

using pelk::crypto::SecretBytes;

Response internal_error() {
  return {500, {{"cache-control", "no-store"}}, {}};
}

// header_of: the first header of that name, compared without regard to case.
std::optional<std::string_view> header_of(const platform::SchemeRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i)
      same = (k[i] >= 'A' && k[i] <= 'Z' ? k[i] + 32 : k[i]) == name[i];
    if (same) return std::string_view(v);
  }
  return std::nullopt;
}

// stream_respond_job: the answer to one request, built on the blocking pool.
Response stream_respond_job(ipc::App& app, const std::string& token,
                            const std::optional<std::string>& range) {
  auto streams = app.state().get<Streams>();
  auto core = app.state().get<core_module::CoreState>();
  if (!streams || !core) return internal_error();
  return streams->respond(decrypt_with(*core), token, range);
}

// KeepAlive: a body that holds on to the table it reads from.
class KeepAlive final : public platform::MediaBody {
 public:
  KeepAlive(std::shared_ptr<const Streams> streams, std::unique_ptr<platform::MediaBody> inner)
      : streams_(std::move(streams)), inner_(std::move(inner)) {}
  std::optional<SecretBytes> next() override { return inner_->next(); }

 private:
  std::shared_ptr<const Streams> streams_;
  std::unique_ptr<platform::MediaBody> inner_;
};

}  // namespace

DecryptRange decrypt_with(const core_module::CoreState& core) {
  return [core](const std::string& handle, int sealed, std::uint64_t total, std::uint64_t offset,
                std::uint64_t length) {
    return core.decrypt_range(handle, sealed, total, offset, length);
  };
}

void on_scheme_request(ipc::App& app, const platform::SchemeRequest& request,
                       platform::SchemeResponder responder) {
  std::string token = token_of_uri(request.uri);
  std::optional<std::string> range = range_text(header_of(request, "range"));
  app.runtime().spawn_blocking(
      [&app, token = std::move(token), range = std::move(range), responder = std::move(responder)] {
        Response r;
        try {
          r = stream_respond_job(app, token, range);
        } catch (const std::exception&) {
          r = internal_error();
        }
        platform::SchemeResponse out;
        out.status = r.status;
        for (auto& [k, v] : r.headers) {
          if (k == "content-type") out.content_type = v;
          out.headers.emplace_back(std::move(k), std::move(v));
        }
        out.body.assign(r.body.begin(), r.body.end());
        responder(std::move(out));
      });
}

platform::SchemeHandler stream_scheme_handler(ipc::App& app) {
  return [&app](platform::SchemeRequest request, platform::SchemeResponder responder) {
    on_scheme_request(app, request, std::move(responder));
  };
}

platform::MediaHandler media_handler(ipc::App& app) {
  return [&app](std::string_view token, const std::optional<std::string>& raw_range) {
    auto streams = app.state().get<Streams>();
    auto core = app.state().get<core_module::CoreState>();
    if (!streams || !core)
      return platform::MediaAnswer{500, {{"cache-control", "no-store"}}, {}, nullptr};
    platform::MediaAnswer a = whole_range_answer(*streams, decrypt_with(*core), token, raw_range);
    // The body pulls from the table after this returns: keep it alive.
    if (a.rest) a.rest = std::make_unique<KeepAlive>(std::move(streams), std::move(a.rest));
    return a;
  };
}

}  // namespace velquin::stream
