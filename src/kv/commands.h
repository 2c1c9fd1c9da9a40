// The key-value commands. Each holds the store's lock for its whole run,
// opening the store included, and does its secret-store and file work
// directly in its task.
#pragma once

#include "ipc/invocation.h"

namespace velquin::kv {

ipc::CommandResult kv_get(ipc::Invocation& inv);     // name -> text or null
ipc::CommandResult kv_set(ipc::Invocation& inv);     // name, value -> null
ipc::CommandResult kv_names(ipc::Invocation& inv);   // prefix -> [names]
ipc::CommandResult kv_delete(ipc::Invocation& inv);  // name -> null

}  // namespace velquin::kv
