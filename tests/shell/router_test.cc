#include "shell/router.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>

#include "ipc/args.h"
#include "shell/acl.h"
#include "shell/headless_app.h"
#include "shell/routed_app.h"
#include "update/updates.h"
#include "vault/memory_store.h"

namespace velquin::shell {
namespace {

class NullChannel final : public ipc::Channel {
 public:
  void send(const Json&) override {}
};

class Router : public test::RoutedApp {
 protected:
  void SetUp() override {
    RoutedApp::SetUp();
    ASSERT_TRUE(app_->state().manage(std::make_shared<update::Updates>(false)));
  }
};

TEST_F(Router, NamesMatchExactly) {
  for (const char* name : {"PSC", "psc ", " psc", "", "ps", "update_enabled_",
                           "no_such_command_with_a_very_long_name"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
    EXPECT_FALSE(call(name, Json::object())) << name;
  }
  EXPECT_NE(find_command("update_enabled"), nullptr);
}

TEST_F(Router, TableAgreesWithAccessControl) {
  const std::set<std::string_view> granted(kAppCommandNames.begin(), kAppCommandNames.end());
  const std::set<std::string_view> sync = {"tray_rooms", "update_enabled", "app_location",
                                           "update_install", "diag_log"};
  std::set<std::string_view> seen;
  for (const Command& c : commands()) {
    EXPECT_TRUE(granted.count(c.name)) << c.name;
    EXPECT_TRUE(seen.insert(c.name).second) << "twice: " << c.name;
    EXPECT_EQ(c.mode == Mode::sync, sync.count(c.name) == 1) << c.name;
    EXPECT_EQ(find_command(c.name), &c);
  }
}

TEST_F(Router, UpdateEnabledAnswersTheFlag) {
  auto r = call("update_enabled", pelk::Bytes{1, 2});
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(std::get<Json>(**r), Json(false));
}

// Argument decoding through the real command table: the first argument
// that fails, in table order, is the one reported. Commands not routed yet
// are passed over. Payloads that pass are parsed from text, as the bridge
// delivers them (non-negative integers read as unsigned).
TEST_F(Router, ArgumentDecoding) {
  const pelk::Bytes raw{1, 2, 3};
  struct Case {
    const char* cmd;
    std::variant<Json, pelk::Bytes> payload;
    const char* want;  // the error, or "" when decoding passes
  } cases[] = {
      {"kv_get", raw,
       "invalid args `name` for command `kv_get`: command kv_get expected a value for key name "
       "but the IPC call used a bytes payload"},
      {"fs_read", Json::array({"doc:a"}),
       "invalid args `path` for command `fs_read`: command fs_read missing required key path"},
      {"fs_write", Json::object(),
       "invalid args `path` for command `fs_write`: command fs_write missing required key path"},
      {"fs_write", Json{{"b64", 5}},
       "invalid args `path` for command `fs_write`: command fs_write missing required key path"},
      {"fs_write", Json{{"path", "doc:a"}, {"b64", ""}, {"append", "true"}},
       "invalid args `append` for command `fs_write`: invalid type: string \"true\", expected a "
       "boolean"},
      {"kv_names", Json::object(),
       "invalid args `prefix` for command `kv_names`: command kv_names missing required key "
       "prefix"},
      {"kv_names", Json{{"prefix", ""}}, ""},
      {"psc", Json::parse(R"({"name":"formatVersion","args":[]})"), ""},
      {"psc", Json{{"name", "formatVersion"}, {"args", Json::object()}},
       "invalid args `args` for command `psc`: invalid type: map, expected a sequence"},
      {"stream_open", Json{{"handle", "h"}, {"sealed", "doc:v"}, {"total", -1}},
       "invalid args `total` for command `stream_open`: invalid value: integer `-1`, expected "
       "u64"},
      {"stream_open", Json{{"handle", "h"}, {"sealed", "doc:v"}, {"total", 1.5}},
       "invalid args `total` for command `stream_open`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"stream_open", Json::parse(R"({"handle":"h","sealed":"doc:v","total":0})"), ""},
      {"tray_rooms", Json{{"rooms", Json::array()}, {"unread", 4294967295u}}, ""},
      {"tray_rooms", Json{{"rooms", Json::array()}, {"unread", 4294967296u}},
       "invalid args `unread` for command `tray_rooms`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"tray_rooms", Json{{"rooms", Json::array()}, {"unread", nullptr}}, ""},
      {"http_get_file", Json{{"id", "j"}, {"url", "http://127.0.0.1:9/"}, {"path", "cache:x"}},
       "invalid args `onProgress` for command `http_get_file`: command http_get_file missing "
       "required key onProgress"},
      {"fs_free", raw, ""},
      {"update_enabled", raw, ""},
      {"wipe_all", raw, ""},
      {"app_location", raw, ""},
      {"diag_log", raw,
       "invalid args `line` for command `diag_log`: command diag_log expected a value for key line "
       "but the IPC call used a bytes payload"},
      {"open_url", Json{{"url", 5}},
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {"reveal", Json::array(),
       "invalid args `path` for command `reveal`: command reveal missing required key path"},
      // The calling window comes before the keyed arguments.
      {"drag_out", Json::object(), "the calling web view has no window"},
  };
  int routed = 0;
  for (const Case& c : cases) {
    if (find_command(c.cmd) == nullptr) continue;
    ++routed;
    auto r = call(c.cmd, c.payload);
    ASSERT_TRUE(r) << c.cmd;
    const std::string got = *r ? std::string() : r->error();
    if (*c.want != 0) {
      EXPECT_EQ(got, c.want) << c.cmd;
    } else {
      // Decoding passed; whatever the body answered, it is no argument error.
      EXPECT_EQ(got.find("invalid args"), std::string::npos) << c.cmd << ": " << got;
    }
  }
  EXPECT_GT(routed, 0);
}

// A stand-in for the calling window, so that commands which take one get
// past it to their keyed arguments.
class FakeWindow final : public ipc::Window {
 public:
  const std::string& label() const override { return label_; }

 private:
  std::string label_ = "main";
};

// One JSON value of each kind that the decoder refuses, and one it takes.
Json wrong_value(Kind k) {
  switch (k) {
    case Kind::text:
    case Kind::opt_text:
    case Kind::opt_text_map:
      return 5;
    default:
      return "x";
  }
}

Json right_value(Kind k) {
  switch (k) {
    case Kind::text:
      return "x";
    case Kind::boolean:
      return false;
    case Kind::u64:
      return 0;
    case Kind::array:
    case Kind::rooms:
      return Json::array();
    case Kind::channel:
      return 1;
    default:
      return nullptr;  // the optional kinds: none
  }
}

// The table lists what each body decodes, in that order: with every keyed
// argument of the wrong type the first one is reported; once it is right,
// the next one; and so on up to the last, so no body ever runs.
TEST_F(Router, TableListsTheArgumentsEachBodyDecodes) {
  for (const Command& c : commands()) {
    std::vector<Param> keys;
    for (const Param& p : c.params)
      if (keyed(p.kind)) keys.push_back(p);
    Json payload = Json::object();
    for (const Param& p : keys) payload[std::string(p.key)] = wrong_value(p.kind);
    for (const Param& p : keys) {
      ipc::Invocation inv;
      inv.cmd = std::string(c.name);
      inv.payload = payload;
      inv.app = app_.get();
      inv.window = std::make_shared<FakeWindow>();
      inv.open_channel = [](std::string_view, const Json& id) -> std::shared_ptr<ipc::Channel> {
        return id.is_number() ? std::make_shared<NullChannel>() : nullptr;
      };
      const ipc::CommandResult r = c.fn(inv);
      ASSERT_FALSE(r) << c.name << " ran with a wrong `" << p.key << "`";
      const std::string want = ipc::arg_error(p.key, c.name, "");
      EXPECT_EQ(r.error().substr(0, want.size()), want) << c.name << ": " << r.error();
      payload[std::string(p.key)] = right_value(p.kind);
    }
  }
}

TEST_F(Router, RawRequestsNameTheirHeaders) {
  for (const Command& c : commands()) {
    bool raw = false;
    for (const Param& p : c.params) raw = raw || p.kind == Kind::raw;
    EXPECT_EQ(raw, !c.headers.empty()) << c.name;
    EXPECT_FALSE(c.module.empty()) << c.name;
    EXPECT_FALSE(c.reply.empty()) << c.name;
  }
}

}  // namespace
}  // namespace velquin::shell
