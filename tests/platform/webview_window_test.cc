// The web-view layer in a real WebKitGTK window on the session's display:
// a page calls through the bridge as the front end does, and each case's
// result, as the page saw it, is compared with what it must be. The
// application runs in a child process (its event loop never returns);
// the page reports through a plugin, which writes one JSON line per case.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/format.h"
#include "ipc/args.h"
#include "platform/webview.h"

namespace velquin::platform {
namespace {

// name keys the report the page sends back, and the page wraps script in an AsyncFunction so the
// script may await.
struct Case {
  const char* name;
  const char* script;  // the body of an async function run by the page
  const char* expect;  // its result, as JSON
};

// Waiting in the page is bounded and checks a condition, never a time.
constexpr std::string_view kHelpers = R"JS(
const ipc = window.__VELQUIN_IPC__;
async function until(ok) {
  for (let i = 0; i < 500 && !ok(); i++) await new Promise((r) => setTimeout(r, 10));
}
async function rejection(p) {
  try { await p; return "resolved"; } catch (e) { return e; }
}
)JS";

// The page runs these one at a time in this order, reporting each before starting the next; for
// example 2 << 20 is 2097152 characters, the length the plain call's echoed body must show.
const Case kCases[] = {
    {"json_echo",
     R"(return await ipc.invoke("plugin:probe|echo", {a: [1, "x", null], b: {c: true}});)",
     R"({"a":[1,"x",null],"b":{"c":true}})"},
    // 3 MiB of reply: settled in the page rather than read from the response.
    {"large_json_settled_in_page",
     R"(const s = "Q".repeat(3 << 20);
        const r = await ipc.invoke("plugin:probe|echo", {s});
        return r.s === s;)",
     "true"},
    // Numbered calls get a large reply through settle; others in the body.
    {"large_reply_kept_out_of_the_response_of_a_numbered_call",
     R"(const body = JSON.stringify({s: "Q".repeat(2 << 20)});
        const post = (headers) => fetch("ipc://localhost/plugin:probe|echo",
            {method: "POST", body, headers: {"Content-Type": "application/json", ...headers}});
        const numbered = await post({"x-velquin-call": "999999"});
        const plain = await post({});
        return [numbered.headers.get("Content-Type"), (await numbered.arrayBuffer()).byteLength,
                plain.headers.get("Content-Type"), (await plain.json()).s.length];)",
     R"(["application/x-velquin-settled-in-page",0,"application/json",2097152])"},
    {"two_large_calls_at_once_get_their_own_replies",
     R"(const a = "A".repeat(2 << 20), b = "B".repeat(2 << 20);
        const [ra, rb] = await Promise.all([ipc.invoke("plugin:probe|echo", {s: a}),
                                            ipc.invoke("plugin:probe|echo", {s: b})]);
        return ra.s === a && rb.s === b;)",
     "true"},
    // UTF-8 longer than the page's announced length (UTF-16 units).
    {"non_ascii_text_longer_than_announced",
     R"(const s = "한글é".repeat(300000);
        const r = await ipc.invoke("plugin:probe|echo", {s});
        return r.s === s;)",
     "true"},
    {"raw_echo",
     R"(const b = new Uint8Array(3 << 20).map((_, i) => (i * 7 + (i >> 11)) & 255);
        const r = await ipc.invoke("plugin:probe|echo", b);
        return r instanceof Uint8Array && r.length === b.length && r.every((v, i) => v === b[i]);)",
     "true"},
    {"raw_empty", R"(return (await ipc.invoke("plugin:probe|echo", new Uint8Array(0))).length;)",
     "0"},
    {"raw_body_with_headers",
     R"(return await ipc.invoke("plugin:probe|header", new Uint8Array([1, 2]),
                               {headers: {"x-path": "doc:a b"}});)",
     R"("doc:a b")"},
    {"error_reply", R"(return await rejection(ipc.invoke("plugin:probe|fail"));)",
     R"("probe failure")"},
    {"unknown_plugin", R"(return await rejection(ipc.invoke("plugin:nope|x"));)",
     R"("plugin nope not found")"},
    {"unknown_plugin_command", R"(return await rejection(ipc.invoke("plugin:probe|nope"));)",
     R"("Command plugin:probe|nope not found")"},
    {"unknown_command", R"(return await rejection(ipc.invoke("nope"));)",
     R"("Command nope not found")"},
    {"program_command", R"(return await ipc.invoke("plain", {x: 1});)", R"({"plain":{"x":1}})"},
    // A refused call never reaches a handler.
    {"refused_by_the_access_check",
     R"(const e = await rejection(ipc.invoke("secret", new Uint8Array(1 << 20)));
        return [e, await ipc.invoke("plugin:probe|secret_reached")];)",
     R"(["Command secret not allowed by ACL",false])"},
    {"payload_not_json",
     R"(const r = await fetch("ipc://localhost/plain",
                              {method: "POST", body: "{", headers: {"Content-Type": "application/json"}});
        return [r.status, await r.json()];)",
     R"([400,"the payload is not JSON"])"},
    {"get_refused",
     R"(const r = await fetch("ipc://localhost/plain");
        return [r.status, await r.json()];)",
     R"([405,"the command bridge takes POST requests"])"},
    {"channel_messages_in_order",
     R"(const got = [];
        const ch = new ipc.Channel((m) => got.push(m.n));
        const r = await ipc.invoke("plugin:probe|channel", {ch});
        await until(() => got.length >= 3);
        return [r, got];)",
     R"(["sent",[0,1,2]])"},
    {"events_from_native_and_page",
     R"(const seen = [];
        const unlisten = await ipc.listen("probe-event", (e) => seen.push(e.payload));
        await ipc.invoke("plugin:probe|emit", {value: 5});
        await ipc.emit("probe-event", "from page");
        await until(() => seen.length >= 2);
        await unlisten();
        await ipc.emit("probe-event", "after unlisten");
        return seen;)",
     R"([5,"from page"])"},
    {"window_query_from_a_worker",
     R"(return await ipc.invoke("plugin:probe|visible_from_worker");)", "true"},
    {"window_plugin", R"(return await ipc.invoke("plugin:window|is_visible");)", "true"},
    {"custom_scheme_reads_the_body",
     R"(const r = await fetch("probe-echo://x/p", {method: "POST", body: "hello"});
        return await r.text();)",
     R"("POST /p 5 hello")"},
};

