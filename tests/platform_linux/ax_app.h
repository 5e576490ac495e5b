// Reads through the accessibility interface, and a real GTK application under AT-SPI on the
// private desktop: started with accessibility on (the run's accessibility bus is up before it
// starts), focused, and waited for (bounded) until the interface names its focused element.
// Backend-neutral: whichever backend the process chose answers the reads (the contract
// suites include this; atspi_app.h adds what only the Linux suites want).
#pragma once

#include "x11_app.h"

#include <platform/accessibility.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace dn_test {

namespace ax = platform::ax;

inline ax::ElementRef focusedElement() {
  std::optional<ax::Value> value;
  if (ax::copyAttributeValue(ax::createSystemWide(), "AXFocusedUIElement", &value) != ax::kAXErrorSuccess || !value)
    return nullptr;
  auto* e = value->get<ax::ElementRef>();
  return e ? *e : nullptr;
}

inline std::optional<ax::Value> read(const ax::ElementRef& element, const char* name) {
  std::optional<ax::Value> value;
  if (ax::copyAttributeValue(element, name, &value) != ax::kAXErrorSuccess) return std::nullopt;
  return value;
}

inline std::string readString(const ax::ElementRef& element, const char* name) {
  auto value = read(element, name);
  return value && value->get<std::string>() ? *value->get<std::string>() : std::string("<none>");
}

class AtspiApp {
 public:
  explicit AtspiApp(std::vector<std::string> argv) : app_(std::move(argv)) {}

  // Focused, and its focused element is one of its own elements whose role is `role`.
  bool ready(const std::string& role, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (!app_.waitFocused(limit)) return false;
    return waitFor([&] { return focusIsOurs(role); }, limit);
  }
  bool focusIsOurs(const std::string& role) {
    ax::ElementRef focused = focusedElement();
    int32_t pid = 0;
    return focused && ax::getPid(focused, &pid) == ax::kAXErrorSuccess && pid == app_.pid() &&
           (role.empty() || readString(focused, "AXRole") == role);
  }
  pid_t pid() const { return app_.pid(); }
  const std::string& window() const { return app_.window(); }
  std::string outputSoFar() const { return app_.outputSoFar(); }
  // Keys through xdotool to the focused window.
  void keys(const std::string& keys) { shell("xdotool key --clearmodifiers " + keys + " >/dev/null 2>&1"); }
  void type(const std::string& text) { shell("xdotool type --delay 5 '" + text + "' >/dev/null 2>&1"); }

 private:
  X11App app_;
};

}  // namespace dn_test
