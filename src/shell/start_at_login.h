// Start-at-login housekeeping at start-up (step 3 of the setup hook): a
// marker file asks for start at login to be switched off; otherwise an
// enabled registration that no longer names this executable is written
// afresh. Nothing here fails loudly: every error leaves things as they are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/autostart.h"

namespace velquin::shell {

// The marker, in the application data folder: its presence switches start
// at login off at the next start; its content is never read.
inline constexpr std::string_view kAutostartMarker = "autostart-default-v1";

// expected_exec: the text an autostart entry holds when it names the
// executable exe: "Exec=" and the path as the entry writes it
// (platform::desktop_exec_program). Nothing for a path that no entry can
// name: whatever entry is there does not start this program.
std::optional<std::string> expected_exec(std::string_view exe);

// settle_start_at_login, given the plugin's manager, the application data
// folder and the running executable's path (either may be unavailable):
// - marker present: disable; remove the marker when that worked, or when
//   disabling failed but is-enabled answers off; the entry is not read;
// - no marker, enabled: when the entry's text (UTF-8) lacks
//   expected_exec(exe), or there is none, disable and enable again,
//   ignoring both results (enable refuses a path no entry can name, so
//   start at login ends up off).
void settle_start_at_login(platform::Autostart& autostart,
                           const Result<std::filesystem::path>& data_dir,
                           const Result<std::string>& exe);

}  // namespace velquin::shell
