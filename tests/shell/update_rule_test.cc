#include "shell/update_rule.h"

#include <gtest/gtest.h>

#include "shell/config.h"
#include "update/updates.h"

namespace velquin::shell {
namespace {

TEST(UpdateRule, Table) {
  struct Case {
    const char* plugins;
    bool enabled;
  } cases[] = {
      {R"({"updater":{"endpoints":["https://d.example/desktop/latest.json"],"pubkey":"KEY"}})",
       true},
      {R"({})", false},
      {R"({"other":{}})", false},
      {R"({"updater":"x"})", false},
      {R"({"updater":[1]})", false},
      {R"({"updater":{"endpoints":["https://d.example/x"],"pubkey":"  SET_IN_TASK_14\n"}})", false},
      {R"({"updater":{"endpoints":["https://d.example/x"],"pubkey":"SET_IN_TASK_14"}})", false},
      {R"({"updater":{"endpoints":["https://d.example/x"],"pubkey":"SET_IN_TASK_14x"}})", true},
      {R"({"updater":{"endpoints":["https://d.example/x"],"pubkey":" \t\n "}})", false},
      {R"({"updater":{"endpoints":["https://d.example/x"],"pubkey":"\u3000\u00a0"}})", false},
      {R"({"updater":{"endpoints":["https://d.example/x"],"pubkey":5}})", false},
      {R"({"updater":{"endpoints":["https://d.example/x"]}})", false},
      {R"({"updater":{"endpoints":[],"pubkey":"K"}})", false},
      {R"({"updater":{"endpoints":"https://d.example/x","pubkey":"K"}})", false},
      {R"({"updater":{"pubkey":"K"}})", false},
      {R"({"updater":{"endpoints":["https://d.example/x",5],"pubkey":"K"}})", true},
      {R"({"updater":{"endpoints":[5],"pubkey":"K"}})", false},
      {R"({"updater":{"endpoints":["https://d.example/x","http://d.example/x"],"pubkey":"K"}})",
       false},
      {R"({"updater":{"endpoints":["HTTPS://d.example/x"],"pubkey":"K"}})", false},
      {R"({"updater":{"endpoints":["https://"],"pubkey":"K"}})", true},
      {R"({"updater":{"endpoints":["https:/"],"pubkey":"K"}})", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(updates_enabled(Json::parse(c.plugins)), c.enabled) << c.plugins;
}

TEST(UpdateRule, TrimWhiteSpace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \r\n", "a"},
      {"\u00a0\u2028x\u3000\u205f", "x"},
      {"\u200b x", "\u200b x"},  // a zero-width space is not white space
      {"\u0085\u1680", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

// The updater joins the managed state only when the rule enables updates.
TEST(UpdateRule, TheUpdaterIsRegisteredOnlyWhenEnabled) {
  const Json on = Json::parse(
      R"({"updater":{"endpoints":["https://d.example/desktop/latest.json",5],"pubkey":"KEY"}})");
  ipc::StateRegistry enabled;
  ASSERT_TRUE(manage_updates(enabled, on, "0.0.36"));
  ASSERT_TRUE(enabled.get<update::Updates>());
  EXPECT_TRUE(enabled.get<update::Updates>()->enabled);
  auto plugin = enabled.get<update::UpdaterPlugin>();
  ASSERT_TRUE(plugin);
  // The non-string 5 in endpoints is dropped from the settings rather than disabling updates.
  EXPECT_EQ(plugin->settings.endpoints,
            std::vector<std::string>{"https://d.example/desktop/latest.json"});
  EXPECT_EQ(plugin->settings.pubkey, "KEY");
  EXPECT_EQ(plugin->settings.current_version, "0.0.36");
  EXPECT_EQ(plugin->settings.bundle_id, bundle_identifier());

  // The second input has a blank pubkey, so Updates is still registered, but it is marked disabled
  // and no plugin is added.
  for (const char* off : {R"({})", R"({"updater":{"endpoints":["https://d"],"pubkey":" "}})"}) {
    ipc::StateRegistry disabled;
    ASSERT_TRUE(manage_updates(disabled, Json::parse(off), "0.0.36"));
    ASSERT_TRUE(disabled.get<update::Updates>()) << off;
    EXPECT_FALSE(disabled.get<update::Updates>()->enabled) << off;
    EXPECT_FALSE(disabled.get<update::UpdaterPlugin>()) << off;
  }
  // One value per type: a second registration is refused.
  EXPECT_FALSE(manage_updates(enabled, on, "0.0.36"));
}

}  // namespace
}  // namespace velquin::shell
