#include "shell/update_rule.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "shell/config.h"
#include "update/updates.h"

namespace velquin::shell {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the character starting at i (0xFFFFFFFF and length 1 for a
// byte that starts none); the JSON reader only yields valid UTF-8.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (b >= 0x80 && b < 0xC0) len = 1;
  if (i + len > s.size()) {
    len = 1;
    return 0xFFFFFFFF;
  }
  if (len == 1) return b < 0x80 ? b : 0xFFFFFFFF;
  std::uint32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  // Decode once, then drop white space from both ends.
  std::vector<std::pair<std::size_t, std::size_t>> chars;  // offset, length
  std::vector<bool> ws;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    std::uint32_t c = decode_at(text, i, len);
    chars.emplace_back(i, len);
    ws.push_back(is_white_space(c));
    i += len;
  }
  std::size_t first = 0, last = chars.size();
  while (first < last && ws[first]) ++first;
  while (last > first && ws[last - 1]) --last;
  if (first == last) return {};
  std::size_t from = chars[first].first;
  std::size_t to = chars[last - 1].first + chars[last - 1].second;
  return std::string(text.substr(from, to - from));
}

bool updates_enabled(const Json& plugins) {
  if (!plugins.is_object()) return false;
  auto it = plugins.find("updater");
  if (it == plugins.end()) return false;
  const Json& u = *it;
  std::string key;
  std::vector<std::string> endpoints;
  if (u.is_object()) {
    if (auto k = u.find("pubkey"); k != u.end() && k->is_string()) key = k->get<std::string>();
    if (auto e = u.find("endpoints"); e != u.end() && e->is_array())
      for (const Json& v : *e)
        if (v.is_string()) endpoints.push_back(v.get<std::string>());
  }
  key = trim_white_space(key);
  if (key.empty() || key == "SET_IN_TASK_14") return false;
  if (endpoints.empty()) return false;
  for (const std::string& url : endpoints)
    if (!url.starts_with("https://")) return false;
  return true;
}

Result<void> manage_updates(ipc::StateRegistry& registry, const Json& plugins,
                            const std::string& version) {
  const bool enabled = updates_enabled(plugins);
  if (enabled) {
    auto plugin = std::make_shared<update::UpdaterPlugin>();
    plugin->settings = update::updater_settings(plugins.at("updater"), version, bundle_identifier(),
                                                updater_test_ca());
    if (auto r = registry.manage(std::move(plugin)); !r) return r;
  }
  return registry.manage(std::make_shared<update::Updates>(enabled));
}

}  // namespace velquin::shell
