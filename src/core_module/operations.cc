// CoreState::call: the named operations of the core bridge. Each converts
// its arguments in position order (nothing is locked or changed when one is
// malformed), takes the holder's lock when it needs the core's keys, runs
// the Core operation and builds the JSON result. Objects carry their keys
// in ascending byte order.
#include <algorithm>
#include <array>
#include <span>

#include "common/base64.h"
#include "common/try.h"
#include "core_module/bridge_args.h"
#include "core_module/core_state.h"
#include "core_module/error_text.h"
#include "pelk/batch/batch.h"
#include "pelk/crypto/ed25519.h"
#include "pelk/pq/binding.h"

namespace velquin::core_module {
namespace {

using pelk::core::Core;
using pelk::core::Slot;

using OpFn = Result<Json> (*)(const CoreState& state, const Json& args);

// One table entry: the exact front-end name and the function that converts its arguments and runs
// it. call scans these entries in order.
struct Op {
  std::string_view name;
  OpFn run;
};

// Words a code the Core reported as its full numbered text.
pelk::Unexpected<std::string> core_fail(pelk::CoreErrorCode code) {
  return error(core_error_text(code));
}

// b64: the JSON text of the Base64 of bytes.
Json b64(pelk::ByteView bytes) {
  return Json(base64_encode(bytes));
}

// with_core runs body(core) under the holder's lock.
template <class Body>
Result<Json> with_core(const CoreState& state, Body&& body) {
  // The guard lives until body returns, so the whole body runs with the mutex held, including
  // store writes. A failed lock returns its text without calling body.
  auto guard = state.lock_core();
  if (!guard) return error(std::move(guard).error());
  return body(guard->core());
}

// ---- Without the lock -----------------------------------------------------------

Result<Json> op_verify(const CoreState&, const Json& args) {
  // Arguments are converted before anything else. The first malformed one returns its error, and
  // later ones are not read.
  VELQUIN_TRY(key, arg_bytes(args, 0));
  VELQUIN_TRY(message, arg_bytes(args, 1));
  VELQUIN_TRY(signature, arg_bytes(args, 2));
  // A signature that does not verify gives JSON false, not an error; only argument conversion can
  // fail here.
  return Json(pelk::crypto::ed25519_verify(*key, *message, *signature));
}

Result<Json> op_verify_many(const CoreState&, const Json& args) {
  VELQUIN_TRY(request, arg_bytes(args, 0));
  // The batch travels as one Base64 request and one Base64 reply. Only a failure the batch code
  // reports becomes an error text.
  auto reply = pelk::batch::verify_many(*request);
  if (!reply) return core_fail(reply.error());
  return b64(*reply);
}

Result<Json> op_talk_open_lines(const CoreState&, const Json& args) {
  VELQUIN_TRY(request, arg_bytes(args, 0));
  auto reply = pelk::batch::talk_open_lines(*request);  // opened lines: wiped
  if (!reply) return core_fail(reply.error());
  return b64(*reply);
}

Result<Json> op_check_hybrid_key(const CoreState&, const Json& args) {
  VELQUIN_TRY(key, arg_bytes(args, 0));
  // A result of 0 means the key is accepted. Any other result becomes false rather than an error.
  return Json(Core::check_hybrid_key(*key) == 0);
}

Result<Json> op_verify_pq_sig_binding(const CoreState&, const Json& args) {
  VELQUIN_TRY(account, arg_bytes(args, 0));
  VELQUIN_TRY(pk_d, arg_bytes(args, 1));
  VELQUIN_TRY(dh, arg_bytes(args, 2));
  VELQUIN_TRY(ds, arg_bytes(args, 3));
  VELQUIN_TRY(dq, arg_bytes(args, 4));
  // No keys of this device are used, so this operation runs without the lock and never triggers
  // the first-use vault load.
  return Json(pelk::pq::verify_binding(*account, *pk_d, *dh, *ds, *dq));
}

Result<Json> op_format_version(const CoreState&, const Json&) {
  // Returns the constant 1 and reads no arguments, so any args array is accepted.
  return Json(1);
}

// ---- Slots and statements -------------------------------------------------------

Result<Json> op_has_account_key(const CoreState& state, const Json&) {
  // Even this query takes the lock, so its first call may load the vault and can fail with a store
  // or stored-seed error instead of answering.
  return with_core(state,
                   [](Core& core) -> Result<Json> { return Json(core.has(Slot::kAccount)); });
}

Result<Json> op_create_account_key(const CoreState& state, const Json&) {
  // The three create operations ignore their arguments; create_key takes the lock itself.
  return state.create_key(Slot::kAccount);
}
Result<Json> op_create_device_key(const CoreState& state, const Json&) {
  return state.create_key(Slot::kDevice);
}
Result<Json> op_create_encryption_key(const CoreState& state, const Json&) {
  return state.create_key(Slot::kEncryption);
}

Result<Json> op_encryption_public_key(const CoreState& state, const Json&) {
  return with_core(state, [](Core& core) -> Result<Json> {
    auto key = core.public_key(Slot::kEncryption);
    // An empty encryption slot is reported with its own code rather than any code from the Core.
    if (!key) return core_fail(pelk::err::kNoEncryptionKey);
    return b64(*key);
  });
}

// One body serves the three statement operations. The template argument picks the Core member,
// which takes no input; its failure code is passed on as is.
template <pelk::CoreResult<pelk::core::Signature> (Core::*Statement)()>
Result<Json> op_statement(const CoreState& state, const Json&) {
  return with_core(state, [](Core& core) -> Result<Json> {
    auto sig = (core.*Statement)();
    if (!sig) return core_fail(sig.error());
    return b64(*sig);
  });
}

// S fixes the slot at compile time. signWithAccountKey and certifyDevice both use
// op_sign<kAccount>, so they behave identically.
template <Slot::Value S>
Result<Json> op_sign(const CoreState& state, const Json& args) {
  // The message is decoded before locking, so a bad argument never reaches lock_core or the
  // first-use vault load.
  VELQUIN_TRY(message, arg_bytes(args, 0));
  return with_core(state, [&](Core& core) -> Result<Json> {
    auto sig = core.sign(S, *message);
    if (!sig) return core_fail(sig.error());
    return b64(*sig);
  });
}

Result<Json> op_encryption_hybrid_key(const CoreState& state, const Json&) {
  return with_core(state, [](Core& core) -> Result<Json> {
    auto key = core.encryption_hybrid_key();
    if (!key) return core_fail(key.error());
    return b64(*key);
  });
}

Result<Json> op_pq_sig_binding(const CoreState& state, const Json&) {
  return with_core(state, [](Core& core) -> Result<Json> {
    auto binding = core.pq_sig_binding();
    if (!binding) return core_fail(binding.error());
    Json out = Json::object();
    // The four binding parts are each encoded separately; pkD comes from the pk_d field.
    out["dh"] = b64(binding->dh);
    out["dq"] = b64(binding->dq);
    out["ds"] = b64(binding->ds);
    out["pkD"] = b64(binding->pk_d);
    return out;
  });
}

Result<Json> op_self_pair_secret(const CoreState& state, const Json&) {
  return with_core(state, [](Core& core) -> Result<Json> {
    auto secret = core.self_pair_secret();
    if (!secret) return core_fail(secret.error());
    return b64(*secret);
  });
}

// ---- Content keys and envelopes ----------------------------------------------

Result<Json> op_create_content_key(const CoreState& state, const Json&) {
  // create_content_key has no failure path here, and its result is returned directly as JSON.
  return with_core(state,
                   [](Core& core) -> Result<Json> { return Json(core.create_content_key()); });
}

Result<Json> op_encrypt(const CoreState& state, const Json& args) {
  VELQUIN_TRY(handle, arg_str(args, 0));
  VELQUIN_TRY(plaintext, arg_bytes(args, 1));
  return with_core(state, [&](Core& core) -> Result<Json> {
    // The content key is named by the handle text; any failure is the Core's code, worded in full.
    auto sealed = core.encrypt(*handle, *plaintext);
    if (!sealed) return core_fail(sealed.error());
    return b64(*sealed);
  });
}

Result<Json> op_decrypt(const CoreState& state, const Json& args) {
  VELQUIN_TRY(handle, arg_str(args, 0));
  VELQUIN_TRY(data, arg_bytes(args, 1));
  return with_core(state, [&](Core& core) -> Result<Json> {
    auto plain = core.decrypt(*handle, *data);
    if (!plain) return core_fail(plain.error());
    return b64(*plain);
  });
}

Result<Json> op_wrap_key(const CoreState& state, const Json& args) {
  // Both arguments are handle texts, so only the wrapped result crosses the bridge as bytes, in
  // Base64.
  VELQUIN_TRY(wrapping, arg_str(args, 0));
  VELQUIN_TRY(wrapped, arg_str(args, 1));
  return with_core(state, [&](Core& core) -> Result<Json> {
    auto w = core.wrap_key(*wrapping, *wrapped);
    if (!w) return core_fail(w.error());
    return b64(*w);
  });
}

Result<Json> op_unwrap_key(const CoreState& state, const Json& args) {
  VELQUIN_TRY(wrapping, arg_str(args, 0));
  // The reverse of wrapKey: the wrapping key is a handle, the wrapped key arrives as Base64, and
  // the result is returned as JSON.
  VELQUIN_TRY(wrapped, arg_bytes(args, 1));
  return with_core(state, [&](Core& core) -> Result<Json> {
    auto h = core.unwrap_key(*wrapping, *wrapped);
    if (!h) return core_fail(h.error());
    return Json(*h);
  });
}

Result<Json> op_seal_inner(const CoreState& state, const Json& args) {
  VELQUIN_TRY(handle, arg_str(args, 0));
  VELQUIN_TRY(recipient, arg_bytes(args, 1));
  return with_core(state, [&](Core& core) -> Result<Json> {
    // The recipient key is passed as decoded bytes; its size and form are checked by the Core, not
    // here.
    auto env = core.seal_inner(*handle, *recipient);
    if (!env) return core_fail(env.error());
    return b64(*env);
  });
}

Result<Json> op_open_inner(const CoreState& state, const Json& args) {
  VELQUIN_TRY(envelope, arg_bytes(args, 0));
  return with_core(state, [&](Core& core) -> Result<Json> {
    auto h = core.open_inner(*envelope);
    if (!h) return core_fail(h.error());
    return Json(*h);
  });
}

Result<Json> op_seal_outer(const CoreState& state, const Json& args) {
  VELQUIN_TRY(handle, arg_str(args, 0));
  // The kind is read as an integer and then narrowed. A value such as 3 fails as an invalid
  // argument before the recipient is decoded.
  VELQUIN_TRY(kind_number, arg_int(args, 1));
  VELQUIN_TRY(kind, arg_outer_kind(*kind_number));
  VELQUIN_TRY(recipient, arg_bytes(args, 2));
  return with_core(state, [&](Core& core) -> Result<Json> {
    auto env = core.seal_outer(*handle, *kind, *recipient);
    if (!env) return core_fail(env.error());
    return b64(*env);
  });
}

Result<Json> op_open_outer(const CoreState& state, const Json& args) {
  // Here the kind comes first, unlike sealOuter, where it is the second argument.
  VELQUIN_TRY(kind_number, arg_int(args, 0));
  VELQUIN_TRY(kind, arg_outer_kind(*kind_number));
  VELQUIN_TRY(envelope, arg_bytes(args, 1));
  return with_core(state, [&](Core& core) -> Result<Json> {
    auto h = core.open_outer(*kind, *envelope);
    if (!h) return core_fail(h.error());
    return Json(*h);
  });
}

// ---- Device linking and forgetting -----------------------------------------

Result<Json> op_begin_link(const CoreState& state, const Json&) {
  // begin_link has no failure path here; its bytes are returned in Base64.
  return with_core(state, [](Core& core) -> Result<Json> { return b64(core.begin_link()); });
}

Result<Json> op_complete_link(const CoreState& state, const Json& args) {
  VELQUIN_TRY(envelope, arg_bytes(args, 0));
  VELQUIN_TRY(expected, arg_bytes(args, 1));
  return with_core(state, [&](Core& core) -> Result<Json> {
    // Slot presence is recorded before complete_link, so only the slots this call filled are saved
    // or rolled back.
    const bool had_account = core.has(Slot::kAccount);
    const bool had_encryption = core.has(Slot::kEncryption);
    auto linked = core.complete_link(*envelope, *expected);
    if (!linked) return core_fail(linked.error());
    vault::SecretStore& store = state.store();
    // saved starts as success. The encryption save runs only if the account save, when one was
    // needed, succeeded. For example, with an account already present, only the encryption slot is
    // saved.
    Result<void> saved;
    if (!had_account) saved = save_slot(store, core, Slot::kAccount);
    if (saved && !had_encryption) saved = save_slot(store, core, Slot::kEncryption);
    if (!saved) {
      // Keep the keychain and the core in step: drop every seed this call
      // brought, even one whose own save succeeded.
      for (Slot slot : {Slot(Slot::kAccount), Slot(Slot::kEncryption)}) {
        if (slot == Slot::kAccount ? had_account : had_encryption) continue;
        // Removal failures are ignored, so the caller sees the original save error.
        core.clear(slot);
        (void)store.remove(vault_entry_name(slot));
      }
      return error(vault_error_text(saved.error()));
    }
    // The linked result carries the account public key in its first 32 bytes and the encryption
    // public key in the next 32.
    const pelk::ByteView keys(*linked);
    Json out = Json::object();
    out["accountPubkey"] = b64(keys.subspan(0, 32));
    out["encryptionPubkey"] = b64(keys.subspan(32, 32));
    return out;
  });
}

Result<Json> op_forget_all(const CoreState& state, const Json&) {
  return with_core(state, [&](Core& core) -> Result<Json> {
    vault::SecretStore& store = state.store();
    // Salts are cleared before the Core forgets its keys. If delete_vault_slots then fails,
    // forget_all has already run and its error text is still returned.
    if (auto r = clear_ticket_salts(store); !r) return error(vault_error_text(r.error()));
    core.forget_all();
    if (auto r = delete_vault_slots(store); !r) return error(vault_error_text(r.error()));
    // Success is a JSON null.
    return Json(nullptr);
  });
}

// ---- Invitation tickets -------------------------------------------------------

Result<TicketRequest> read_ticket_request(const Json& args) {
  // Shared by both ticket operations: kind, epoch and the id list at positions 0, 1 and 2, checked
  // by ticket_request before any lock.
  VELQUIN_TRY(kind, arg_int(args, 0));
  VELQUIN_TRY(epoch, arg_int(args, 1));
  VELQUIN_TRY(ids, arg_int_list(args));
  return ticket_request(*kind, *epoch, *ids);
}

Result<Json> op_ticket_blind(const CoreState& state, const Json& args) {
  VELQUIN_TRY(req, read_ticket_request(args));
  return with_core(state, [&](Core& core) -> Result<Json> {
    // The account slot is checked first, so a missing account key fails before ticket_salt touches
    // the store.
    if (!core.has(Slot::kAccount)) return core_fail(pelk::err::kNoAccountKey);
    // The salt is looked up under the lock with the holder's clock; blind passes true here where
    // finalize passes false.
    auto salt = ticket_salt(state.store(), req->epoch, true, state.now());
    if (!salt) return error(salt_error_text(salt.error()));
    auto blinded = core.ticket_blind(req->kind, req->epoch, *salt, req->ids);
    if (!blinded) return core_fail(blinded.error());
    return to_b64_list(*blinded);
  });
}

Result<Json> op_ticket_finalize(const CoreState& state, const Json& args) {
  VELQUIN_TRY(req, read_ticket_request(args));
  VELQUIN_TRY(server_bytes, arg_bytes(args, 3));
  VELQUIN_TRY(evaluated_bytes, arg_bytes_list(args));
  VELQUIN_TRY(proof_bytes, arg_bytes(args, 5));
  // All sizes are checked before locking. The evaluated list must match the id count and hold
  // 32-byte values, or code 31 is returned. The server value must be 32 bytes and the proof
  // exactly 64. For example, 3 ids with 2 evaluated values fail with code 31.
  if (evaluated_bytes->size() != req->ids.size()) return core_fail(pelk::err::kTicketInvalidInput);
  auto evaluated = to_bytes32_list(*evaluated_bytes);
  if (!evaluated) return core_fail(pelk::err::kTicketInvalidInput);
  VELQUIN_TRY(server, to_bytes32(*server_bytes));
  if (proof_bytes->size() != 64) return error(core_error_invalid_argument());
  std::array<std::uint8_t, 64> proof;
  // The size check above guarantees this copy fills the array exactly.
  std::copy(proof_bytes->begin(), proof_bytes->end(), proof.begin());
  return with_core(state, [&](Core& core) -> Result<Json> {
    if (!core.has(Slot::kAccount)) return core_fail(pelk::err::kNoAccountKey);
    auto salt = ticket_salt(state.store(), req->epoch, false, state.now());
    if (!salt) return error(salt_error_text(salt.error()));
    auto tickets =
        core.ticket_finalize(req->kind, req->epoch, *salt, req->ids, *server, *evaluated, proof);
    if (!tickets) return core_fail(tickets.error());
    Json out = Json::array();
    // One object per ticket, in the order the Core returns them, each with its input and output in
    // Base64.
    for (const auto& t : *tickets) {
      Json item = Json::object();
      item["input"] = b64(t.input());
      item["output"] = b64(t.output());
      out.push_back(std::move(item));
    }
    return out;
  });
}

// The operations, matched by exact name.
constexpr Op kOps[] = {
    {"verify", op_verify},
    {"verifyMany", op_verify_many},
    {"talkOpenLines", op_talk_open_lines},
    {"checkHybridKey", op_check_hybrid_key},
    {"verifyPqSigBinding", op_verify_pq_sig_binding},
    {"formatVersion", op_format_version},
    {"hasAccountKey", op_has_account_key},
    {"createAccountKey", op_create_account_key},
    {"createDeviceKey", op_create_device_key},
    {"createEncryptionKey", op_create_encryption_key},
    {"encryptionPublicKey", op_encryption_public_key},
    {"encryptionHybridKey", op_encryption_hybrid_key},
    {"signEncryptionKey", op_statement<&Core::sign_encryption_key>},
    {"signEncryptionKeyV3", op_statement<&Core::sign_encryption_key_v3>},
    {"signDeviceCertificate", op_statement<&Core::sign_device_certificate>},
    {"signWithAccountKey", op_sign<Slot::kAccount>},
    {"certifyDevice", op_sign<Slot::kAccount>},
    {"signWithDeviceKey", op_sign<Slot::kDevice>},
    {"pqSigBinding", op_pq_sig_binding},
    {"selfPairSecret", op_self_pair_secret},
    {"createContentKey", op_create_content_key},
    {"encrypt", op_encrypt},
    {"decrypt", op_decrypt},
    {"wrapKey", op_wrap_key},
    {"unwrapKey", op_unwrap_key},
    {"sealInner", op_seal_inner},
    {"openInner", op_open_inner},
    {"sealOuter", op_seal_outer},
    {"openOuter", op_open_outer},
    {"beginLink", op_begin_link},
    {"completeLink", op_complete_link},
    {"forgetAll", op_forget_all},
    {"ticketBlind", op_ticket_blind},
    {"ticketFinalize", op_ticket_finalize},
};

}  // namespace

// A linear scan by exact, case-sensitive name. An unknown name gets the same invalid-argument text
// as a malformed argument, so the two cannot be told apart.
Result<Json> CoreState::call(std::string_view name, const Json& args) const {
  for (const Op& op : kOps)
    if (op.name == name) return op.run(*this, args);
  return error(core_error_invalid_argument());
}

}  // namespace velquin::core_module
