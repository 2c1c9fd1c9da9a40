// velquin-keyring-items: prints, as one JSON line {"accounts": [...]}, the
// account attributes (sorted) of every Secret Service item, locked or not,
// whose "service" attribute is $VELQUIN_KEYRING_SERVICE; {"error": "..."}
// when the service cannot be asked. Run by InvokeRunner in a test's own
// session, to see what a command left in the keyring.
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/json.h"

int main() {
  velquin::Json out = velquin::Json::object();
  const char* name = std::getenv("VELQUIN_KEYRING_SERVICE");
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(name ? name : ""));
  GList* items = service == nullptr ? nullptr
                                    : secret_service_search_sync(service, nullptr, attrs,
                                                                 SECRET_SEARCH_ALL, nullptr, &err);
  if (err != nullptr) {
    out["error"] = err->message;
    g_error_free(err);
  } else {
    std::vector<std::string> accounts;
    for (GList* i = items; i != nullptr; i = i->next) {
      GHashTable* a = secret_item_get_attributes(SECRET_ITEM(i->data));
      const char* account = static_cast<const char*>(g_hash_table_lookup(a, "account"));
      accounts.emplace_back(account ? account : "");
      g_hash_table_unref(a);
    }
    std::sort(accounts.begin(), accounts.end());
    out["accounts"] = accounts;
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attrs);
  if (service != nullptr) g_object_unref(service);
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
