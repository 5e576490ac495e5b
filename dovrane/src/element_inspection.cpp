/*
 * Describes elements through multi-attribute reads whose slots are matched to attribute names by
 * position. getElementInfo() converts the slots with infoValue(), merges position and size into
 * bounds and derives the editing flags; serializeElementInfo() turns such a record into JSON.
 * getElementText() and isElementVisible() each make one smaller read of the same kind.
 * findWebArea() reads roles and child lists one attribute at a time and keeps an ElementSet of
 * what it has visited.
 */
#include "element_inspection.h"

#include "ax_access.h"

#include <common/json.h>
#include <common/text.h>

#include <array>
#include <string_view>
#include <utility>

namespace dovrane {

namespace {

using platform::ax::Value;

struct InfoAttribute {
  const char* attribute;
  const char* key;
};

// The order matters: infoAttributeNames() requests the attributes in this order and
// getElementInfo() pairs slot i with entry i. The two keys with an underscore are replaced by
// "bounds" when both values decode.
constexpr std::array<InfoAttribute, 15> kInfoAttributes{{
    {"AXRole", "role"},
    {"AXSubrole", "subrole"},
    {"AXIdentifier", "identifier"},
    {"AXDescription", "label"},
    {"AXTitle", "title"},
    {"AXHelp", "help"},
    {"AXPlaceholderValue", "placeholder"},
    {"AXEnabled", "enabled"},
    {"AXFocused", "focused"},
    {"AXSelected", "selected"},
    {"AXURL", "url"},
    {"AXPosition", "_position"},
    {"AXSize", "_size"},
    {"AXDOMIdentifier", "domIdentifier"},
    {"AXDOMClassList", "domClassList"},
}};

// These two must equal the keys in the table, since infoValue() picks the structure to decode by
// comparing against them.
constexpr std::string_view kPositionKey = "_position";
constexpr std::string_view kSizeKey = "_size";

// Built on the first call and reused; C++ makes the initialization of a local static thread-safe.
const std::vector<std::string>& infoAttributeNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& a : kInfoAttributes) n.emplace_back(a.attribute);
    return n;
  }();
  return names;
}

// getElementText() reads these by number: 0 role, 1 value, 2 title, 3 identifier. Reordering the
// list means changing those indices too.
const std::vector<std::string>& textAttributeNames() {
  static const std::vector<std::string> names{"AXRole", "AXValue", "AXTitle", "AXIdentifier"};
  return names;
}

const std::vector<std::string>& visibilityAttributeNames() {
  static const std::vector<std::string> names{"AXHidden", "AXSize"};
  return names;
}

// The record value a slot converts to under `key`, tested in the order boolean, string,
// number, URL, array, AXValue; nothing for a slot that stores nothing.
std::optional<InfoValue> infoValue(const Value& slot, std::string_view key) {
  if (const auto* b = slot.get<bool>()) return InfoValue{*b};
  if (const auto* s = slot.get<std::string>()) return InfoValue{*s};
  if (const auto* i = slot.get<int64_t>()) return InfoValue{*i};
  if (const auto* d = slot.get<double>()) return InfoValue{*d};
  if (const auto* u = slot.get<platform::ax::Url>()) return InfoValue{u->absoluteString};
  if (const auto* a = slot.get<platform::ax::Array>()) {
    std::vector<std::string> strings;
    // Members that are not strings are dropped, so an array without strings is stored as an empty
    // list.
    for (const Value& member : *a)
      if (const auto* s = member.get<std::string>()) strings.push_back(*s);
    return InfoValue{std::move(strings)};
  }
  if (slot.isAXValue()) {
    // An AXValue under another key, or one that does not decode as the expected type, falls
    // through to nullopt and its key is left out of the record.
    if (key == kSizeKey) {
      platform::ax::Size size;
      if (platform::ax::valueGetValue(slot, platform::ax::kAXValueCGSizeType, &size)) return InfoValue{size};
    } else if (key == kPositionKey) {
      platform::ax::Point point;
      if (platform::ax::valueGetValue(slot, platform::ax::kAXValueCGPointType, &point)) return InfoValue{point};
    }
  }
  return std::nullopt;
}

const std::string* recordString(const ElementInfoRecord& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() ? nullptr : std::get_if<std::string>(&it->second);
}

