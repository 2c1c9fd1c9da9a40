// Start at login: the manager of the autostart plugin. On Linux the
// registration is an XDG autostart entry, "<name>.desktop" in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), whose Exec line
// starts this executable, by the path the kernel reports for it, with the
// launch arguments. The desktop's session manager reads that folder at login.
// A path the entry cannot name so that launchers start it is refused: see
// desktop_exec_program.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "ipc/invocation.h"

namespace velquin::platform {

// Autostart: is-enabled, enable and disable, and where the registration
// lives (the start-up check reads it). Calls may come from any thread.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() const = 0;
  // enable (re)writes the registration for the running executable.
  virtual Result<void> enable() = 0;
  // disable removes it; no registration is no error.
  virtual Result<void> disable() = 0;
  virtual Result<std::filesystem::path> entry_path() const = 0;
};

// desktop_exec_arg: one argument written for the Exec key of a desktop
// entry. Arguments with reserved characters, and every path, are quoted
// whole with '"', '`', '$' and '\' escaped inside; '%' is doubled (it starts
// field codes); then the string escapes of the format apply ('\' -> "\\",
// line feed -> "\n", tab -> "\t", carriage return -> "\r"). So "$" in a
// quoted argument reads "\\$" in the file, and "\" reads "\\\\".
std::string desktop_exec_arg(std::string_view arg, bool always_quote = false);

// desktop_exec_program: the program's path as the first word of an Exec
// line (desktop_exec_arg, always quoted), or why it cannot be one. Refused:
// a path that is not UTF-8 (the entry is UTF-8 text); a control character
// other than tab, line feed and carriage return (the format has no escape
// for them); '%' (launchers check that the program exists from the line as
// written, where it reads "%%", and skip the entry).
Result<std::string> desktop_exec_program(std::string_view exe);

class XdgAutostart final : public Autostart {
 public:
  // name: the entry's file stem and Name ("Velquin"); args: passed at login.
  XdgAutostart(std::string name, std::vector<std::string> args);

  Result<bool> is_enabled() const override;
  Result<void> enable() override;
  Result<void> disable() override;
  Result<std::filesystem::path> entry_path() const override;

  // entry_text: the desktop entry that enable writes for executable exe,
  // or desktop_exec_program's refusal (enable then writes nothing).
  Result<std::string> entry_text(std::string_view exe) const;

 private:
  std::string name_;
  std::vector<std::string> args_;
};

// autostart_command: the autostart plugin's commands
// ("plugin:autostart|<command>"): enable and disable (reply null) and
// is_enabled (reply a boolean), run on the runtime's workers. False for
// another command.
bool autostart_command(std::shared_ptr<Autostart> autostart, std::string_view command,
                       ipc::Invocation&& inv);

}  // namespace velquin::platform
