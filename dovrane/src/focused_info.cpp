/*
 * Reports the frontmost application and the focused element as JSON, and sets
 * AXEnhancedUserInterface on the frontmost application's windows or on the application itself.
 * getFocusedAppInfoSync() starts from workspace data, which it returns even without accessibility
 * permission, and adds window and browser details when a focused window can be read. The other two
 * entry points stop early without that permission. Details are added to the record as they are
 * read, so a failed read omits its keys and keeps the rest.
 */
#include "focused_info.h"

#include "ax_access.h"
#include "element_inspection.h"

#include <common/json.h>
#include <common/stdout_line.h>
#include <platform/workspace.h>

#include <algorithm>
#include <cmath>

namespace dovrane {

namespace {

using common::json::OrderedValue;
using platform::ax::ElementRef;
using platform::ax::Value;

constexpr const char* kEnhancedUserInterface = "AXEnhancedUserInterface";

// Keeps the key in the record with a string value even when the workspace has no text for it.
std::string orUnknown(const std::optional<std::string>& text) { return text ? *text : std::string("unknown"); }

OrderedValue baseRecord(const platform::workspace::RunningApplication& app) {
  OrderedValue record = OrderedValue::object();
  record["appName"] = orUnknown(app.localizedName);
  record["processId"] = app.processIdentifier;
  record["bundleId"] = orUnknown(app.bundleIdentifier);
  record["executablePath"] = orUnknown(app.executablePath);
  record["bundlePath"] = orUnknown(app.bundlePath);
  record["isActive"] = app.isActive;
  record["isHidden"] = app.isHidden;
  record["isTerminated"] = app.isTerminated;
  record["activationPolicy"] = app.activationPolicy;
  return record;
}

struct WindowBounds {
  double x = 0, y = 0, width = 0, height = 0;
};

// The window number of the first on-screen window of `pid` whose bounds lie within 1.0 of
// `bounds` in every component.
std::optional<uint32_t> matchingWindowNumber(int32_t pid, const WindowBounds& bounds) {
  auto windows = platform::workspace::copyOnScreenWindowInfo();
  if (!windows) return std::nullopt;
  // The comparison is strict: 100.4 matches 101.0, but 100.0 does not match 101.0.
  auto near = [](double a, double b) { return std::fabs(a - b) < 1.0; };
  // List order decides when several windows of the process have matching bounds: the first one is
  // returned.
  for (const auto& w : *windows) {
    if (w.ownerPID != pid) continue;
    if (!near(w.x, bounds.x) || !near(w.y, bounds.y) || !near(w.width, bounds.width) ||
        !near(w.height, bounds.height))
      continue;
    return w.windowNumber;
  }
  return std::nullopt;
}

// Adds "windowTitle", "windowBounds" and "windowId" from the focused window.
void addWindowDetails(OrderedValue& record, const ElementRef& window, int32_t pid) {
  static const std::vector<std::string> names{"AXTitle", "AXPosition", "AXSize"};
  auto slots = ax::multipleAttributes(window, names);
  if (!slots) return;
  if (const std::string* title = ax::slotString(*slots, 0)) record["windowTitle"] = *title;

  const Value* positionSlot = ax::slot(*slots, 1);
  const Value* sizeSlot = ax::slot(*slots, 2);
  // Bounds need both slots. Without them "windowBounds" and "windowId" are left out, while a title
  // stored above stays.
  if (positionSlot == nullptr || sizeSlot == nullptr || positionSlot->isNull() || sizeSlot->isNull()) return;
  platform::ax::Point point;
  platform::ax::Size size;
  // A component that does not decode stays 0.
  if (!platform::ax::valueGetValue(*positionSlot, platform::ax::kAXValueCGPointType, &point)) point = {};
  if (!platform::ax::valueGetValue(*sizeSlot, platform::ax::kAXValueCGSizeType, &size)) size = {};
  const WindowBounds bounds{point.x, point.y, size.width, size.height};
  OrderedValue windowBounds = OrderedValue::object();
  windowBounds["x"] = bounds.x;
  windowBounds["y"] = bounds.y;
  windowBounds["width"] = bounds.width;
  windowBounds["height"] = bounds.height;
  record["windowBounds"] = std::move(windowBounds);

  // The number comes from the window list, which is matched by owner and bounds, so it can only be
  // looked up once the bounds are known.
  if (auto number = matchingWindowNumber(pid, bounds)) record["windowId"] = *number;
}

// Adds "isWebBrowser", "webURL" and "webTitle" for a known browser.
void addBrowserDetails(OrderedValue& record, const ElementRef& window,
                       const std::optional<std::string>& bundleIdentifier) {
  // Other applications get no "isWebBrowser" key at all rather than false, and are spared the tree
  // search below, which reads attributes element by element.
  if (!isBrowserApp(bundleIdentifier)) return;
  // Set before the search, so a browser whose web area is not found is still marked as one.
  record["isWebBrowser"] = true;
  ElementRef webArea = findWebArea(window, 10, 0);
  if (!webArea) return;
  static const std::vector<std::string> names{"AXURL", "AXTitle"};
  auto slots = ax::multipleAttributes(webArea, names);
  if (!slots) return;
  if (const Value* url = ax::slot(*slots, 0)) {
    // The address is accepted as a string or as a URL value; any other type leaves "webURL" out.
    if (const auto* s = url->get<std::string>()) {
      record["webURL"] = *s;
    } else if (const auto* u = url->get<platform::ax::Url>()) {
      record["webURL"] = u->absoluteString;
    }
  }
  if (const std::string* title = ax::slotString(*slots, 1)) record["webTitle"] = *title;
}

// True means that the platform accepted the write; the attribute is not read back.
bool setEnhanced(const ElementRef& element) {
  return platform::ax::setAttributeValue(element, kEnhancedUserInterface, Value(true)) ==
         platform::ax::kAXErrorSuccess;
}

}  // namespace

std::optional<std::string> getFocusedAppInfoSync() {
  auto app = platform::workspace::frontmostApplication();
  if (!app) {
    common::printLine("Error: Could not get frontmost application");
    return std::nullopt;
  }
  OrderedValue record = baseRecord(*app);

  if (platform::ax::isProcessTrusted()) {
    ElementRef focusedApp = ax::elementAttribute(platform::ax::createSystemWide(), "AXFocusedApplication");
    ElementRef window = focusedApp ? ax::elementAttribute(focusedApp, "AXFocusedWindow") : nullptr;
    if (window) {
      addWindowDetails(record, window, app->processIdentifier);
      addBrowserDetails(record, window, app->bundleIdentifier);
    }
  }
  return common::json::writeCompact(record);
}

std::string getFocusedElementInfoSync() {
  if (!platform::ax::isProcessTrusted()) {
    common::printLine("Error: Accessibility permission not granted");
    return "{}";
  }
  platform::ax::AXError error = platform::ax::kAXErrorSuccess;
  ElementRef element = ax::elementAttribute(platform::ax::createSystemWide(), "AXFocusedUIElement", &error);
  if (!element) {
    common::printLine("Failed to get focused element or error occurred. Error code: " + std::to_string(error));
    return "{}";
  }
  auto json = serializeElementInfo(getElementInfo(element));
  // Falls back to an empty object when the record cannot be written, for example when the element
  // gave a position but no size.
  return json ? *json : std::string("{}");
}

// Tries the main window, then the listed windows, then the focused window, then the application
// element, and stops at the first accepted write. The permission and frontmost checks come first,
// each with its own code.
int32_t setFocusedWindowEnhancedUserInterface() {
  if (!platform::ax::isProcessTrusted()) {
    common::printLine("Error: Accessibility permission not granted");
    return kEnhancedInterfaceNoPermission;
  }
  auto app = platform::workspace::frontmostApplication();
  if (!app) {
    common::printLine("Error: Could not get frontmost application via NSWorkspace");
    return kEnhancedInterfaceNoFrontmostApp;
  }
  // The host application itself is frontmost: leave its windows alone.
  auto hostBundle = platform::workspace::mainBundleIdentifier();
  // Both identifiers must be known for this match. It reports success although nothing is written.
  if (hostBundle && app->bundleIdentifier && *hostBundle == *app->bundleIdentifier) return kEnhancedInterfaceSet;

  ElementRef appElement = platform::ax::createApplication(app->processIdentifier);
  platform::ax::AXError focusedError = platform::ax::kAXErrorSuccess;
  ElementRef window = ax::elementAttribute(appElement, "AXFocusedWindow", &focusedError);
  // The main window stands in only when the focused read fails. A read that succeeds without a
  // window leaves null and ends in kEnhancedInterfaceNoWindow.
  if (focusedError != platform::ax::kAXErrorSuccess) window = ax::elementAttribute(appElement, "AXMainWindow");
  if (!window) return kEnhancedInterfaceNoWindow;

  // The window found above proves that there is one to work on, but it is written to only after
  // the main window and the list have refused.
  if (ElementRef mainWindow = ax::elementAttribute(appElement, "AXMainWindow"))
    if (setEnhanced(mainWindow)) return kEnhancedInterfaceSet;

  if (auto windows = ax::elementListAttribute(appElement, "AXWindows"))
    for (const auto& w : *windows)
      if (setEnhanced(w)) return kEnhancedInterfaceSet;

  // Still needed after the loop, since the list may be unreadable or may not contain this window.
  if (setEnhanced(window)) return kEnhancedInterfaceSet;

  std::vector<std::string> names;
  if (platform::ax::copyAttributeNames(appElement, &names) != platform::ax::kAXErrorSuccess) {
    return kEnhancedInterfaceNotSettable;
  }
  // Unlike the windows, which are simply tried, the application element is written to only if it
  // lists the attribute among its names.
  if (std::find(names.begin(), names.end(), kEnhancedUserInterface) == names.end()) return kEnhancedInterfaceNotSettable;
  return setEnhanced(appElement) ? kEnhancedInterfaceSet : kEnhancedInterfaceNotSettable;
}

}  // namespace dovrane
