// WebApp: the builder, the event loop and the handle that commands take.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "common/format.h"
#include "common/json_text.h"
#include "platform/app_impl.h"
#include "platform/session_bus.h"

namespace velquin::platform {

void post_main(std::function<void()> fn) {
  using Fn = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Fn*>(p))();
        return G_SOURCE_REMOVE;
      },
      give_user_data(std::make_unique<Fn>(std::move(fn))), &drop_user_data<Fn>);
}

std::string dump_json(const Json& v) {
  return json_dump(v);  // the library's bytes, at memory speed for 100 MB replies
}

void WebApp::Impl::fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(101);
}

void WebApp::Impl::raise(const RunEvent& event) {
  if (on_event) on_event(self, event);
}

WebApp::WebApp(std::string bundle_id)
    : impl_(std::make_unique<Impl>(*this, std::move(bundle_id))) {}

WebApp::~WebApp() = default;

Result<std::unique_ptr<WebApp>> WebApp::create(std::string bundle_id) {
  // The launcher's tokens for raising a window, read before GTK takes the
  // startup id out of the environment. A second launch hands them to the
  // running copy; children started later must not inherit them.
  auto token = [](const char* name) {
    const char* t = g_getenv(name);
    return t != nullptr && g_utf8_validate(t, -1, nullptr) ? std::string(t) : std::string();
  };
  LaunchTokens tokens{token("XDG_ACTIVATION_TOKEN"), token("DESKTOP_STARTUP_ID")};
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  if (!gtk_init_check(nullptr, nullptr)) return error(std::string("cannot open the display"));
  std::unique_ptr<WebApp> app(new WebApp(std::move(bundle_id)));
  app->impl_->launch_tokens = std::move(tokens);
  app->impl_->scripts.push_back(bridge_script());
  app->impl_->add_builtin_plugins();
  return app;
}

void WebApp::set_local_handler(std::function<SchemeResponse(std::string_view)> handler) {
  impl_->local = std::move(handler);
}
void WebApp::set_access_check(AccessCheck check) {
  impl_->access = std::move(check);
}
void WebApp::set_invoke_handler(InvokeHandler handler) {
  impl_->invoke = std::move(handler);
}
void WebApp::add_plugin(std::string name, PluginHandler handler) {
  impl_->plugins[std::move(name)] = std::move(handler);
}
void WebApp::register_uri_scheme(std::string scheme, SchemeHandler handler, SchemeOptions options) {
  impl_->schemes.push_back(std::make_unique<Impl::Scheme>(
      Impl::Scheme{impl_.get(), std::move(scheme), std::move(handler), options}));
}
void WebApp::add_document_start_script(std::string script) {
  impl_->scripts.push_back(std::move(script));
}
void WebApp::add_window(WindowOptions options) {
  impl_->window_options.push_back(std::move(options));
}
void WebApp::set_setup_hook(std::function<Result<void>(WebApp&)> hook) {
  impl_->setup = std::move(hook);
}
void WebApp::set_window_event_handler(std::function<void(WebWindow&, WindowEvent&)> handler) {
  impl_->window_events = std::move(handler);
}

void WebApp::start() {
  Impl& m = *impl_;
  if (m.started) return;
  m.started = true;
  m.main_id = std::this_thread::get_id();
  // The launch steps mostly wait on the session bus: they run on a thread
  // of their own while this one creates the web context. A second instance
  // hands over and ends there, before any window exists.
  std::optional<std::string> failed;
  std::thread steps([this, &m, &failed] {
    // Before anything else uses the session bus: its loss must not end
    // the program.
    keep_running_without_session_bus();
    for (auto& step : m.launch_steps)
      if (auto r = step(*this); !r) {
        failed = std::move(r).error();
        return;
      }
  });
  m.register_schemes();
  steps.join();
  if (failed) m.fatal(format_msg("Failed to setup app: {}", *failed));
}

void WebApp::load_windows() {
  Impl& m = *impl_;
  start();
  if (m.windows_loaded) return;
  m.windows_loaded = true;
  for (const WindowOptions& o : m.window_options)
    if (auto r = m.create_window(o); !r) m.fatal(format_msg("Failed to setup app: {}", r.error()));
}

void WebApp::run(std::function<void(WebApp&, RunEvent)> on_event) {
  Impl& m = *impl_;
  m.main_id = std::this_thread::get_id();
  m.on_event = std::move(on_event);
  load_windows();
  // Before the loop's first event: the pages, loading already, reach no
  // handler before the hook has run.
  if (m.setup)
    if (auto r = m.setup(*this); !r) m.fatal(format_msg("Failed to setup app: {}", r.error()));
  m.raise(RunEvent{RunEvent::Kind::ready, {}});
  gtk_main();
  exit(0);
}

const PathResolver& WebApp::paths() const {
  return impl_->paths;
}
Runtime& WebApp::runtime() {
  return Runtime::shared();
}
ipc::StateRegistry& WebApp::state() {
  return impl_->state;
}
void WebApp::run_on_main(std::function<void()> fn) {
  post_main(std::move(fn));
}
bool WebApp::on_main_thread() const {
  return std::this_thread::get_id() == impl_->main_id;
}

std::shared_ptr<WebWindow> WebApp::window(std::string_view label) const {
  return impl_->windows.handle(label);
}

void WebApp::emit(std::string_view event, const Json& payload) {
  impl_->emit(event, payload, nullptr);
}

void WebApp::exit(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace velquin::platform
