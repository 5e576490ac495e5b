// The process's AT-SPI session: a private D-Bus connection of its own to the accessibility
// bus, and the bounds of every call made on it.
//
// A host that shows windows of its own (GTK, Electron) loads libatspi for its own
// accessibility bridge, and libatspi keeps one process-wide state: its connection to the
// accessibility bus, its connections to applications, the main context they dispatch on.
// Nothing here touches that state. The session opens a GDBus connection of its own to the
// accessibility bus (the address in AT_SPI_BUS_ADDRESS, else the one org.a11y.Bus.GetAddress
// gives on the session bus) and speaks AT-SPI's D-Bus interfaces on it, every call a
// synchronous GDBus call with its own timeout: GDBus waits for the reply on a context of its
// own, so no main context is iterated, the host's least of all, and the host's bridge keeps
// answering readers while a read is under way. An application whose bridge offers a
// connection of its own (GetApplicationBusAddress: GTK's, Gecko's) is called on it, one hop
// instead of two; the others by their bus name through the bus daemon. Every connection
// is made on a context only the session iterates, so even the notice of a closed one never
// reaches the host's; nothing subscribes to signals, so none is sent to us.
//
// Every method and member here is used under `Session::lock()`: one read at a time, as the
// frozen-application hold and the read bound are shared.
//
// Bounds: every method call to an application waits at most kCallLimit. An application that
// timed out is answered "cannot complete" at once for kFrozenHold afterwards, so one frozen
// application costs one bound per read, not one per attribute of a walk. One read of the
// interface (an attribute with everything it needs: a list of children, the search for the
// focused element, the climb to the window) takes at most kReadLimit in all: a slowed
// application that answers each call in time but needs hundreds of them ends the read with
// "cannot complete" there.
#pragma once

#include "../common/bounded_bus.h"

#include <platform/accessibility.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace platform::linuxdesk::ax {

inline constexpr std::chrono::milliseconds kCallLimit{500};
inline constexpr std::chrono::milliseconds kFrozenHold{1000};
// Six calls at the edge of kCallLimit. A read of a thousand children one call at a time
// (kChildLimit, from an application without GetChildren) costs 0.3 s here and 0.6 s in a
// sanitizer build: inside the bound on a machine loaded several times over.
inline constexpr std::chrono::milliseconds kReadLimit{3000};

// The registry (its root is the desktop, whose children are the applications' roots), and
// the paths AT-SPI gives every application's root and "no object".
inline constexpr const char* kRegistryName = "org.a11y.atspi.Registry";
inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* kNullPath = "/org/a11y/atspi/null";

// An accessible: the bus name of the application that owns it and its object path.
struct Object {
  std::string bus, path;
  bool null() const { return bus.empty() || path.empty() || path == kNullPath; }
  bool root() const { return path == kRootPath; }
  bool operator==(const Object&) const = default;
};

// The desktop: the registry's root.
inline Object desktopObject() { return {kRegistryName, kRootPath}; }

class Session {
 public:
  static std::recursive_mutex& lock();

  // Connects when the accessibility bus is reachable and accessibility is on (again after
  // the bus went away). False: the interface is unavailable.
  static bool ready();
  // The connection; null before ready() succeeded.
  static GDBusConnection* bus();

  // Whether the application on `busName` recently timed out (then calls fail at once).
  static bool frozen(const std::string& busName);
  // Records the outcome of a call to the application on `busName` (empty: the registry,
  // never held) that took `elapsed`, with `error` set when it failed; the code the failure
  // means (kAXErrorSuccess when there was none). A call that used up its bound failed.
  static platform::ax::AXError outcome(const std::string& busName, const GError* error,
                                       std::chrono::steady_clock::duration elapsed);

  // One read of the interface: its calls share kReadLimit. A read inside another is part
  // of it.
  class Read {
   public:
    Read();
    ~Read();
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    // Whether a call of this read was refused because its time was up.
    bool expired() const;
  };
  // The bound for the next call of the current read: kCallLimit, or less when less of the
  // read's time is left; zero when none is left, and then the read has expired.
  static std::chrono::milliseconds nextCallLimit();

  // The interfaces an object implements (a bit per `Interface`), which never change: kept
  // once asked.
  static std::optional<uint32_t> knownInterfaces(const Object& object);
  static void keepInterfaces(const Object& object, uint32_t interfaces);
};

// The process whose connection owns `busName`, from the bus daemon (which answers, never
// the application): none when the name has no owner any more.
std::optional<int32_t> processOf(const std::string& busName);

// The calls of one read to one application: each refused at once while that application is
// held as frozen or when the read's time is up, bounded by Session::nextCallLimit(), and a
// failure classified by Session::outcome. `error` keeps the first failure.
class Caller {
 public:
  // `app`: the bus name of the application called (empty: the registry).
  explicit Caller(std::string app) : app_(std::move(app)) {}
  explicit Caller(const Object& object) : app_(object.bus == kRegistryName ? std::string() : object.bus) {}

  // A method of `object`; the reply (of `replyType`), or null on failure.
  VariantPtr call(const Object& object, const char* interface, const char* method, GVariant* parameters,
                  const GVariantType* replyType);
  // As call, for a method an application may lack: its answer that it has no such method
  // (or interface) sets `*missing` and is no failure.
  VariantPtr callIfPresent(const Object& object, const char* interface, const char* method, GVariant* parameters,
                           const GVariantType* replyType, bool* missing);
  // A property of `object`: the value inside the variant, or null on failure or when it is
  // not of `type`.
  VariantPtr property(const Object& object, const char* interface, const char* name, const GVariantType* type);

  platform::ax::AXError error = platform::ax::kAXErrorSuccess;

 private:
  // Records `code` as the failure (the first one stays) and answers no reply.
  VariantPtr refused(platform::ax::AXError code = platform::ax::kAXErrorCannotComplete) {
    if (error == platform::ax::kAXErrorSuccess) error = code;
    return nullptr;
  }
  VariantPtr invoke(const Object& object, const char* interface, const char* method, GVariant* parameters,
                    const GVariantType* replyType, bool* missing);
  std::string app_;
};

}  // namespace platform::linuxdesk::ax
