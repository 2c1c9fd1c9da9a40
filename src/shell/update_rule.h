// The update rule: whether this build can update itself, decided once at
// start-up from the "updater" plugin settings. Settings of an unexpected
// shape count as missing and disable updates; nothing is reported.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace velquin::shell {

// trim_white_space: the text without Unicode White_Space at either end.
std::string trim_white_space(std::string_view text);

// updates_enabled: the rule over the whole plugin-settings object.
bool updates_enabled(const Json& plugins);

}  // namespace velquin::shell
