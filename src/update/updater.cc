/*
 * Implements the self-updater over an immutable UpdaterSettings that all its steps share.
 * Updater::create validates the settings, check tries each endpoint until one yields a usable
 * manifest, and parse_manifest turns that manifest into a Release carrying the settings. download,
 * verify, install and restart then work from that Release. Each network step builds its own HTTP
 * client from the settings' CA file, and the public key is parsed again from the settings whenever
 * it is needed.
 */
#include "update/updater.h"

#include <cstdio>

#include "common/format.h"
#include "common/json.h"
#include "net/http.h"
#include "net/url.h"
#include "platform/restart.h"
#include "update/bundle.h"
#include "update/fetch.h"
#include "update/minisign.h"

namespace velquin::update {
namespace {

#if defined(__x86_64__)
// Chosen at compile time; used for the {{arch}} placeholder and for the manifest's platform keys.
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kArch = "i686";
#elif defined(__arm__)
constexpr std::string_view kArch = "armv7";
#else
constexpr std::string_view kArch = "unknown";
#endif

// 1 MiB cap on a manifest body.
constexpr std::size_t kManifestLimit = 1u << 20;
// The package is held whole in memory; this bounds what a server can make
// the program hold.
constexpr std::size_t kPackageLimit = 512u << 20;

// The search resumes after the inserted text, so a replacement that contains the placeholder is
// not expanded again. Every occurrence is replaced.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// endpoint_url fills the placeholders an endpoint may carry.
std::string endpoint_url(std::string url, std::string_view current) {
  replace_all(url, "{{current_version}}", current);
  replace_all(url, "{{target}}", "linux");
  replace_all(url, "{{arch}}", kArch);
  replace_all(url, "{{bundle_type}}", kBundleKind);
  return url;
}

// A missing or null key gives empty text; any other non-string value is an error.
Result<std::string> optional_text(const Json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return std::string();
  if (!it->is_string())
    return error(format_msg("Invalid release manifest: \"{}\" is not a text", key));
  return it->get<std::string>();
}

// A missing key and a non-string value both produce an error naming where the key was expected.
Result<std::string> required_text(const Json& m, const char* key, std::string_view where) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_string())
    return error(format_msg("Invalid release manifest: {} has no text \"{}\"", where, key));
  return it->get<std::string>();
}

Result<std::shared_ptr<net::Client>> client_for(const UpdaterSettings& s) {
  auto c = net::Client::create(net::ClientOptions{.ca_file = s.ca_file});
  if (!c) return error(format_msg("Could not create the HTTP client: {}", c.error()));
  return std::move(*c);
}

}  // namespace

// Example on aarch64: {"linux-aarch64-folder", "linux-aarch64"}.
std::vector<std::string> target_names() {
  std::string base = "linux-" + std::string(kArch);
  return {base + "-" + std::string(kBundleKind), base};
}

UpdaterSettings updater_settings(const Json& updater, std::string current_version,
                                 std::string bundle_id, std::string ca_file) {
  UpdaterSettings s;
  // A non-object updater value leaves pubkey and endpoints empty, so create later fails for lack
  // of an endpoint.
  if (updater.is_object()) {
    if (auto k = updater.find("pubkey"); k != updater.end() && k->is_string())
      s.pubkey = k->get<std::string>();
    if (auto e = updater.find("endpoints"); e != updater.end() && e->is_array())
      for (const Json& v : *e)
        if (v.is_string()) s.endpoints.push_back(v.get<std::string>());
  }
  s.current_version = std::move(current_version);
  s.bundle_id = std::move(bundle_id);
  s.ca_file = std::move(ca_file);
  return s;
}

Result<Updater> Updater::create(UpdaterSettings settings) {
  // The checks run in order (endpoints, key, version), and only the first failure is reported.
  if (settings.endpoints.empty()) return error("No update endpoint is configured");
  // The key is parsed here only to validate it; verify parses it again from the settings.
  if (auto k = parse_public_key(settings.pubkey); !k) return error(std::move(k).error());
  auto current = parse_semver(settings.current_version);
  if (!current)
    return error(
        format_msg("The running version is not a semantic version: {}", settings.current_version));
  // The settings move into a shared pointer so that every Release made later shares them.
  return Updater(std::make_shared<const UpdaterSettings>(std::move(settings)), *current);
}

Result<std::optional<Release>> Updater::check() const {
  auto client = client_for(*settings_);
  if (!client) return error(std::move(client).error());
  // Only the last endpoint's failure is kept and returned if none succeeds.
  std::string last_error;
  for (const std::string& endpoint : settings_->endpoints) {
    const std::string url = endpoint_url(endpoint, settings_->current_version);
    // The manifest names what gets installed: it never leaves https.
    auto got = fetch(
        **client, url,
        FetchOptions{.accept = "application/json", .limit = kManifestLimit, .https_only = true});
    if (!got) {
      last_error = std::move(got).error();
      continue;
    }
    // 204 means no update and ends the search without asking the remaining endpoints.
    if (got->status == 204) return std::optional<Release>();
    // A non-2xx status, such as 404, moves on to the next endpoint.
    if (got->status < 200 || got->status > 299) {
      last_error =
          format_msg("The update endpoint {} answered status {}", url, std::to_string(got->status));
      continue;
    }
    auto manifest = parse_json(pelk::ByteView(got->body));
    if (!manifest) {
      last_error = format_msg("The release manifest from {} is not JSON", url);
      continue;
    }
    auto release = parse_manifest(*manifest, current_, settings_);
    if (!release) {
      last_error = std::move(release).error();
      continue;
    }
    // The first endpoint with a usable manifest decides the result.
    return std::move(*release);
  }
  return error(std::move(last_error));
}

