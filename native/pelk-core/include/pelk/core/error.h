// CoreErrorCode: the number every fallible core operation reports. The
// bridge words them (core_module/error_text.h); the core only returns them.
#pragma once

#include <cstdint>

#include "pelk/expected.h"

namespace pelk {

using CoreErrorCode = std::uint32_t;

// Every fallible core operation returns this: either its value or one CoreErrorCode from err
// below.
template <class T>
using CoreResult = Expected<T, CoreErrorCode>;

// fail(code) reads as the error branch of a CoreResult.
inline Unexpected<CoreErrorCode> fail(CoreErrorCode code) {
  // fail is not a template, so this one helper gives the error branch for a CoreResult of any
  // value type.
  return {code};
}

namespace err {
// The headers describe failures by these numbers (for example, sign gives 1 or 2 for an empty
// slot), so changing a value changes what those callers see. The list leaves some numbers unused.
inline constexpr CoreErrorCode kNoAccountKey = 1;
inline constexpr CoreErrorCode kNoDeviceKey = 2;
inline constexpr CoreErrorCode kNoEncryptionKey = 3;
inline constexpr CoreErrorCode kHandleNotFound = 4;
inline constexpr CoreErrorCode kMalformedCiphertext = 5;
inline constexpr CoreErrorCode kDecryptionFailed = 6;
inline constexpr CoreErrorCode kMalformedEnvelope = 7;
inline constexpr CoreErrorCode kNotAddressedToMe = 8;
inline constexpr CoreErrorCode kMalformedWrappedKey = 9;
inline constexpr CoreErrorCode kCannotUnwrap = 10;
inline constexpr CoreErrorCode kCouldNotRecoverAccount = 17;
// 18 covers bad arguments of every kind, including a batch framing fault, which is answered with
// 18 alone and no partial reply.
inline constexpr CoreErrorCode kInvalidArgument = 18;
inline constexpr CoreErrorCode kFileIo = 19;
inline constexpr CoreErrorCode kMalformedFile = 20;
inline constexpr CoreErrorCode kFileCorrupted = 21;
inline constexpr CoreErrorCode kDifferentKeyExists = 22;
inline constexpr CoreErrorCode kInvalidPublicKey = 27;
inline constexpr CoreErrorCode kCoreOnlyStatement = 29;
inline constexpr CoreErrorCode kDifferentAccount = 30;
inline constexpr CoreErrorCode kTicketInvalidInput = 31;
inline constexpr CoreErrorCode kTicketInvalidElement = 32;
inline constexpr CoreErrorCode kTicketProofFails = 33;
// Slot::from_vault_name gives 35 only for the keychain names "account" and "enc"; any other
// unknown name gives 18.
inline constexpr CoreErrorCode kLegacyKeyFormat = 35;
inline constexpr CoreErrorCode kPqKeyRequired = 36;
inline constexpr CoreErrorCode kRangeNotReceived = 37;
inline constexpr CoreErrorCode kNoLinkKey = 38;
inline constexpr CoreErrorCode kInternal = 99;
}  // namespace err

}  // namespace pelk
