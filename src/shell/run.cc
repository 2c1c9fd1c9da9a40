#include "shell/run.h"

#include <cstdio>
#include <memory>
#include <thread>

#include "platform/autostart.h"
#include "platform/drag.h"
#include "platform/media_server.h"
#include "platform/notification_plugin.h"
#include "platform/restart.h"
#include "platform/save_panel.h"
#include "platform/single_instance.h"
#include "platform/webview.h"
#include "shell/acl.h"
#include "shell/assets.h"
#include "shell/headless_app.h"
#include "shell/main_window.h"
#include "shell/notify_auth.h"
#include "shell/process.h"
#include "shell/router.h"
#include "shell/setup_hook.h"
#include "shell/update_rule.h"
#include "stream/scheme.h"

namespace velquin::shell {
namespace {

// The product name: names the autostart entry and the notifications.
constexpr const char* kProductName = "Velquin";

template <class T>
void manage(platform::WebApp& app, std::shared_ptr<T> value) {
  if (auto r = app.state().manage<T>(std::move(value)); !r) fatal(r.error());
}

platform::WindowOptions window_options(const WindowSettings& w, const Icon& icon) {
  platform::WindowOptions o;
  o.label = w.label;
  o.page = w.page;
  o.title = w.title;
  o.width = w.inner_size.width;
  o.height = w.inner_size.height;
  if (w.min_inner_size) {
    o.min_width = w.min_inner_size->width;
    o.min_height = w.min_inner_size->height;
  }
  o.visible = w.visible;
  o.resizable = w.resizable;
  o.icon_rgba = icon.rgba;
  o.icon_width = icon.width;
  o.icon_height = icon.height;
  return o;
}

}  // namespace

void run() {
  // The order puts the page's load first: the web processes then start on
  // other cores while this thread makes the rest (state, plugins, tray),
  // which no page request can reach before the loop runs.

  // 1. The application builder.
  auto built = platform::WebApp::create(bundle_identifier());
  if (!built) fatal("Velquin PC 앱을 시작하지 못했습니다", built.error());
  platform::WebApp& app = **built;
  // One running copy: a second launch shows the first one's window and ends.
  platform::add_single_instance(app, bundle_identifier(), !starts_hidden(launch_args()));

  // 5. The sealed-video scheme.
  app.register_uri_scheme("pelk-stream", stream::stream_scheme_handler(app));

  // The web context's creation holds this thread for a while; meanwhile
  // the application context is built on its own thread (step 10) and the
  // media server binds its port. The web view's media player reads no
  // custom scheme: sealed video plays from that loopback server, and a
  // document-start script points the media elements' "pelk-stream:"
  // addresses at it. Without it the rest still runs.
  ContextThread context_thread(embedded_asset_table());
  Result<std::unique_ptr<platform::MediaServer>> media_started = error(std::string());
  std::thread media_thread([&app, &media_started] {
    media_started = platform::MediaServer::start(app.runtime(), stream::media_handler(app));
  });
  // The launch steps, then the web context with the schemes.
  app.start();
  media_thread.join();
  static std::unique_ptr<platform::MediaServer> media;
  if (media_started) {
    media = std::move(*media_started);
    app.add_document_start_script(platform::media_src_script(media->origin()));
  } else {
    std::fprintf(stderr, "[stream] media server: %s\n", media_started.error().c_str());
  }
  // The page's Notification object (the notification plugin, step 6).
  app.add_document_start_script(platform::NotificationPlugin::page_script());

  // 10. The application context.
  Result<AppContext> built_ctx = context_thread.join();
  if (!built_ctx)
    fatal("the generated application context failed during creation", built_ctx.error());
  // Owned for the life of the process.
  static const AppContext* ctx = new AppContext(std::move(*built_ctx));

  // 8-9. The window-event handler and the setup hook.
  app.set_window_event_handler(&on_main_close);
  app.set_setup_hook(&setup_hook);

  // 15 (first half). The window from its settings, its page loading.
  for (const WindowSettings& w : ctx->config.windows)
    if (w.create) app.add_window(window_options(w, ctx->default_window_icon));
  app.load_windows();

  // 2-4. Managed state, as the headless runner has it: the core over the
  // keychain, the HTTP jobs (30 s stall limit), the streams. libcurl loads
  // here, at its first use, while the web processes start.
  if (auto r = manage_state(app.state()); !r) fatal(r.error());
  // The save panel of save_as and save_as_path.
  manage(app, platform::gtk_save_panel(&app));
  // The drag source of drag_out and drag_out_path.
  manage(app, platform::gtk_file_drag(app));

  // 6. The notification plugin: its commands and the action listeners that
  // the setup hook adds to. Its notifications name the installed desktop
  // entry (share/applications/<bundle id>.desktop) and the program's icon.
  auto exe = platform::executable_path();
  auto notifications = std::make_shared<platform::NotificationPlugin>(
      kProductName, bundle_identifier(),
      notify_auth::notification_icon(exe ? *exe : std::string(), bundle_identifier()));
  manage(app, notifications);
  app.add_plugin("notification", [notifications](std::string_view c, ipc::Invocation&& inv) {
    return notifications->handle(c, std::move(inv));
  });

  // 7. Start at login: an autostart entry named after the product that
  // starts this executable with "--hidden".
  std::shared_ptr<platform::Autostart> autostart =
      std::make_shared<platform::XdgAutostart>(kProductName, std::vector<std::string>{"--hidden"});
  manage(app, autostart);
  app.add_plugin("autostart", [autostart](std::string_view c, ipc::Invocation&& inv) {
    return platform::autostart_command(autostart, c, std::move(inv));
  });

  // The policy as served: media-src also names the loopback media server.
  static const std::string* csp = new std::string(
      media ? platform::csp_with_media_origin(ctx->config.csp, media->origin()) : ctx->config.csp);

  // 11-13. The update rule; the updater plugin joins only when it enables
  // updates, then the update state.
  if (auto r = manage_updates(app.state(), ctx->config.plugins, ctx->config.version); !r)
    fatal(r.error());

  // 14. The command router, behind the access check.
  app.set_invoke_handler([](ipc::Invocation&& inv) { return invoke_handler(std::move(inv)); });
  app.set_access_check([](const platform::Caller& c) -> Result<void> {
    auto r =
        check_access(ctx->access, CallSite{c.key, c.window_label, c.webview_label, c.local, c.url});
    if (!r) return error(std::move(r).error());
    return {};
  });

  // 15 (second half). The assets under the policy.
  app.set_local_handler([](std::string_view path) {
    AssetResponse a = serve_asset(ctx->assets, path, *csp);
    platform::SchemeResponse r{
        a.status, a.content_type, {}, pelk::crypto::SecretBytes(a.body.begin(), a.body.end())};
    if (!a.csp.empty()) r.headers.emplace_back("Content-Security-Policy", a.csp);
    return r;
  });

  // 16. The setup hook, then the event loop for the rest of the process's life.
  app.run(&on_run_event);
}

}  // namespace velquin::shell
