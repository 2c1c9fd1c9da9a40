#include "shell/update_rule.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velquin::shell
