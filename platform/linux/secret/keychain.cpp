// Generic-password items in the Secret Service, through libsecret (see keychain.h for the
// mapping and the failure statuses).
#include "keychain.h"

#include "../common/bounded_bus.h"

#include <libsecret/secret.h>

#include <string_view>

namespace platform::linuxdesk::keychain {
namespace {

using namespace platform::keychain;

constexpr const char* kSecretsName = "org.freedesktop.secrets";

const SecretSchema* schema() {
  static const SecretSchema s = {kSchemaName,
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The attributes naming one item: the schema's own two (libsecret adds xdg:schema).
struct Attributes {
  GHashTable* table;
  explicit Attributes(const GenericPasswordQuery& query) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(query.service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(query.account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// A list of SecretItem references, released as a whole.
struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// One operation's connection to the Secret Service. `status` is errSecSuccess when the
// service answered; otherwise the operation ends with it.
struct Session {
  Deadline deadline{kKeychainCallLimit};
  GObjectPtr<GDBusConnection> connection;
  GObjectPtr<SecretService> service;
  OSStatus status = errSecNotAvailable;

  Session() {
    GError* raw = nullptr;
    // libsecret talks over GIO's shared session-bus connection. Taking it here first bounds
    // its opening by the deadline, and keeps a bus that goes away from ending the host
    // (the shared connection otherwise raises SIGTERM when its bus closes).
    connection.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &raw));
    ErrorPtr busError(raw);
    if (!connection || g_dbus_connection_is_closed(connection.get())) return;
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    // Only a running service counts: the bus must not start one, and an absent one must
    // not look like an empty keychain.
    if (!call(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "GetNameOwner", g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(s)"), deadline, nullptr))
      return;
    // An instance of our own (secret_service_get would share one whose session belongs to
    // whichever daemon ran first; a restarted daemon needs a new session).
    raw = nullptr;
    service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, kSecretsName, SECRET_SERVICE_NONE,
                                           deadline.cancellable(), &raw));
    ErrorPtr openError(raw);
    if (service) status = errSecSuccess;
  }
  ~Session() { service.reset(); }

  // Every item matching the query, locked ones included; false when the service failed.
  bool search(const GenericPasswordQuery& query, ItemList* out) {
    Attributes attributes(query);
    GError* raw = nullptr;
    out->items = secret_service_search_sync(service.get(), schema(), attributes.table, SECRET_SEARCH_ALL,
                                            deadline.cancellable(), &raw);
    ErrorPtr error(raw);
    if (error) {
      status = failureStatus(error.get());
      return false;
    }
    return true;
  }

  OSStatus failureStatus(const GError* error) const {
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return errSecInteractionNotAllowed;
    return errSecNotAvailable;
  }
};

bool isValidUtf8(std::string_view bytes) {
  return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

bool isValidUtf8(const std::vector<uint8_t>& bytes) {
  return isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Secret Service attributes are UTF-8 text without NULs.
bool isValidQuery(const GenericPasswordQuery& query) {
  for (const std::string* text : {&query.service, &query.account})
    if (!isValidUtf8(*text) || text->find('\0') != std::string::npos) return false;
  return true;
}

}  // namespace

OSStatus copyMatchingData(const GenericPasswordQuery& query, std::optional<std::vector<uint8_t>>* outData) {
  if (outData == nullptr || !isValidQuery(query)) return errSecParam;
  Session session;
  if (session.status != errSecSuccess) return session.status;
  ItemList found;
  if (!session.search(query, &found)) return session.status;
  if (!found.items) return errSecItemNotFound;
  // The first item that can be read; a locked one is left locked (no unlock, no prompt).
  bool sawLocked = false;
  for (GList* node = found.items; node; node = node->next) {
    auto* item = SECRET_ITEM(node->data);
    if (secret_item_get_locked(item)) {
      sawLocked = true;
      continue;
    }
    GError* raw = nullptr;
    if (!secret_item_load_secret_sync(item, session.deadline.cancellable(), &raw)) {
      ErrorPtr error(raw);
      return session.failureStatus(error.get());
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
      *outData = std::nullopt;
      return errSecSuccess;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    *outData = std::vector<uint8_t>(bytes, bytes + length);
    secret_value_unref(value);
    return errSecSuccess;
  }
  return sawLocked ? errSecInteractionNotAllowed : errSecItemNotFound;
}

OSStatus deleteItems(const GenericPasswordQuery& query) {
  if (!isValidQuery(query)) return errSecParam;
  Session session;
  if (session.status != errSecSuccess) return session.status;
  ItemList found;
  if (!session.search(query, &found)) return session.status;
  if (!found.items) return errSecItemNotFound;
  // A locked item cannot go without unlocking its collection: leave every item in place.
  for (GList* node = found.items; node; node = node->next)
    if (secret_item_get_locked(SECRET_ITEM(node->data))) return errSecInteractionNotAllowed;
  for (GList* node = found.items; node; node = node->next) {
    GError* raw = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(node->data), session.deadline.cancellable(), &raw)) {
      ErrorPtr error(raw);
      return session.failureStatus(error.get());
    }
  }
  return errSecSuccess;
}

OSStatus addItem(const GenericPasswordItem& item) {
  if (!isValidQuery({item.service, item.account})) return errSecParam;
  Session session;
  if (session.status != errSecSuccess) return session.status;
  ItemList found;
  if (!session.search({item.service, item.account}, &found)) return session.status;
  if (found.items) return errSecDuplicateItem;

  GError* raw = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      session.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, session.deadline.cancellable(), &raw));
  ErrorPtr aliasError(raw);
  // No default collection: making one needs the user (a password prompt).
  if (!collection) return aliasError ? session.failureStatus(aliasError.get()) : errSecNotAvailable;
  if (secret_collection_get_locked(collection.get())) return errSecInteractionNotAllowed;

  const GenericPasswordQuery names{item.service, item.account};
  Attributes attributes(names);
  const std::string label = item.service + " (" + item.account + ")";
  const char* contentType = isValidUtf8(item.data) ? "text/plain" : "application/octet-stream";
  SecretValue* value =
      secret_value_new(reinterpret_cast<const gchar*>(item.data.data()), static_cast<gssize>(item.data.size()),
                       contentType);
  raw = nullptr;
  GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), schema(), attributes.table, label.c_str(),
                                                         value, SECRET_ITEM_CREATE_NONE,
                                                         session.deadline.cancellable(), &raw));
  secret_value_unref(value);
  ErrorPtr error(raw);
  if (!created) return error ? session.failureStatus(error.get()) : errSecNotAvailable;
  return errSecSuccess;
}

}  // namespace platform::linuxdesk::keychain
