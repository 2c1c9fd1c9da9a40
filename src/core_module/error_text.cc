/*
 * Turns the core's numeric error codes, store failures and ticket-salt failures into the
 * fixed-prefix texts the front end receives. core_error_text looks codes up in a table indexed by
 * code and folds codes 100 to 102 onto existing messages while keeping their own number.
 * Everything else is worded as the internal error.
 */
#include "core_module/error_text.h"

#include <array>

#include "common/format.h"

namespace velquin::core_module {
namespace {

// Messages of codes 1..38, by code.
constexpr std::array<std::string_view, 39> kMessages = {
    "",
    "No account key",
    "No device key",
    "No encryption key",
    "Content key handle not found",
    "Malformed ciphertext",
    "Decryption failed",
    "Malformed envelope",
    "Cannot open the envelope: it is not addressed to me",
    "Malformed wrapped key",
    "Cannot unwrap the wrapped key",
    "Malformed share envelope",
    "Cannot open the share: it is not addressed to me",
    "No key to recover",
    "Not enough guardians",
    "Recovery has not been started",
    "Malformed backup",
    "Could not recover the account",
    "Invalid argument",
    "Could not read or write the file",
    "Malformed encrypted file",
    "The encrypted file is corrupted or the key is wrong",
    "A different key already exists on this device",
    "No shares",
    "Share lengths differ",
    "Invalid share index",
    "Invalid share count",
    "Invalid public key",
    "The same guardian appears twice",
    "Only the security core can produce this statement",
    "The recovered account differs from this account",
    "Invite ticket: invalid input",
    "Invite ticket: invalid element",
    "Invite ticket: proof does not verify",
    "Invalid recovery phrase",
    "This device's key is in a legacy format; the account must be re-created",
    "The recipient's post-quantum public key is required",
    "This range has not been received yet",
    "No link key: begin_link first",
};

// Message for every code that has no table entry and is not 100, 101 or 102.
constexpr std::string_view kInternal = "Internal security core error";

}  // namespace

std::string core_error_text(pelk::CoreErrorCode code) {
  std::string_view message;
  // Index 0 holds an empty placeholder, so code 0 is excluded. For example, code 6 gives
  // "ERR_PELK_CORE_6: Decryption failed".
  if (code >= 1 && code < kMessages.size()) {
    message = kMessages[code];
  } else if (code == 100) {
    message = kMessages[10];
  } else if (code == 101) {
    message = kMessages[26];
  } else if (code == 102) {
    message = kMessages[15];
  } else {
    // The code itself is replaced, so an unknown code such as 57 is printed with kInternal's
    // number, not 57.
    code = pelk::err::kInternal;
    message = kInternal;
  }
  return format_msg("ERR_PELK_CORE_{}: {}", std::to_string(code), message);
}

std::string core_error_invalid_argument() {
  return core_error_text(pelk::err::kInvalidArgument);
}

// No message is attached; lock_core uses this when a stored seed is refused.
std::string core_error_bare(pelk::CoreErrorCode code) {
  return "ERR_PELK_CORE_" + std::to_string(code);
}

std::string core_error_job(std::string_view description) {
  return format_msg("ERR_PELK_CORE_99: {}", description);
}

std::string vault_error_text(std::string_view text) {
  // A text that already starts with "ERR_" passes through, so a store error that carries its own
  // code is never prefixed twice.
  if (text.size() >= 4 && text.substr(0, 4) == "ERR_") return std::string(text);
  return format_msg("ERR_PELK_VAULT: {}", text);
}

std::string salt_error_text(const SaltFailure& failure) {
  // not_creatable has its own fixed salt message, store wraps the store's text, and read_back
  // falls through to the internal error.
  switch (failure.kind) {
    case SaltFailure::Kind::not_creatable:
      return "ERR_PELK_TICKET_SALT: 이 기간의 초대 표를 다시 만들 수 없습니다";
    case SaltFailure::Kind::store:
      return vault_error_text(failure.text);
    case SaltFailure::Kind::read_back:
      break;
  }
  return core_error_text(pelk::err::kInternal);
}

}  // namespace velquin::core_module