Result<std::optional<Release>> parse_manifest(const Json& m, const SemVer& current,
                                              std::shared_ptr<const UpdaterSettings> settings) {
  if (!m.is_object()) return error("Invalid release manifest: not a JSON object");
  auto version_text = required_text(m, "version", "the manifest");
  if (!version_text) return error(std::move(version_text).error());
  std::string_view v = *version_text;
  if (v.starts_with('v')) v.remove_prefix(1);  // release tags are often written "v1.2.3"
  auto version = parse_semver(v);
  if (!version)
    return error(
        format_msg("Invalid release manifest: \"{}\" is not a semantic version", *version_text));
  // Example: with current version 1.2.0, a manifest giving 1.2.0 or 1.1.9 yields no release, while
  // 1.2.1 yields one.
  if (compare_semver(*version, current) <= 0) return std::optional<Release>();

  Release r;
  r.version = to_string(*version);
  auto notes = optional_text(m, "notes");
  if (!notes) return error(std::move(notes).error());
  auto date = optional_text(m, "pub_date");
  if (!date) return error(std::move(date).error());
  r.notes = std::move(*notes);
  r.pub_date = std::move(*date);

  // Without "platforms", url and signature are read from the top level of the manifest.
  const Json* entry = &m;
  std::string where = "the manifest";
  if (auto p = m.find("platforms"); p != m.end() && !p->is_null()) {
    if (!p->is_object()) return error("Invalid release manifest: \"platforms\" is not an object");
    entry = nullptr;
    const std::vector<std::string> names = target_names();
    // The first key found in target_names order wins, so "linux-x86_64-folder" is preferred over
    // "linux-x86_64".
    for (const std::string& name : names)
      if (auto it = p->find(name); it != p->end()) {
        entry = &*it;
        where = format_msg("platform \"{}\"", name);
        break;
      }
    if (entry == nullptr)
      return error(
          format_msg("The release manifest has no package for {} or {}", names[0], names[1]));
    if (!entry->is_object())
      return error(format_msg("Invalid release manifest: {} is not an object", where));
  }
  auto url = required_text(*entry, "url", where);
  if (!url) return error(std::move(url).error());
  auto sig = required_text(*entry, "signature", where);
  if (!sig) return error(std::move(sig).error());
  auto parsed = net::parse_url(*url);
  // Plain http is allowed for the package, unlike the manifest; download logs such a URL and
  // relies on the signature check.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
    return error(
        format_msg("Invalid release manifest: the package address {} is not http(s)", *url));
  r.url = parsed->request_url();
  r.signature = std::move(*sig);
  // The Release holds the settings, so verify and install need nothing else.
  r.settings = std::move(settings);
  return std::optional<Release>(std::move(r));
}

Result<void> verify(const Release& release, pelk::ByteView package) {
  auto key = parse_public_key(release.settings->pubkey);
  if (!key) return error(std::move(key).error());
  auto sig = parse_signature(release.signature);
  if (!sig) return error(std::move(sig).error());
  return verify_signature(*key, *sig, package);
}

Result<pelk::Bytes> download(const Release& release) {
  // A signature that cannot be read fails before anything is fetched.
  if (auto sig = parse_signature(release.signature); !sig) return error(std::move(sig).error());
  if (!release.url.starts_with("https://"))
    std::fprintf(stderr, "[update] package address is not https, its signature guards it: %s\n",
                 release.url.c_str());
  auto client = client_for(*release.settings);
  if (!client) return error(std::move(client).error());
  auto got = fetch(**client, release.url,
                   FetchOptions{.accept = "application/octet-stream", .limit = kPackageLimit});
  if (!got) return error(std::move(got).error());
  if (got->status < 200 || got->status > 299)
    return error(
        format_msg("Download request failed with status: {}", std::to_string(got->status)));
  // The bytes are returned only if the signature holds.
  if (auto ok = verify(release, got->body); !ok) return error(std::move(ok).error());
  return std::move(got->body);
}

Result<std::filesystem::path> install(const Release& release, pelk::ByteView package) {
  // A configured executable takes precedence; when it is empty, the running executable's path is
  // used.
  std::filesystem::path exe = release.settings->executable;
  if (exe.empty()) {
    auto running = platform::executable_path();
    if (!running)
      return error(format_msg("Could not find the running executable: {}", running.error()));
    exe = *running;
  }
  return install_package(package, exe, release.settings->bundle_id);
}

Result<void> restart(const std::filesystem::path& executable) {
  // The platform's error is wrapped with the executable's path.
  if (auto r = platform::restart(executable); !r)
    return error(format_msg("Could not restart {}: {}", executable.string(), r.error()));
  return {};
}

}  // namespace velquin::update