// Builds the one HTML document served for every local path: an error listener reporting to
// probe|broken, the helpers, the cases, and a runner that reports each case and then calls
// probe|finish, which ends the app with status 0.
std::string page() {
  Json cases = Json::array();
  // Only name and script go to the page; expect stays in the test, and dumping as JSON quotes each
  // script so it lands in the page as a string literal.
  for (const Case& c : kCases) cases.push_back(Json{{"name", c.name}, {"script", c.script}});
  // A page that cannot run says so at once, instead of leaving the test to
  // wait for reports that never come.
  return std::string(R"HTML(<!doctype html><meta charset="utf-8"><title>probe</title>
<script>
window.addEventListener("error", (e) =>
  window.__VELQUIN_IPC__.invoke("plugin:probe|broken", {message: String(e.message)}));
</script><script>)HTML") +
         std::string(kHelpers) + "const cases = " + cases.dump() + ";\n" + R"JS(
const AsyncFunction = (async () => {}).constructor;
(async () => {
  for (const c of cases) {
    let report;
    try { report = {name: c.name, value: await new AsyncFunction(c.script)()}; }
    catch (e) { report = {name: c.name, threw: String(e)}; }
    await ipc.invoke("plugin:probe|report", report);
  }
  await ipc.invoke("plugin:probe|finish");
})();
</script>)JS";
}

// reply answers on a worker, as commands do.
void reply(WebApp& app, ipc::Invocation&& inv,
           std::function<ipc::CommandResult(ipc::Invocation&)> f) {
  // Holding the invocation in a shared_ptr keeps the lambda copyable, as std::function needs; the
  // worker's copy keeps it alive until respond has been called.
  auto owned = std::make_shared<ipc::Invocation>(std::move(inv));
  // f runs on a runtime worker, not on the thread that delivered the call, and respond takes its
  // result.
  app.runtime().spawn([owned, f = std::move(f)] { owned->respond(f(*owned)); });
}

