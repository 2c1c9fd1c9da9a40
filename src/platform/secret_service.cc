// libsecret behind the Secret Service client. The object-path calls are used
// on purpose: the schema-based password calls unlock (and so prompt) on a
// locked keyring, and answer "nothing" when the prompt cannot be shown.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include "platform/secret_service.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gobject.h"

namespace velquin::platform {

// Lets GRef hold a SecretValue, which it releases with secret_value_unref.
VELQUIN_GLIB_REF_TRAITS(SecretValue, secret_value_ref, secret_value_unref);

namespace {

constexpr const char* kSchemaName = "app.velquin.Secret";
constexpr const char* kLocked = "the keyring is locked";

// Items match on service and account alone; SECRET_SCHEMA_DONT_MATCH_NAME stops searches from also
// requiring xdg:schema to equal kSchemaName, so items stored under another schema name with the
// same two attributes are found too.
const SecretSchema kSchema = {kSchemaName,
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// One call at a time: libsecret's sync calls each spin a private main
// context, and the shared service proxy is not meant for concurrent use.
std::mutex& client_mutex() {
  // A function-local static exists before its first use, whatever the order of static
  // initialisation. Each of the five public calls below holds it for its whole length.
  static std::mutex mu;
  return mu;
}

SecretFailure failure(SecretStep step, std::string description) {
  return SecretFailure{step, std::move(description)};
}

SecretResult<GRef<SecretService>> open_service() {
  GErrorOut err;
  // SECRET_SERVICE_OPEN_SESSION also opens a transfer session, which moving secret values in
  // get_secret and create_item needs.
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, err.out());
  if (s == nullptr)
    return pelk::unexpected(
        failure(SecretStep::open, err.message("the Secret Service is not available")));
  return GRef<SecretService>::adopt(s);
}

GRef<GHashTable> attributes(const std::string& service, const std::string& account) {
  return GRef<GHashTable>::adopt(secret_attributes_build(&kSchema, "service", service.c_str(),
                                                         "account", account.c_str(), nullptr));
}

// Found: the object paths of the matching items, split by lock state.
struct Found {
  GStrv unlocked;
  GStrv locked;
  // Either array may come back null or empty; any_locked is true only when at least one path is
  // listed.
  bool any_locked() const { return locked && locked.get()[0] != nullptr; }
  // Null when no unlocked item matched; when several match, only the first is read.
  const char* first_unlocked() const { return unlocked ? unlocked.get()[0] : nullptr; }
};

SecretResult<Found> search(SecretService* s, const std::string& service,
                           const std::string& account) {
  GRef<GHashTable> attrs = attributes(service, account);
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  GErrorOut err;
  gboolean ok = secret_service_search_for_dbus_paths_sync(s, &kSchema, attrs.get(), nullptr,
                                                          &unlocked, &locked, err.out());
  // Both arrays are wrapped before ok is checked, so whatever the call filled in is freed on
  // failure too.
  Found f{GStrv(unlocked), GStrv(locked)};
  // A failed search is reported as the open step, whichever operation asked for it.
  if (!ok) return pelk::unexpected(failure(SecretStep::open, err.message("search failed")));
  return f;
}

// default_collection: the object path of the default collection, or an
// empty text when there is none.
SecretResult<std::string> default_collection(SecretService* s, SecretStep step) {
  GErrorOut err;
  // A null path means either an error or simply no alias. An empty message tells them apart: with
  // no error set, why is the empty fallback and the result is an empty text.
  GChars path(secret_service_read_alias_dbus_path_sync(s, "default", nullptr, err.out()));
  if (!path) {
    std::string why = err.message("");
    if (!why.empty()) return pelk::unexpected(failure(step, std::move(why)));
    return std::string();
  }
  return std::string(path.get());
}

// collection_locked reads the collection's Locked property afresh (a cached
// proxy property could be stale).
SecretResult<bool> collection_locked(SecretService* s, const std::string& path, SecretStep step) {
  // The call reuses the proxy's connection and bus name, so it reaches the same service that
  // libsecret talks to.
  GDBusProxy* proxy = G_DBUS_PROXY(s);
  GErrorOut err;
  auto reply = GRef<GVariant>::adopt(g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path.c_str(),
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, err.out()));
  if (!reply) return pelk::unexpected(failure(step, err.message("cannot read the lock state")));
  GVariant* inner = nullptr;
  // The property comes wrapped in a variant; held takes ownership of the inner value, so it is
  // released on every return below.
  g_variant_get(reply.get(), "(v)", &inner);
  auto held = GRef<GVariant>::adopt(inner);
  // A missing or non-boolean value is reported as unreadable instead of being taken as unlocked.
  if (inner == nullptr || !g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN))
    return pelk::unexpected(failure(step, "cannot read the lock state"));
  return g_variant_get_boolean(inner) != FALSE;
}

