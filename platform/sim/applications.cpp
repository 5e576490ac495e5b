// How the frontmost application reacts to the keyboard: its focused text element takes
// typed text, pastes with Command-V, copies with Command-C, deletes with Delete, as a
// real text field does. Also the focus part of desktop snapshots.
#include <platform/dispatch.h>
#include <platform/events.h>
#include <platform/pasteboard.h>
#include <platform/sim/desktop.h>

#include "ax_world.h"
#include "sim_internal.h"
#include "snapshot_parts.h"

#include <common/text.h>

namespace platform::sim {
namespace {

using events::Event;

constexpr int64_t kKeyReturn = 36, kKeyTab = 48, kKeyDelete = 51, kKeyEnter = 76, kKeyForwardDelete = 117,
                  kKeyLeft = 123, kKeyRight = 124;

// Letters of the ANSI positions, for command shortcuts on layouts without Latin letters:
// macOS maps those keys' command equivalents through a Latin layout.
std::string ansiLetter(int64_t keyCode) {
  switch (keyCode) {
    case 0: return "a";
    case 6: return "z";
    case 7: return "x";
    case 8: return "c";
    case 9: return "v";
    default: return {};
  }
}

bool isAsciiLetter(const std::string& s) {
  return s.size() == 1 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}

// The character a command shortcut answers to: the key's own letter on the layout, or,
// on a layout whose key gives no Latin letter, the letter at that position on ANSI.
std::string commandCharacter(const Event& event) {
  std::string text = textForKey(static_cast<uint16_t>(event.keyCode), 0);
  if (!isAsciiLetter(text)) {
    bool latin = false;
    for (char c : text) latin = latin || (static_cast<unsigned char>(c) < 0x80 && c > ' ');
    if (!latin) return ansiLetter(event.keyCode);
  }
  return common::text::lowercased(text);
}

bool hasControlCharacters(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool isMultiline(const Node& n) {
  auto role = n.attributes.find("AXRole");
  return role != n.attributes.end() && role->second.is<std::string>() &&
         *role->second.get<std::string>() == "AXTextArea";
}

// Runs `edit` on the frontmost application's focused text element, if it is editable.
template <typename Edit>
void editFocused(Edit&& edit) {
  WorldHolder::shared().with([&](World& w) {
    Node* n = w.focusedNode();
    if (n && n->text && n->editable) edit(*n);
  });
}

std::optional<std::string> focusedSelection() {
  return WorldHolder::shared().with([](World& w) -> std::optional<std::string> {
    Node* n = w.focusedNode();
    if (!n || !n->text || n->text->selectionLength == 0) return std::nullopt;
    return n->text->selectedText();
  });
}

void copySelection() {
  auto text = focusedSelection();
  if (!text) return;
  auto& board = pasteboard::generalPasteboard();
  board.clearContents();
  board.setStringForType(*text, pasteboard::kTypeString);
}

// The frontmost application pastes: fetches the pasteboard's text (a read the pasteboard's
// receipt counts) and puts it in its focused element.
void paste() {
  auto text = applicationReadsPasteboard(pasteboard::kTypeString);
  if (text) editFocused([&](Node& n) { n.text->replaceSelection(*text); });
}

void commandKey(const Event& event) {
  const std::string c = commandCharacter(event);
  if (c == "v") {
    // A busy application reads the pasteboard late, or never, whatever is on it by then.
    const std::optional<double> delay = WorldHolder::shared().with([](World& w) -> std::optional<double> {
      const App* a = w.frontmostApp();
      return a ? a->pasteReadDelay : std::optional<double>(0.0);
    });
    if (!delay) return;
    if (*delay <= 0) return paste();
    platform::globalQueue(platform::QoS::UserInitiated).asyncAfter(*delay, [] { paste(); });
  } else if (c == "c") {
    copySelection();
  } else if (c == "x") {
    bool editable = WorldHolder::shared().with([](World& w) {
      Node* n = w.focusedNode();
      return n && n->text && n->editable;
    });
    if (!editable || !focusedSelection()) return;
    copySelection();
    editFocused([](Node& n) { n.text->replaceSelection({}); });
  } else if (c == "a") {
    WorldHolder::shared().with([](World& w) {
      Node* n = w.focusedNode();
      if (n && n->text) n->text->select(0, n->text->length());
    });
  }
}

std::optional<FocusedText> textOf(const Node& n) {
  if (!n.text) return std::nullopt;
  return FocusedText{n.id, n.text->value, static_cast<long>(n.text->selectionLocation),
                     static_cast<long>(n.text->selectionLength)};
}

}  // namespace

void deliverToFocusedApplication(const events::Event& event) {
  if (event.type != events::kEventKeyDown) return;
  if (event.flags & events::kFlagMaskControl) return;
  if (event.flags & events::kFlagMaskCommand) {
    commandKey(event);
    return;
  }
  switch (event.keyCode) {
    case kKeyDelete: return editFocused([](Node& n) { n.text->deleteBackward(); });
    case kKeyForwardDelete: return editFocused([](Node& n) { n.text->deleteForward(); });
    case kKeyLeft: return editFocused([](Node& n) { n.text->moveLeft(); });
    case kKeyRight: return editFocused([](Node& n) { n.text->moveRight(); });
    case kKeyReturn:
    case kKeyEnter: return editFocused([](Node& n) { if (isMultiline(n)) n.text->replaceSelection("\n"); });
    case kKeyTab: return editFocused([](Node& n) { if (isMultiline(n)) n.text->replaceSelection("\t"); });
    default: break;
  }
  // The text comes from the keyboard layout: ask before taking the world's lock.
  const std::string text = textForKey(static_cast<uint16_t>(event.keyCode), event.flags);
  if (text.empty() || hasControlCharacters(text)) return;
  editFocused([&](Node& n) { n.text->replaceSelection(text); });
}

std::optional<FocusedText> focusedText() {
  ensureScenarioFromEnvironment();
  return WorldHolder::shared().with([](World& w) -> std::optional<FocusedText> {
    const Node* n = w.focusedNode();
    return n ? textOf(*n) : std::nullopt;
  });
}

std::optional<FocusedText> elementText(const std::string& id) {
  ensureScenarioFromEnvironment();
  return WorldHolder::shared().with([&](World& w) -> std::optional<FocusedText> {
    auto it = w.ids.find(id);
    return it == w.ids.end() ? std::nullopt : textOf(w.nodes[it->second]);
  });
}

nlohmann::ordered_json frontmostSnapshot() {
  return WorldHolder::shared().with([](World& w) -> nlohmann::ordered_json {
    const App* a = w.frontmostApp();
    if (!a) return nullptr;
    nlohmann::ordered_json out;
    out["pid"] = a->info.processIdentifier;
    out["name"] = a->info.localizedName ? nlohmann::ordered_json(*a->info.localizedName) : nullptr;
    out["bundleId"] = a->info.bundleIdentifier ? nlohmann::ordered_json(*a->info.bundleIdentifier) : nullptr;
    return out;
  });
}

nlohmann::ordered_json focusedElementSnapshot() {
  return WorldHolder::shared().with([](World& w) -> nlohmann::ordered_json {
    const Node* n = w.focusedNode();
    if (!n) return nullptr;
    nlohmann::ordered_json out;
    out["id"] = n->id;
    auto role = n->attributes.find("AXRole");
    if (role != n->attributes.end() && role->second.is<std::string>()) out["role"] = *role->second.get<std::string>();
    if (n->text) {
      out["value"] = n->text->value;
      out["selection"] = {n->text->selectionLocation, n->text->selectionLength};
    }
    return out;
  });
}

}  // namespace platform::sim

namespace platform::sim {

ax::ElementRef elementWithId(const std::string& id) {
  ensureScenarioFromEnvironment();
  return WorldHolder::shared().with([&](World& w) -> ax::ElementRef {
    auto it = w.ids.find(id);
    return it == w.ids.end() ? nullptr : w.handle(it->second);
  });
}

}  // namespace platform::sim
