/*
 * Writes, reads and removes the XDG autostart entry. entry_path picks the folder from the
 * environment, and entry_text builds the desktop file, with desktop_exec_program and
 * desktop_exec_arg quoting the Exec line. enable writes the entry through a temporary file in the
 * same folder. is_enabled reads it back and looks for the keys desktops use to switch an entry
 * off, and disable unlinks it. Messages about an unusable executable path go through shown_path so
 * they stay UTF-8.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/format.h"
#include "common/random_name.h"
#include "common/utf8.h"
#include "files/io.h"
#include "platform/autostart.h"
#include "platform/restart.h"

namespace velquin::platform {
namespace {

namespace fs = std::filesystem;

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string string_escapes(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The entry's keys that switch it off, as desktops write them.
bool switched_off(std::string_view text) {
  // Only lines inside a [Desktop Entry] group count, and any later group header ends it. Lines are
  // compared whole after dropping a trailing carriage return, so "Hidden = true" or "Hidden=True"
  // do not match.
  bool in_entry = false;
  std::size_t at = 0;
  // Using <= lets the loop see a last line without a line feed; "at" then ends at size + 1.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) in_entry = line == "[Desktop Entry]";
    if (in_entry && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false"))
      return true;
    at = end + 1;
  }
  return false;
}

// shown_path: the path for a message, which must stay UTF-8 text: control
// characters, and every byte above ASCII when the path is not UTF-8, as \xNN.
std::string shown_path(std::string_view path) {
  // Validity is judged for the whole path. In a UTF-8 path only control bytes are escaped (a tab
  // reads \x09); otherwise every byte from 0x80 is escaped too.
  const bool utf8 = valid_utf8(path);
  std::string out;
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || (u >= 0x80 && !utf8)) {
      constexpr std::string_view kHex = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string desktop_exec_arg(std::string_view arg, bool always_quote) {
  std::string quoted;
  // An empty argument is quoted so it stays one argument, written "".
  const bool quote =
      always_quote || arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quote) quoted += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    // '%' is doubled whether or not the argument is quoted: 50% becomes 50%%.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (quote) quoted += '"';
  // Applied after quoting, so the backslash added before '$' is doubled too: a$ becomes "a\$"
  // after quoting and "a\\$" in the file.
  return string_escapes(quoted);
}

Result<std::string> desktop_exec_program(std::string_view exe) {
  if (!valid_utf8(exe)) return error(std::string("its path is not UTF-8 text"));
  for (char c : exe) {
    const auto u = static_cast<unsigned char>(c);
    // Tab, line feed and carriage return pass because string_escapes has escapes for them.
    if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7f)
      return error(std::string("its path holds a control character"));
    // Launchers look the program up by the line as written, before "%%"
    // becomes "%": the doubled form names a file that is not there.
    if (c == '%') return error(std::string("its path holds '%'"));
  }
  // Always quoted, so a path with no reserved character is still one quoted word.
  return desktop_exec_arg(exe, true);
}

XdgAutostart::XdgAutostart(std::string name, std::vector<std::string> args)
    : name_(std::move(name)), args_(std::move(args)) {}

Result<fs::path> XdgAutostart::entry_path() const {
  fs::path base;
  // A relative XDG_CONFIG_HOME is ignored and HOME is tried instead. With name "Velquin" and
  // HOME=/h the entry is /h/.config/autostart/Velquin.desktop.
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && fs::path(c).is_absolute()) {
    base = c;
  } else if (const char* h = std::getenv("HOME"); h != nullptr && fs::path(h).is_absolute()) {
    base = fs::path(h) / ".config";
  } else {
    return error("neither XDG_CONFIG_HOME nor HOME names a folder");
  }
  return base / "autostart" / (name_ + ".desktop");
}

Result<std::string> XdgAutostart::entry_text(std::string_view exe) const {
  auto program = desktop_exec_program(exe);
  if (!program) return error(std::move(program).error());
  std::string exec = std::move(*program);
  // Each launch argument follows the program, quoted only when it needs quoting.
  for (const std::string& a : args_) exec += " " + desktop_exec_arg(a);
  // Name gets only the string escapes, since it is a plain value and not part of a command line.
  return format_msg(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      string_escapes(name_), exec);
}

Result<bool> XdgAutostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return error(std::move(path).error());
  pelk::Bytes bytes;
  if (std::error_code ec = files::read_whole(*path, bytes)) {
    // A missing file means not enabled; any other read error is reported rather than taken as off.
    if (files::is_not_found(ec)) return false;
    return error(format_msg("cannot read {}: {}", path->string(), ec.message()));
  }
  // A file that is present counts as enabled unless a switch-off key appears in its entry group.
  return !switched_off(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<void> XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return error(std::move(path).error());
  auto exe = executable_path();
  if (!exe) return error(format_msg("start at login cannot name this program: {}", exe.error()));
  auto text = entry_text(*exe);
  if (!text)
    return error(format_msg("start at login cannot name this program ({}): {}", shown_path(*exe),
                            text.error()));
  if (std::error_code ec = files::make_dirs(path->parent_path()))
    return error(format_msg("cannot create {}: {}", path->parent_path().string(), ec.message()));
  // The temporary file sits in the entry's folder, hidden by its leading dot, with a random part
  // so two enables running at once are unlikely to share a name.
  const fs::path temp = path->parent_path() / ("." + name_ + "-" + random_name(8) + ".tmp");
  if (std::error_code ec = files::replace_file(*path, temp, pelk::as_bytes(*text)))
    return error(format_msg("cannot write {}: {}", path->string(), ec.message()));
  return {};
}

Result<void> XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return error(std::move(path).error());
  // errno is read right after unlink, before another call can change it.
  if (unlink(path->c_str()) != 0 && errno != ENOENT)
    return error(format_msg("cannot remove {}: {}", path->string(), std::strerror(errno)));
  return {};
}

}  // namespace velquin::platform