// default_locked: whether the default collection exists and is locked.
SecretResult<bool> default_locked(SecretService* s, SecretStep step) {
  auto path = default_collection(s, step);
  if (!path) return pelk::unexpected(std::move(path).error());
  // With no default collection there is nothing locked to refuse, so the caller goes on.
  if (path->empty()) return false;
  return collection_locked(s, *path, step);
}

// refuse_locked fails the step when locked says the collection is locked:
// reaching into it would ask for a prompt that may never be answered.
SecretResult<void> refuse_locked(SecretResult<bool> locked, SecretStep step) {
  if (!locked) return pelk::unexpected(std::move(locked).error());
  if (*locked) return pelk::unexpected(failure(step, kLocked));
  return {};
}

// Opened: a connection to the Secret Service and the items of one entry.
struct Opened {
  GRef<SecretService> service;
  Found found;
  SecretService* get() const { return service.get(); }
};

// open_entry connects and finds the items of (service, account), failing
// the step when any of them is locked.
SecretResult<Opened> open_entry(const std::string& service, const std::string& account,
                                SecretStep step) {
  auto s = open_service();
  if (!s) return pelk::unexpected(std::move(s).error());
  auto found = search(s->get(), service, account);
  if (!found) return pelk::unexpected(std::move(found).error());
  // One locked match fails the whole call even when unlocked matches exist, so no read, write or
  // erase acts on some items while others stay behind the lock.
  if (found->any_locked()) return pelk::unexpected(failure(step, kLocked));
  return Opened{std::move(*s), std::move(*found)};
}

}  // namespace

SecretResult<std::optional<pelk::crypto::SecretBytes>> secret_lookup(std::string_view service,
                                                                     std::string_view account) {
  using Out = std::optional<pelk::crypto::SecretBytes>;
  std::lock_guard lock(client_mutex());
  auto s = open_entry(std::string(service), std::string(account), SecretStep::read);
  if (!s) return pelk::unexpected(std::move(s).error());
  const char* path = s->found.first_unlocked();
  // No unlocked item: before answering nothing, check the default collection. Example: search
  // returns two empty arrays and the default collection is locked; the read then fails with
  // kLocked instead of answering nothing.
  if (path == nullptr) {
    // Another Secret Service may hide the items of a locked collection.
    auto refused = refuse_locked(default_locked(s->get(), SecretStep::read), SecretStep::read);
    if (!refused) return pelk::unexpected(std::move(refused).error());
    return Out();
  }
  GErrorOut err;
  auto value = GRef<SecretValue>::adopt(
      secret_service_get_secret_for_dbus_path_sync(s->get(), path, nullptr, err.out()));
  if (!value) return pelk::unexpected(failure(SecretStep::read, err.message("no secret")));
  gsize len = 0;
  // secret_value_get gives a view into value with its length. The bytes are copied into
  // SecretBytes before value is released on return, and a length of zero gives an empty secret.
  const gchar* data = secret_value_get(value.get(), &len);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  return Out(pelk::crypto::SecretBytes(bytes, bytes + len));
}

