// The psc command: argument decoding, the blocking job, and a failed job.
#include "core_module/commands.h"

#include <gtest/gtest.h>

#include "core_module/core_state.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "vault/memory_store.h"

namespace velquin::core_module {
namespace {

class TestApp final : public ipc::App {
 public:
  TestApp() : paths_("app.velquin.test") {}
  const platform::PathResolver& paths() const override { return paths_; }
  platform::Runtime& runtime() override { return runtime_; }
  ipc::StateRegistry& state() override { return state_; }
  void run_on_main(std::function<void()> fn) override { runtime_.spawn_blocking(std::move(fn)); }

 private:
  platform::XdgPaths paths_;
  ipc::StateRegistry state_;
  platform::Runtime runtime_{2};
};

class PscTest : public ::testing::Test {
 protected:
  void manage(std::unique_ptr<pelk::RandomSource> random) {
    ASSERT_TRUE(app_.state().manage(std::make_shared<CoreState>(
        std::make_shared<vault::MemoryStore>(), [] { return std::uint64_t{0}; },
        std::move(random))));
  }

  ipc::CommandResult run(const char* payload) {
    ipc::Invocation inv;
    inv.cmd = "psc";
    inv.payload = Json::parse(payload);
    inv.app = &app_;
    return psc(inv);
  }

  TestApp app_;
};

TEST_F(PscTest, AnswersTheOperationsJson) {
  manage(std::make_unique<pelk::OsRandom>());
  auto r = run(R"({"name":"formatVersion","args":[]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<Json>(*r), Json(1));
  auto has = run(R"({"args":[],"name":"hasAccountKey"})");
  ASSERT_TRUE(has);
  EXPECT_EQ(std::get<Json>(*has), Json(false));
}

TEST_F(PscTest, ArgumentErrors) {
  manage(std::make_unique<pelk::OsRandom>());
  struct Case {
    const char* payload;
    const char* text;
  };
  const Case cases[] = {
      {R"({"args":[]})",
       "invalid args `name` for command `psc`: command psc missing required key name"},
      {R"({"name":"formatVersion"})",
       "invalid args `args` for command `psc`: command psc missing required key args"},
      {R"({"name":"formatVersion","args":{}})",
       "invalid args `args` for command `psc`: invalid type: map, expected a sequence"},
      {R"({"name":1,"args":[]})",
       "invalid args `name` for command `psc`: invalid type: integer `1`, expected a string"},
      {R"({"name":"nope","args":[]})", "ERR_PELK_CORE_18: Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    auto r = run(c.payload);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST_F(PscTest, FailedJobIsCode99WithTheRuntimesDescription) {
  manage(std::make_unique<pelk::FixedRandom>(pelk::Bytes{}));
  auto r = run(R"({"name":"createAccountKey","args":[]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ERR_PELK_CORE_99: task panicked: random source failed");
  auto after = run(R"({"name":"hasAccountKey","args":[]})");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "ERR_PELK_CORE_99: Internal security core error");
  auto free = run(R"({"name":"formatVersion","args":[]})");
  ASSERT_TRUE(free);
  EXPECT_EQ(std::get<Json>(*free), Json(1));
}

}  // namespace
}  // namespace velquin::core_module
