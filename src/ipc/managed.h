// managed<T>: a managed-state argument of a command, looked up by type in
// the application's registry. The key only names the argument in the
// error, which cannot happen in the running program (start-up manages
// every type before the first command can arrive).
#pragma once

#include <memory>
#include <string_view>

#include "common/format.h"
#include "common/result.h"
#include "ipc/invocation.h"

namespace velquin::ipc {

template <class T>
Result<std::shared_ptr<T>> managed(const Invocation& inv, std::string_view key) {
  std::shared_ptr<T> v = inv.app != nullptr ? inv.app->state().get<T>() : nullptr;
  if (!v)
    return error(format_msg("state not managed for field `{}` on command `{}`", key, inv.cmd));
  return v;
}

}  // namespace velquin::ipc
