/*
 * Runs blocking D-Bus work under a shared time limit. A Deadline starts a watchdog thread that
 * cancels its GCancellable when time runs out, and the connection and call functions pass that
 * cancellable to GIO. openBus looks up an address and hands it to openAddress, while getProperty
 * goes through call. The caller keeps the Deadline alive across all steps of an operation and ends
 * with closeConnection.
 */
#include "bounded_bus.h"

namespace platform::linuxdesk {

Deadline::Deadline(std::chrono::milliseconds limit)
    : end_(std::chrono::steady_clock::now() + limit), cancellable_(g_cancellable_new()) {
  // Started in the body, once every member the thread uses has been constructed.
  watchdog_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    // wait_until returns the predicate's value, so false means the limit passed while `done_` was
    // still unset; an early wake by the destructor cancels nothing.
    if (!wake_.wait_until(lock, end_, [this] { return done_; })) g_cancellable_cancel(cancellable_.get());
  });
}

Deadline::~Deadline() {
  {
    // The inner scope releases the mutex before join(): the watchdog needs it to leave its wait,
    // so holding it here would deadlock.
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  watchdog_.join();
}

// The cast drops fractions, so 0.6 ms left becomes 0 and is raised to 1, as is a negative
// remainder.
int Deadline::remainingMs() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
  return left.count() < 1 ? 1 : static_cast<int>(left.count());
}

bool Deadline::expired() const {
  return std::chrono::steady_clock::now() >= end_ || g_cancellable_is_cancelled(cancellable_.get());
}

namespace {

// Takes ownership of `raw` and frees it on return, after the message has been copied.
std::string take(GError* raw) {
  ErrorPtr error(raw);
  return error ? std::string(error->message) : std::string("unknown error");
}

}  // namespace

GObjectPtr<GDBusConnection> openAddress(const std::string& address, const Deadline& deadline, std::string* error) {
  GError* raw = nullptr;
  // The message-bus flag makes GIO send the Hello call that a bus daemon expects before any other
  // message.
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection =
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, deadline.cancellable(), &raw);
  if (!connection) {
    if (error) *error = take(raw);
    return nullptr;
  }
  // A private connection already stays alive when its peer goes away; say so anyway, as
  // this is what keeps the host running.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return GObjectPtr<GDBusConnection>(connection);
}

GObjectPtr<GDBusConnection> openBus(GBusType type, const Deadline& deadline, std::string* error) {
  GError* raw = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(type, deadline.cancellable(), &raw);
  if (!address) {
    if (error) *error = take(raw);
    return nullptr;
  }
  auto connection = openAddress(address, deadline, error);
  g_free(address);
  return connection;
}

VariantPtr call(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
                const char* method, GVariant* parameters, const GVariantType* replyType, const Deadline& deadline,
                std::string* error) {
  GError* raw = nullptr;
  // A floating `parameters`, such as a fresh g_variant_new result, is consumed by this call, so
  // callers don't release it.
  GVariant* reply = g_dbus_connection_call_sync(connection, destination, path, interface, method, parameters,
                                                replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START, deadline.remainingMs(),
                                                deadline.cancellable(), &raw);
  if (!reply) {
    if (error) *error = take(raw);
    return nullptr;
  }
  return VariantPtr(reply);
}

VariantPtr getProperty(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
                       const char* name, const Deadline& deadline, std::string* error) {
  VariantPtr reply = call(connection, destination, path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), deadline, error);
  if (!reply) return nullptr;
  GVariant* inner = nullptr;
  // "v" yields a new reference to the inner value, so it outlives `reply`.
  g_variant_get(reply.get(), "(v)", &inner);
  return VariantPtr(inner);
}

// Accepts an empty pointer and leaves `connection` empty. GIO holds its own reference during the
// asynchronous close, so dropping ours at once is fine.
void closeConnection(GObjectPtr<GDBusConnection>& connection) {
  if (connection) g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
  connection.reset();
}

}  // namespace platform::linuxdesk
