// A CoreState over an in-memory store with a fixed period, for the holder's
// and the bridge's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "common/json.h"
#include "core_module/core_state.h"
#include "vault/memory_store.h"

namespace velquin::core_module::testing {

using vault::MemoryStore;

inline pelk::Bytes bytes_of(std::string_view s) {
  return pelk::Bytes(s.begin(), s.end());
}

inline pelk::Bytes stored(vault::MemoryStore& store, std::string_view name) {
  auto v = store.get(name);
  if (!v || !*v) return {};
  return pelk::Bytes((*v)->begin(), (*v)->end());
}

inline pelk::Bytes unb64(const Json& j) {
  auto b = base64_decode(j.get<std::string>());
  return b ? *b : pelk::Bytes{};
}

inline Json b64j(pelk::ByteView b) {
  return Json(base64_encode(b));
}

class CoreFixture {
 public:
  static constexpr std::uint64_t kNow = 10;

  CoreFixture() : store_(std::make_shared<vault::MemoryStore>()) { restart(); }

  // restart: a new holder over the same store, as after a new start.
  void restart() {
    state_ = std::make_unique<CoreState>(
        store_, [] { return kNow; }, std::make_unique<pelk::OsRandom>());
  }

  // restart_with_random: a holder whose core draws from random.
  void restart_with_random(std::unique_ptr<pelk::RandomSource> random) {
    state_ = std::make_unique<CoreState>(
        store_, [] { return kNow; }, std::move(random));
  }

  Result<Json> call(std::string_view name, Json args = Json::array()) const {
    return state_->call(name, args);
  }

  // ok: the result of a call that must succeed.
  Json ok(std::string_view name, Json args = Json::array()) const {
    auto r = call(name, std::move(args));
    if (!r) {
      ADD_FAILURE() << name << ": " << r.error();
      return Json();
    }
    return *r;
  }

  // err: the text of a call that must fail.
  std::string err(std::string_view name, Json args = Json::array()) const {
    auto r = call(name, std::move(args));
    if (r) {
      ADD_FAILURE() << name << " succeeded: " << r->dump();
      return {};
    }
    return r.error();
  }

  vault::MemoryStore& store() { return *store_; }
  const CoreState& state() const { return *state_; }

 protected:
  std::shared_ptr<vault::MemoryStore> store_;
  std::unique_ptr<CoreState> state_;
};

// CoreTest: a GoogleTest fixture with a fresh holder over an empty store.
class CoreTest : public ::testing::Test, public CoreFixture {};

}  // namespace velquin::core_module::testing
