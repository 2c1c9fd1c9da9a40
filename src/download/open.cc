#include "download/open.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/format.h"
#include "ipc/args.h"
#include "platform/launch.h"

namespace velquin::download {
namespace {

// decode reads the code point at text[i] and moves i past it; a malformed
// byte reads as U+FFFD and moves one byte.
char32_t decode(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t n = b0 < 0x80             ? 1
                  : (b0 & 0xE0) == 0xC0 ? 2
                  : (b0 & 0xF0) == 0xE0 ? 3
                  : (b0 & 0xF8) == 0xF0 ? 4
                                        : 0;
  if (n == 1) return ++i, b0;
  if (n == 0 || i + n > text.size()) return ++i, U'\uFFFD';
  char32_t cp = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return ++i, U'\uFFFD';
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return ++i, U'\uFFFD';
  i += n;
  return cp;
}

// The Unicode White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::size_t skip_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (!is_space(decode(text, next))) break;
    i = next;
  }
  return i;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t k = 0; k < lower_prefix.size(); ++k) {
    char c = text[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[k]) return false;
  }
  return true;
}

}  // namespace

bool is_web_url(std::string_view text) {
  const std::string_view rest = text.substr(skip_space(text));
  if (rest.empty()) return false;
  if (!starts_with_ascii_nocase(rest, "http://") && !starts_with_ascii_nocase(rest, "https://"))
    return false;
  for (std::size_t i = 0; i < rest.size();) {
    const char32_t c = decode(rest, i);
    if (is_space(c) || is_control(c)) return false;
  }
  return true;
}

std::string_view trim_space(std::string_view text) {
  text = text.substr(skip_space(text));
  // From the end: the last character that is not white space ends the text.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_space(decode(text, i))) end = i;
  }
  return text.substr(0, end);
}

ipc::CommandResult reveal(ipc::Invocation& inv) {
  auto path = ipc::Args(inv).text("path");
  if (!path) return error(std::move(path).error());
  // A NUL names no file: the system would read the path only up to it.
  struct stat st {};
  if (path->empty() || (*path)[0] != '/' || path->find('\0') != std::string::npos ||
      ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return error("파일이 없습니다");
  // Answered, or asked and slow to answer: the file manager shows it.
  if (platform::show_items(*path)) return ipc::Reply(Json(nullptr));
  // No file manager to ask: its folder, in whatever opens folders.
  const std::string folder = std::filesystem::path(*path).parent_path().string();
  if (auto r = platform::run_and_wait({std::string(platform::kOpener), folder}); !r)
    return error(format_msg("Finder 를 열지 못했습니다: {}", r.error()));
  return ipc::Reply(Json(nullptr));
}

ipc::CommandResult open_url(ipc::Invocation& inv) {
  auto url = ipc::Args(inv).text("url");
  if (!url) return error(std::move(url).error());
  if (!is_web_url(*url)) return error("열 수 없는 주소입니다");
  if (auto r =
          platform::run_and_wait({std::string(platform::kOpener), std::string(trim_space(*url))});
      !r)
    return error(format_msg("브라우저를 열지 못했습니다: {}", r.error()));
  return ipc::Reply(Json(nullptr));
}

ipc::CommandResult open_notify_settings(ipc::Invocation&) {
  if (auto r = platform::run_and_wait(
          {std::string(platform::kSettingsProgram), std::string(platform::kNotificationsPage)});
      !r)
    return error(format_msg("시스템 설정을 열지 못했습니다: {}", r.error()));
  return ipc::Reply(Json(nullptr));
}

}  // namespace velquin::download