bool isEditableRole(std::string_view role) {
  return role == "AXTextField" || role == "AXTextArea" || role == "AXSearchField" || role == "AXComboBox";
}

bool isTextBearingRole(std::string_view role) {
  return isEditableRole(role) || role == "AXStaticText";
}

// A non-blank string slot, untrimmed (moved out of the slot).
std::optional<std::string> nonBlank(Value* slot) {
  // A blank string stays in its slot, but a returned one is moved out, so a slot gives its text
  // only once. A null slot counts as no text.
  auto* text = slot != nullptr ? std::get_if<std::string>(&slot->data) : nullptr;
  if (text == nullptr || common::text::isBlank(*text)) return std::nullopt;
  return std::move(*text);
}

// std::visit needs a call for each alternative of InfoValue, which is why Point and Size have
// overloads although serializeElementInfo() returns before using them.
struct JsonWriter {
  common::json::Value operator()(bool v) const { return v; }
  common::json::Value operator()(const std::string& v) const { return v; }
  common::json::Value operator()(int64_t v) const { return v; }
  common::json::Value operator()(double v) const { return v; }
  common::json::Value operator()(const std::vector<std::string>& v) const { return v; }
  common::json::Value operator()(const std::map<std::string, double>& v) const { return v; }
  // Points and sizes have no JSON form; the caller refuses records holding them.
  common::json::Value operator()(const platform::ax::Point&) const { return {}; }
  common::json::Value operator()(const platform::ax::Size&) const { return {}; }
};

}  // namespace

ElementInfoRecord getElementInfo(const ElementRef& element) {
  ElementInfoRecord record;
  auto slots = ax::multipleAttributes(element, infoAttributeNames());
  if (!slots) return record;

  for (std::size_t i = 0; i < kInfoAttributes.size() && i < slots->size(); ++i) {
    const Value& slot = (*slots)[i];
    if (slot.isNull()) continue;
    const char* key = kInfoAttributes[i].key;
    if (auto value = infoValue(slot, key)) record.insert_or_assign(key, std::move(*value));
  }

  auto position = record.find(std::string(kPositionKey));
  auto size = record.find(std::string(kSizeKey));
  if (position != record.end() && size != record.end()) {
    const auto* point = std::get_if<platform::ax::Point>(&position->second);
    const auto* extent = std::get_if<platform::ax::Size>(&size->second);
    if (point != nullptr && extent != nullptr) {
      // Copied before the erase calls, because point and extent refer to the entries being erased.
      // A position of (10, 20) and a size of 300 by 40 become x 10, y 20, width 300, height 40.
      // When only one of the two decoded, it stays under its underscore key.
      std::map<std::string, double> bounds{
          {"x", point->x}, {"y", point->y}, {"width", extent->width}, {"height", extent->height}};
      record.erase(position);
      record.erase(size);
      record.insert_or_assign("bounds", std::move(bounds));
    }
  }

  // This pointer is used again after "editable" is inserted; that is valid because inserting into
  // a std::map does not move existing entries.
  const std::string* role = recordString(record, "role");
  if (role != nullptr) record.insert_or_assign("editable", isEditableRole(*role));

  // A string subrole alone decides "multiline", and the role counts only without one: role
  // AXTextArea gives true by itself, but false beside a subrole other than the two listed. With
  // neither, the key is absent.
  const std::string* subrole = recordString(record, "subrole");
  if (subrole != nullptr) {
    record.insert_or_assign("multiline", *subrole == "AXMultiLineTextField" || *subrole == "AXMultiLineTextArea");
  } else if (role != nullptr) {
    record.insert_or_assign("multiline", *role == "AXTextArea");
  }
  return record;
}

std::optional<std::string> serializeElementInfo(const ElementInfoRecord& record) {
  common::json::Value object = common::json::Value::object();
  for (const auto& [key, value] : record) {
    // Must come before the visit: JsonWriter returns an empty value for these types, which would
    // otherwise end up in the output.
    if (std::holds_alternative<platform::ax::Point>(value) || std::holds_alternative<platform::ax::Size>(value))
      return std::nullopt;
    object[key] = std::visit(JsonWriter{}, value);
  }
  return common::json::writeCompact(object);
}