SecretResult<void> secret_store(std::string_view service, std::string_view account,
                                pelk::ByteView value) {
  std::lock_guard lock(client_mutex());
  // Owned copies, because libsecret is handed c_str of each below.
  const std::string svc(service), acc(account);
  // Opening the entry first makes the store fail when any existing item with these attributes is
  // locked, so a locked item is never replaced.
  auto s = open_entry(svc, acc, SecretStep::write);
  if (!s) return pelk::unexpected(std::move(s).error());
  auto collection = default_collection(s->get(), SecretStep::write);
  if (!collection) return pelk::unexpected(std::move(collection).error());
  if (collection->empty())
    return pelk::unexpected(failure(SecretStep::write, "there is no default keyring"));
  // Writing to a locked collection would ask for a prompt that may never be
  // answered.
  auto refused =
      refuse_locked(collection_locked(s->get(), *collection, SecretStep::write), SecretStep::write);
  if (!refused) return refused;

  // The attributes, xdg:schema included, are built by hand because the item is created through the
  // object-path call, not a schema-based store.
  GVariantBuilder attrs;
  g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attrs, "{ss}", "xdg:schema", kSchemaName);
  g_variant_builder_add(&attrs, "{ss}", "service", svc.c_str());
  g_variant_builder_add(&attrs, "{ss}", "account", acc.c_str());
  const std::string label = svc + " " + acc;
  // The keys are string literals, so the table frees only its values; each value is ref-sunk, so
  // the table owns it.
  auto props = GRef<GHashTable>::adopt(g_hash_table_new_full(
      g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref)));
  g_hash_table_insert(props.get(), const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                      g_variant_ref_sink(g_variant_new_string(label.c_str())));
  g_hash_table_insert(props.get(), const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                      g_variant_ref_sink(g_variant_builder_end(&attrs)));

  // A static empty array gives a non-null pointer when value is empty; the length passed is then
  // zero.
  static const gchar kEmpty[] = "";
  const gchar* data = value.empty() ? kEmpty : reinterpret_cast<const gchar*>(value.data());
  auto secret = GRef<SecretValue>::adopt(
      secret_value_new(data, static_cast<gssize>(value.size()), "application/octet-stream"));
  GErrorOut err;
  // SECRET_ITEM_CREATE_REPLACE makes the service overwrite an item in the collection with the same
  // attributes instead of adding a second one.
  GChars item(secret_service_create_item_dbus_path_sync(s->get(), collection->c_str(), props.get(),
                                                        secret.get(), SECRET_ITEM_CREATE_REPLACE,
                                                        nullptr, err.out()));
  if (!item) return pelk::unexpected(failure(SecretStep::write, err.message("not stored")));
  return {};
}

SecretResult<void> secret_erase(std::string_view service, std::string_view account) {
  std::lock_guard lock(client_mutex());
  auto s = open_entry(std::string(service), std::string(account), SecretStep::erase);
  if (!s) return pelk::unexpected(std::move(s).error());
  // With no unlocked item the result is success unless the default collection is locked: nothing
  // stored is not an error.
  if (s->found.first_unlocked() == nullptr)
    return refuse_locked(default_locked(s->get(), SecretStep::erase), SecretStep::erase);
  // Items are deleted one at a time; the first failure stops the loop and leaves any later items
  // in place.
  for (gchar** p = s->found.unlocked.get(); *p != nullptr; ++p) {
    GErrorOut err;
    if (!secret_service_delete_item_dbus_path_sync(s->get(), *p, nullptr, err.out()))
      return pelk::unexpected(failure(SecretStep::erase, err.message("not deleted")));
  }
  return {};
}

Result<void> secret_lock_default_collection() {
  std::lock_guard lock(client_mutex());
  auto s = open_service();
  // These helpers return a plain Result, so only the failure's description is kept and its step is
  // dropped.
  if (!s) return error(s.error().description);
  auto path = default_collection(s->get(), SecretStep::open);
  if (!path) return error(path.error().description);
  if (path->empty()) return error("there is no default keyring");
  const gchar* paths[] = {path->c_str(), nullptr};
  GErrorOut err;
  gchar** done = nullptr;
  // The return value counts the objects locked; fewer than one is a failure. held frees done on
  // every path.
  const gint n = secret_service_lock_dbus_paths_sync(s->get(), paths, nullptr, &done, err.out());
  GStrv held(done);
  if (n < 1) return error(err.message("not locked"));
  return {};
}

Result<void> secret_unlock_default_collection(std::string_view password) {
  std::lock_guard lock(client_mutex());
  auto s = open_service();
  if (!s) return error(s.error().description);
  auto path = default_collection(s->get(), SecretStep::open);
  if (!path) return error(path.error().description);
  if (path->empty()) return error("there is no default keyring");
  // A NUL-terminated copy of the view, with its length passed explicitly to secret_value_new.
  const std::string pw(password);
  auto secret = GRef<SecretValue>::adopt(
      secret_value_new(pw.c_str(), static_cast<gssize>(pw.size()), "text/plain"));
  // The password is encoded for the session that open_service opened; null means it could not be
  // encoded.
  GVariant* encoded = secret_service_encode_dbus_secret(s->get(), secret.get());
  if (encoded == nullptr) return error("cannot encode the password");
  GDBusProxy* proxy = G_DBUS_PROXY(s->get());
  GErrorOut err;
  // Calls gnome-keyring's master-password method directly with the collection path and the encoded
  // secret, so no prompt is involved; a null reply type accepts any reply.
  auto reply = GRef<GVariant>::adopt(g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", path->c_str(), encoded), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, err.out()));
  if (!reply) return error(err.message("not unlocked"));
  return {};
}

}  // namespace velquin::platform
