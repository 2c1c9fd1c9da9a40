// The update rule: whether this build can update itself, decided once at
// start-up from the "updater" plugin settings. Settings of an unexpected
// shape count as missing and disable updates; nothing is reported.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "ipc/state.h"

namespace velquin::shell {

// trim_white_space: the text without Unicode White_Space at either end.
std::string trim_white_space(std::string_view text);

// updates_enabled: the rule over the whole plugin-settings object.
bool updates_enabled(const Json& plugins);

// manage_updates applies the rule. Only when it enables updates does the
// updater plugin join the managed state, made from the "updater" settings
// and the running version; then update::Updates with the flag. An error
// when either is there already.
Result<void> manage_updates(ipc::StateRegistry& registry, const Json& plugins,
                            const std::string& version);

}  // namespace velquin::shell
