#include "kv/commands.h"

#include <memory>

#include "common/try.h"
#include "ipc/args.h"
#include "kv/kv.h"
#include "vault/keychain.h"

namespace velquin::kv {
namespace {

// secrets: the program's shared secret store when start-up registered one,
// else a keychain (it keeps no state, so a fresh one is the same store).
std::shared_ptr<vault::SecretStore> secrets(ipc::Invocation& inv) {
  if (auto s = inv.app->state().get<vault::SecretStore>()) return s;
  return std::make_shared<vault::Keychain>();
}

// run: fn on the open store; its reply, or the first error.
ipc::CommandResult run(ipc::Invocation& inv, const std::function<Result<Json>(const Kv&)>& fn) {
  Json reply;
  auto done = KV.with(inv.app->paths(), *secrets(inv), [&](const Kv& kv) -> Result<void> {
    auto r = fn(kv);
    if (!r) return error(std::move(r).error());
    reply = std::move(*r);
    return {};
  });
  if (!done) return error(std::move(done).error());
  return ipc::Reply(std::move(reply));
}

}  // namespace

ipc::CommandResult kv_get(ipc::Invocation& inv) {
  VELQUIN_TRY(name, ipc::Args(inv).text("name"));
  return run(inv, [&](const Kv& kv) -> Result<Json> {
    auto v = kv.get(*name);
    if (!v) return error(std::move(v).error());
    return *v ? Json(std::move(**v)) : Json(nullptr);
  });
}

ipc::CommandResult kv_set(ipc::Invocation& inv) {
  ipc::Args args(inv);
  VELQUIN_TRY(name, args.text("name"));
  VELQUIN_TRY(value, args.text("value"));
  return run(inv, [&](const Kv& kv) -> Result<Json> {
    if (auto r = kv.set(*name, *value); !r) return error(std::move(r).error());
    return Json(nullptr);
  });
}

ipc::CommandResult kv_names(ipc::Invocation& inv) {
  VELQUIN_TRY(prefix, ipc::Args(inv).text("prefix"));
  return run(inv, [&](const Kv& kv) -> Result<Json> {
    auto names = kv.names(*prefix);
    if (!names) return error(std::move(names).error());
    return Json(std::move(*names));
  });
}

ipc::CommandResult kv_delete(ipc::Invocation& inv) {
  VELQUIN_TRY(name, ipc::Args(inv).text("name"));
  return run(inv, [&](const Kv& kv) -> Result<Json> {
    if (auto r = kv.remove(*name); !r) return error(std::move(r).error());
    return Json(nullptr);
  });
}

}  // namespace velquin::kv
