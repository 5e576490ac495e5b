// Accessibility trust from the AT-SPI bus launcher (see trust.h).
#include "trust.h"

#include "quiet_context.h"

#include "../common/bounded_bus.h"

namespace platform::linuxdesk::ax {
namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";

// A failed read, a value of another type and a plain false all count as off. The type is tested
// first because g_variant_get_boolean requires a boolean.
bool switchedOn(GDBusConnection* session, const char* property, const Deadline& deadline) {
  VariantPtr value = getProperty(session, kBusName, kBusPath, "org.a11y.Status", property, deadline, nullptr);
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

bool busAnswers(GDBusConnection* session, const Deadline& deadline) {
  VariantPtr reply = call(session, kBusName, kBusPath, "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                          deadline, nullptr);
  if (!reply) return false;
  const gchar* address = nullptr;
  // "&s" borrows the string from `reply`, so `reply` must stay alive until openAddress has used
  // the address.
  g_variant_get(reply.get(), "(&s)", &address);
  if (!address || !*address) return false;
  auto a11y = openAddress(address, deadline, nullptr);
  const bool connected = a11y != nullptr;
  closeConnection(a11y);
  return connected;
}

}  // namespace

bool isProcessTrusted() {
  QuietContext quiet;  // the connections' notices off the caller's main context
  Deadline deadline(kTrustCheckLimit);
  auto session = openBus(G_BUS_TYPE_SESSION, deadline, nullptr);
  if (!session) return false;
  const bool trusted = (switchedOn(session.get(), "IsEnabled", deadline) ||
                        switchedOn(session.get(), "ScreenReaderEnabled", deadline)) &&
                       busAnswers(session.get(), deadline);
  closeConnection(session);
  return trusted;
}

}  // namespace platform::linuxdesk::ax
