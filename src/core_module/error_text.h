// The error texts of the core bridge. Every failure on the security path
// reaches the front end as "ERR_" and a fixed prefix: the core's numbered
// codes with their messages, the keychain prefix, the ticket-salt prefix and
// the bare code of a stored seed that cannot be loaded.
#pragma once

#include <string>
#include <string_view>

#include "pelk/core/error.h"

namespace velquin::core_module {

// core_error_text: "ERR_PELK_CORE_{code}: {message}"; a code outside the
// table words as 99.
std::string core_error_text(pelk::CoreErrorCode code);

// core_error_invalid_argument: "ERR_PELK_CORE_18: Invalid argument".
std::string core_error_invalid_argument();

// core_error_bare: "ERR_PELK_CORE_{code}" alone (a stored seed refused).
std::string core_error_bare(pelk::CoreErrorCode code);

// core_error_job: "ERR_PELK_CORE_99: {description}" (a failed blocking job).
std::string core_error_job(std::string_view description);

// vault_error_text: the text unchanged when it begins with the bytes "ERR_",
// otherwise "ERR_PELK_VAULT: " in front of it.
std::string vault_error_text(std::string_view text);

// SaltFailure: why a ticket salt could not be had.
struct SaltFailure {
  enum class Kind { not_creatable, store, read_back };
  Kind kind;
  std::string text;  // the store's text, for Kind::store

  static SaltFailure not_creatable() { return {Kind::not_creatable, {}}; }
  static SaltFailure store(std::string text) { return {Kind::store, std::move(text)}; }
  static SaltFailure read_back() { return {Kind::read_back, {}}; }
};

// salt_error_text words a ticket-salt failure.
std::string salt_error_text(const SaltFailure& failure);

}  // namespace velquin::core_module
