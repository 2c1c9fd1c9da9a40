/*
 * Maps each Keychain operation onto one Secret Service call for the item named by service_ and the
 * entry name. A platform failure becomes a Korean message naming the entry and the failed step;
 * any other result passes through as the platform gave it.
 */
#include "vault/keychain.h"

#include "common/format.h"
#include "platform/secret_service.h"

namespace velquin::vault {
namespace {

// The text is chosen by the step the platform reports. A step value outside the four listed falls
// through to the same text as a failed open.
std::string failure_text(std::string_view name, const platform::SecretFailure& f) {
  switch (f.step) {
    case platform::SecretStep::open:
      return format_msg("키체인 항목을 열지 못했습니다({}): {}", name, f.description);
    case platform::SecretStep::read:
      return format_msg("키체인에서 읽지 못했습니다({}): {}", name, f.description);
    case platform::SecretStep::write:
      return format_msg("키체인에 쓰지 못했습니다({}): {}", name, f.description);
    case platform::SecretStep::erase:
      return format_msg("키체인에서 지우지 못했습니다({}): {}", name, f.description);
  }
  return format_msg("키체인 항목을 열지 못했습니다({}): {}", name, f.description);
}

}  // namespace

std::string keychain_service() {
  return std::string(VELQUIN_BUNDLE_ID) + ".core";
}

Keychain::Keychain() : service_(keychain_service()) {}

Keychain::Keychain(std::string service) : service_(std::move(service)) {}

Result<std::optional<pelk::crypto::SecretBytes>> Keychain::get(std::string_view name) {
  // A failed lookup becomes an error. A successful one, whether it found an entry or not, is
  // returned as the lookup produced it.
  auto r = platform::secret_lookup(service_, name);
  if (!r) return error(failure_text(name, r.error()));
  return std::move(*r);
}

Result<void> Keychain::set(std::string_view name, pelk::ByteView value) {
  auto r = platform::secret_store(service_, name, value);
  if (!r) return error(failure_text(name, r.error()));
  return {};
}

Result<void> Keychain::remove(std::string_view name) {
  auto r = platform::secret_erase(service_, name);
  if (!r) return error(failure_text(name, r.error()));
  return {};
}

}  // namespace velquin::vault
