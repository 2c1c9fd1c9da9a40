#include "shell/start_at_login.h"

#include <system_error>

#include "files/io.h"

namespace velquin::shell {

namespace fs = std::filesystem;

std::optional<std::string> expected_exec(std::string_view exe) {
  auto program = platform::desktop_exec_program(exe);
  if (!program) return std::nullopt;
  return "Exec=" + *program;
}

void settle_start_at_login(platform::Autostart& autostart, const Result<fs::path>& data_dir,
                           const Result<std::string>& exe) {
  bool marker = false;
  if (data_dir) {
    std::error_code ec;
    marker = fs::exists(*data_dir / kAutostartMarker, ec) && !ec;
  }
  if (marker) {
    bool remove = static_cast<bool>(autostart.disable());
    if (!remove) {
      // Disabling failed: the marker goes only when start at login is off.
      auto on = autostart.is_enabled();
      remove = on && !*on;
    }
    std::error_code ignored;
    if (remove) fs::remove(*data_dir / kAutostartMarker, ignored);
    return;
  }

  auto on = autostart.is_enabled();
  if (!on || !*on || !exe) return;
  auto entry = autostart.entry_path();
  if (!entry) return;
  pelk::Bytes bytes;
  if (files::read_whole(*entry, bytes)) return;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!files::valid_utf8(text)) return;
  const auto named = expected_exec(*exe);
  if (named && text.find(*named) != std::string_view::npos) return;
  (void)autostart.disable();
  (void)autostart.enable();
}

}  // namespace velquin::shell