// Set by the program's invoke handler whenever a "secret" call reaches it;
// refused_by_the_access_check reads it through probe|secret_reached to show that the refusal came
// before any handler.
std::atomic<bool> g_secret_reached{false};

// Handles one "probe" command and returns true once it is handled; for an unknown name it returns
// false, so the bridge answers "Command plugin:probe|nope not found". echo and visible_from_worker
// answer later from a worker, and most other commands respond on the calling thread.
bool probe_plugin(WebApp& app, int out, std::string_view cmd, ipc::Invocation&& inv) {
  using R = ipc::CommandResult;
  if (cmd == "echo") {
    reply(app, std::move(inv), [](ipc::Invocation& i) -> R {
      // Bytes come back as bytes, which raw_echo and raw_empty check; any other payload is taken
      // as JSON.
      if (auto* b = std::get_if<pelk::Bytes>(&i.payload)) return ipc::Reply(std::move(*b));
      return ipc::Reply(std::move(std::get<Json>(i.payload)));
    });
  } else if (cmd == "header") {
    // A missing header yields an empty string reply rather than an error.
    const std::string* v = inv.header("x-path");
    inv.respond(ipc::Reply(Json(v ? *v : std::string())));
  } else if (cmd == "fail") {
    inv.respond(error(std::string("probe failure")));
  } else if (cmd == "secret_reached") {
    inv.respond(ipc::Reply(Json(g_secret_reached.load())));
  } else if (cmd == "channel") {
    auto ch = ipc::Args(inv).channel("ch");
    // A missing or malformed channel argument is answered with its error; the comma expression
    // responds and still returns true, since the command was handled.
    if (!ch) return inv.respond(error(ch.error())), true;
    // The three messages go out before the reply, and channel_messages_in_order expects them to
    // arrive as 0, 1, 2.
    for (int n = 0; n < 3; ++n) (*ch)->send(Json{{"n", n}});
    inv.respond(ipc::Reply(Json("sent")));
  } else if (cmd == "emit") {
    // Only the payload's value field is emitted, so {value: 5} reaches the listener as 5.
    app.emit("probe-event", std::get<Json>(inv.payload)["value"]);
    inv.respond(ipc::Reply(Json(nullptr)));
  } else if (cmd == "visible_from_worker") {
    reply(app, std::move(inv), [&app](ipc::Invocation&) -> R {
      // The window is looked up from a worker thread, which is the point of the case; a missing
      // window reads as false rather than as an error.
      auto w = app.window("main");
      return ipc::Reply(Json(w != nullptr && w->is_visible()));
    });
  } else if (cmd == "report") {
    // Responding before the write lets the page go on; a short or failed write makes the app exit
    // with 3, which the test sees as a nonzero status.
    std::string line = std::get<Json>(inv.payload).dump() + "\n";
    inv.respond(ipc::Reply(Json(nullptr)));
    if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) app.exit(3);
  } else if (cmd == "finish") {
    // This is the only path to status 0, so a page that stops early fails the exit-status check.
    app.exit(0);
  } else if (cmd == "broken") {
    // The line carries a message field, which run_window uses to tell it apart from case reports;
    // no reply is sent, since the app is told to exit.
    std::string line = std::get<Json>(inv.payload).dump() + "\n";
    if (write(out, line.data(), line.size()) < 0) app.exit(5);
    app.exit(4);
  } else {
    return false;
  }
  return true;
}

