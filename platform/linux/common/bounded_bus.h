// D-Bus for the Linux backends, bounded in time and private to each operation.
//
// Every operation opens its own connection instead of sharing GIO's process-wide bus
// singletons: a bus that goes away (or a service that hangs) then touches nothing else in
// the host, and a closed connection never ends the process (the singletons raise SIGTERM
// when their bus closes). Every blocking step honours one Deadline.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform::linuxdesk {

// Releases a GObject reference.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Releases a GVariant reference.
struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Frees a GError.
struct GErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// A time limit for one operation: a cancellable that a watchdog cancels when the limit
// passes, so every GIO call given it returns by then.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }
  // Milliseconds left, at least 1 (a D-Bus call timeout of 0 would mean "the default").
  int remainingMs() const;
  bool expired() const;

 private:
  std::chrono::steady_clock::time_point end_;
  GObjectPtr<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread watchdog_;
};

// A private connection to the session or system bus (the address comes from
// DBUS_SESSION_BUS_ADDRESS / DBUS_SYSTEM_BUS_ADDRESS as usual). Null with `error` set when
// there is no bus or it does not answer in time.
GObjectPtr<GDBusConnection> openBus(GBusType type, const Deadline& deadline, std::string* error);

// A private connection to the message bus at `address`.
GObjectPtr<GDBusConnection> openAddress(const std::string& address, const Deadline& deadline, std::string* error);

// One method call without service activation, bounded by the deadline. Null with `error`
// set on failure, or when the reply does not have `replyType`.
VariantPtr call(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
                const char* method, GVariant* parameters, const GVariantType* replyType, const Deadline& deadline,
                std::string* error);

// One property through org.freedesktop.DBus.Properties.Get: the value inside the variant.
VariantPtr getProperty(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
                       const char* name, const Deadline& deadline, std::string* error);

// Closes a private connection without waiting and drops it.
void closeConnection(GObjectPtr<GDBusConnection>& connection);

}  // namespace platform::linuxdesk