std::optional<std::string> getElementText(const ElementRef& element) {
  auto slots = ax::multipleAttributes(element, textAttributeNames());
  if (!slots) return std::nullopt;
  const std::string* role = ax::slotString(*slots, 0);
  if (role == nullptr) return std::nullopt;
  // Gives null past the end of a short read, which nonBlank() accepts, and a mutable slot
  // otherwise, because nonBlank() moves the text out.
  auto slotAt = [&](std::size_t i) { return i < slots->size() ? &(*slots)[i] : nullptr; };

  // The value is final for these roles: when it is blank, the title is not tried.
  if (isTextBearingRole(*role)) return nonBlank(slotAt(1));

  if (*role == "AXUnknown") {
    const std::string* identifier = ax::slotString(*slots, 3);
    if (identifier != nullptr && (*identifier == "MMTextMessageCellView" || *identifier == "MMTimeStampCellView")) {
      // These cells prefer the value and fall back to the title, so a value of spaces with the
      // title "Today" returns "Today".
      if (auto text = nonBlank(slotAt(1))) return text;
      return nonBlank(slotAt(2));
    }
  }
  return std::nullopt;
}

bool isElementVisible(const ElementRef& element) {
  auto slots = ax::multipleAttributes(element, visibilityAttributeNames());
  // Visible is the default: a failed read, a missing slot or a size that does not decode does not
  // hide the element. A size of 0 by 20 does.
  if (!slots) return true;
  if (const Value* hidden = ax::slot(*slots, 0); hidden != nullptr) {
    if (const auto* b = hidden->get<bool>(); b != nullptr && *b) return false;
  }
  if (const Value* sizeSlot = ax::slot(*slots, 1); sizeSlot != nullptr) {
    platform::ax::Size size;
    if (platform::ax::valueGetValue(*sizeSlot, platform::ax::kAXValueCGSizeType, &size))
      return size.width > 0 && size.height > 0;
  }
  return true;
}

bool isBrowserApp(const std::optional<std::string>& bundleIdentifier) {
  // On Linux a bundle identifier is a desktop-file id: Debian's and the vendors' packages
  // (the Flatpak ids of Firefox and Chromium are already the first list's).
  static constexpr std::array<std::string_view, 17> kBrowsers{
      "com.apple.Safari",        "com.google.Chrome",     "com.microsoft.edgemac",
      "org.mozilla.firefox",     "com.vivaldi.Vivaldi",   "com.operasoftware.Opera",
      "org.chromium.Chromium",   "com.brave.Browser",     "com.apple.Safari.WebApp",
      "firefox-esr",             "firefox",               "chromium",
      "google-chrome",           "microsoft-edge",        "brave-browser",
      "vivaldi-stable",          "org.gnome.Epiphany"};
  if (!bundleIdentifier) return false;
  for (std::string_view browser : kBrowsers)
    if (*bundleIdentifier == browser) return true;
  return false;
}

ElementRef findWebArea(const ElementRef& element, int maxDepth, int currentDepth) {
  // Depth-first in document order with an explicit stack: an element's role is tested when
  // the search reaches it, and its subtree is searched before its next sibling is tested.
  struct Pending {
    ElementRef element;
    int depth;
  };
  if (!element) return nullptr;
  ax::ElementSet seen;
  // Marks the start as visited, so a cycle leading back to it is not tested as a descendant.
  seen.insert(element);
  std::vector<Pending> stack;

  auto pushChildren = [&](const ElementRef& parent, int depth) {
    // With a limit of 10 and a start at 0, elements at depth 10 are still tested but their
    // children are not read. A start at 4 leaves six levels.
    if (depth >= maxDepth) return;
    auto children = ax::elementListAttribute(parent, "AXChildren");
    if (!children) return;
    // Pushed in reverse so that the first child is popped first: A, B, C go in as C, B, A.
    for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back({*it, depth + 1});
  };

  pushChildren(element, currentDepth);
  while (!stack.empty()) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    // Elements are marked when popped, not when pushed, so one may wait on the stack twice and the
    // later pop is skipped. This keeps the visit at its first place in document order.
    if (!seen.insert(next.element)) continue;
    auto role = ax::stringAttribute(next.element, "AXRole");
    if (role && *role == "AXWebArea") return next.element;
    pushChildren(next.element, next.depth);
  }
  return nullptr;
}

}  // namespace dovrane