// run_app: the child's whole life.
[[noreturn]] void run_app(int out) {
  // Nonzero statuses here and below mark the ways the child ends before the page finishes.
  auto created = WebApp::create("app.velquin.probe");
  if (!created) std::_Exit(2);
  WebApp& app = **created;
  // app and out stay valid for the plugin's whole life, because run never returns.
  app.add_plugin("probe", [&app, out](std::string_view cmd, ipc::Invocation&& inv) {
    return probe_plugin(app, out, cmd, std::move(inv));
  });
  // Refuses "secret", and any call that is not local or not from the "main" window, with the
  // message refused_by_the_access_check expects; every other call passes.
  app.set_access_check([](const Caller& c) -> Result<void> {
    if (c.key == "secret" || !c.local || c.window_label != "main")
      return error(format_msg("Command {} not allowed by ACL", c.key));
    return {};
  });
  // Only "plain" is answered, with its payload under a "plain" key; returning false leaves other
  // names to the bridge's "not found" reply, and the flag is set before that check so any "secret"
  // call that got this far is recorded.
  app.set_invoke_handler([](ipc::Invocation&& inv) {
    if (inv.cmd == "secret") g_secret_reached = true;
    if (inv.cmd != "plain") return false;
    inv.respond(ipc::Reply(Json{{"plain", std::get<Json>(inv.payload)}}));
    return true;
  });
  app.register_uri_scheme("probe-echo", [](SchemeRequest r, SchemeResponder respond) {
    std::string text = format_msg("{} {} {} {}", r.method, r.path, std::to_string(r.body.size()),
                                  std::string(r.body.begin(), r.body.end()));
    respond(SchemeResponse{200,
                           "text/plain",
                           {{"Access-Control-Allow-Origin", "*"}},
                           pelk::crypto::secret_copy(pelk::as_bytes(text))});
  });
  const std::string html = page();
  // html is captured by copy, so the handler owns the text it serves on every request.
  app.set_local_handler([html](std::string_view) {
    return SchemeResponse{200, "text/html", {}, pelk::crypto::secret_copy(pelk::as_bytes(html))};
  });
  // The label must be "main": the access check and visible_from_worker both depend on it.
  WindowOptions w;
  w.label = "main";
  w.page = "index.html";
  w.title = "probe";
  app.add_window(std::move(w));
  // The event loop does not return, so the child ends through app.exit, a signal, or the _Exit
  // after a throw.
  app.run([](WebApp&, RunEvent) {});
}

// exit_status stays -1 when pipe or fork fails and is -1 when the child did not exit normally, for
// example when it was killed by SIGTERM at the deadline.
struct WindowRun {
  int exit_status = -1;
  std::map<std::string, Json> reports;
  std::string broken;  // the page's own error, when it could not run
};

// run_window starts the application in a child and reads its reports until
// the child closes its end (or the limit passes).
WindowRun run_window() {
  WindowRun run;
  int fds[2];
  // A failed pipe or fork leaves no reports and status -1, so the test fails instead of hanging.
  if (pipe(fds) != 0) return run;
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    // The child never returns into the test: a fault ends it.
    close(fds[0]);
    try {
      run_app(fds[1]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the window's process failed: %s\n", e.what());
    }
    // _Exit skips the exit handlers and static destructors the child inherited from the test
    // process; 6 marks a run_app that threw.
    std::_Exit(6);
  }
  // The parent must close its copy of the write end, or read would never see end of file.
  close(fds[1]);
  std::string text;
  // There is one overall deadline: each poll waits only for the time left, so steady output cannot
  // extend it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        limit - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    // Zero means the child closed its end, normally by exiting; an error also stops the reading.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // This ends a child that is still running at the deadline; waitpid then reaps it in either case.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Only complete lines are parsed, so a trailing fragment cut off by the deadline is dropped.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    Json r = Json::parse(text.substr(at, end - at));
    if (r.contains("message")) {
      // dump keeps the message as JSON text, quotes included, so broken is never "" once an error
      // line arrives.
      run.broken = r["message"].dump();
      continue;
    }
    const std::string name = r["name"];
    // A later report under the same name would replace the earlier one.
    run.reports[name] = std::move(r);
  }
  return run;
}

// One window for every case: starting WebKit is the slow part.
TEST(WebViewWindow, PageSeesTheExpectedResults) {
  // Without DISPLAY the test is skipped rather than failed.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  const WindowRun run = run_window();
  // broken is checked first, because a page that could not run leaves every case without a report.
  ASSERT_EQ(run.broken, "") << "the page failed";
  EXPECT_EQ(run.exit_status, 0) << "the page did not run to its end";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto it = run.reports.find(c.name);
    // Each missing or thrown case fails on its own, so the remaining cases are still compared.
    if (it == run.reports.end()) {
      ADD_FAILURE() << "no report";
      continue;
    }
    if (it->second.contains("threw")) {
      ADD_FAILURE() << "threw " << it->second["threw"];
      continue;
    }
    // The values are compared as parsed JSON, not as text.
    EXPECT_EQ(it->second["value"], Json::parse(c.expect));
  }
}

}  // namespace
}  // namespace velquin::platform
