// Keyboard layouts of the simulated desktop: real xkb layouts (libxkbcommon + xkb-data)
// behind the input-source and key-translation services. Each layout is compiled once,
// on first use, into immutable tables of the text every macOS virtual key types, so the
// per-key services a tap callback calls are a pointer load and a table read.
#include <platform/events.h>
#include <platform/keyboard_layout.h>
#include <platform/sim/desktop.h>

#include "keys/key_tables.h"
#include "sim_internal.h"

#include <common/text.h>

#include <unicode/normalizer2.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

namespace platform::simulated::layout {

using namespace platform::layout;
using platform::keys::CompiledLayout;
using platform::keys::KeyText;
using platform::keys::buildTables;

namespace {

// One selectable input source: a layout, with or without its key layout data.
class XkbInputSource final : public InputSource {
 public:
  XkbInputSource(std::string id, std::string name, std::shared_ptr<const CompiledLayout> data)
      : id_(std::move(id)), name_(std::move(name)), data_(std::move(data)) {}
  std::string id() const override { return id_; }
  const std::string& name() const { return name_; }
  const std::shared_ptr<const KeyLayoutData>& data() const { return data_; }

 private:
  std::string id_;
  std::string name_;
  std::shared_ptr<const KeyLayoutData> data_;
};

// A compiled layout and its two sources. Entries live as long as the process, so the
// current-source pointer below may point into one without reference counting.
struct LayoutEntry {
  std::shared_ptr<const InputSource> withData;
  std::shared_ptr<const InputSource> withoutData;
};

// Layout and variant names go into xkb include paths: letters, digits, '_' and '-' only.
bool isPlainName(const std::string& name, bool mayBeEmpty) {
  if (name.empty()) return mayBeEmpty;
  if (name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

std::string layoutName(const std::string& layout, const std::string& variant) {
  return variant.empty() ? layout : layout + "(" + variant + ")";
}

// Every layout compiled so far, and the current input source.
class LayoutRegistry {
 public:
  static LayoutRegistry& shared() {
    static auto* registry = new LayoutRegistry;  // never destroyed: sources outlive static teardown
    return *registry;
  }

  // The entry of a layout, compiling it on first use; null (with `reason`) when the layout
  // or variant does not exist.
  const LayoutEntry* entry(const std::string& layout, const std::string& variant, std::string* reason) {
    std::lock_guard lock(mutex_);
    return entryLocked(layout, variant, reason);
  }

  // The entry of `base` with some keys typing other text with no modifier held (a custom
  // layout a scenario describes); made once per distinct set and kept like every entry.
  const LayoutEntry* retyped(const LayoutEntry& base, const std::map<int, std::u16string>& keyText) {
    std::lock_guard lock(mutex_);
    const auto& source = static_cast<const XkbInputSource&>(*base.withData);
    std::string name = source.name() + "+keys";
    for (const auto& [code, units] : keyText) {
      name += ":" + std::to_string(code) + "=";
      for (char16_t unit : units) name += std::to_string(static_cast<unsigned>(unit)) + ".";
    }
    if (auto found = entries_.find(name); found != entries_.end()) return found->second.get();
    auto tables = std::make_shared<CompiledLayout>(static_cast<const CompiledLayout&>(*source.data()));
    for (const auto& [code, units] : keyText) {
      KeyText typed;
      for (char16_t unit : units)
        if (typed.length < 4) typed.units[typed.length++] = unit;
      tables->keys[0][code] = typed;
    }
    auto created = std::make_unique<LayoutEntry>();
    created->withData = std::make_shared<XkbInputSource>("xkb:" + name, source.name(), tables);
    created->withoutData = std::make_shared<XkbInputSource>("xkb:" + name + ";nodata", source.name(), nullptr);
    return entries_.emplace(name, std::move(created)).first->second.get();
  }

  // Makes `source` (an entry's member, or null for none) current.
  void setCurrent(const std::shared_ptr<const InputSource>* source) {
    std::lock_guard lock(mutex_);
    current_.store(source, std::memory_order_release);
    ready_.store(true, std::memory_order_release);
  }

  const std::shared_ptr<const InputSource>* current() {
    if (!ready_.load(std::memory_order_acquire)) makeDefaultCurrent();
    return current_.load(std::memory_order_acquire);
  }

 private:
  LayoutRegistry() {
    context_ = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                              XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (context_) {
      xkb_context_set_log_level(context_, XKB_LOG_LEVEL_CRITICAL);
      xkb_context_include_path_append(context_, DN_XKB_DATA_DIR);
    }
  }

  void makeDefaultCurrent() {
    std::lock_guard lock(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return;
    const LayoutEntry* us = entryLocked("us", "", nullptr);
    current_.store(us ? &us->withData : nullptr, std::memory_order_release);
    ready_.store(true, std::memory_order_release);
  }

  const LayoutEntry* entryLocked(const std::string& layout, const std::string& variant, std::string* reason) {
    auto fail = [&](std::string why) -> const LayoutEntry* {
      if (reason) *reason = std::move(why);
      return nullptr;
    };
    if (!isPlainName(layout, false)) return fail("unknown layout '" + layout + "'");
    if (!isPlainName(variant, true)) return fail("unknown variant '" + variant + "'");
    const std::string name = layoutName(layout, variant);
    if (auto found = entries_.find(name); found != entries_.end()) return found->second.get();
    if (!context_) return fail("keyboard layouts are unavailable");

    xkb_rule_names names{};
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = layout.c_str();
    names.variant = variant.c_str();
    names.options = "";
    xkb_keymap* keymap = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
      return fail(variant.empty() ? "unknown layout '" + layout + "'"
                                  : "unknown layout '" + layout + "' with variant '" + variant + "'");
    std::shared_ptr<const CompiledLayout> tables = buildTables(keymap);
    xkb_keymap_unref(keymap);

    auto created = std::make_unique<LayoutEntry>();
    created->withData = std::make_shared<XkbInputSource>("xkb:" + name, name, tables);
    // A different id: callers that cache per source must not reuse the tables of the
    // source with data for this one.
    created->withoutData = std::make_shared<XkbInputSource>("xkb:" + name + ";nodata", name, nullptr);
    return entries_.emplace(name, std::move(created)).first->second.get();
  }

  std::mutex mutex_;
  xkb_context* context_ = nullptr;
  std::map<std::string, std::unique_ptr<LayoutEntry>> entries_;
  std::atomic<const std::shared_ptr<const InputSource>*> current_{nullptr};
  std::atomic<bool> ready_{false};
};

const XkbInputSource* currentSource() {
  const auto* current = LayoutRegistry::shared().current();
  return current ? static_cast<const XkbInputSource*>(current->get()) : nullptr;
}

}  // namespace

std::shared_ptr<const InputSource> copyCurrentKeyboardInputSource() {
  sim::ensureScenarioFromEnvironment();
  const auto* current = LayoutRegistry::shared().current();
  return current ? *current : nullptr;
}

std::shared_ptr<const KeyLayoutData> unicodeKeyLayoutData(const InputSource& source) {
  if (typeid(source) != typeid(XkbInputSource)) return nullptr;
  return static_cast<const XkbInputSource&>(source).data();
}

uint32_t keyboardType() { return platform::keys::keyboardType(); }

int32_t keyTranslate(const KeyLayoutData& layout, uint16_t keyCode, uint16_t keyAction, uint32_t modifierKeyState,
                     uint32_t type, uint32_t options, uint32_t* deadKeyState, size_t maxLength, size_t* actualLength,
                     char16_t* unicodeString) {
  return platform::keys::keyTranslate(layout, keyCode, keyAction, modifierKeyState, type, options, deadKeyState,
                                      maxLength, actualLength, unicodeString);
}


}  // namespace platform::simulated::layout

namespace platform::sim {

// The layouts of this file, not whichever backend the process chose.
namespace layout = platform::simulated::layout;
namespace {

using layout::LayoutRegistry;

const std::shared_ptr<const layout::InputSource>* sourceFor(const layout::LayoutEntry& entry, bool withData) {
  return withData ? &entry.withData : &entry.withoutData;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The "keyboard" scenario section: {"layout": "de", "variant": "", "layoutData": true,
// "keyText": {"9": "V"}}; "layout": null means no current input source.
std::function<void()> prepareKeyboardSection(const nlohmann::json& section) {
  std::optional<std::string> layoutName = std::string("us");
  std::string variant;
  bool withData = true;
  std::map<int, std::u16string> keyText;
  if (!section.is_null()) {
    if (!section.is_object()) throw std::invalid_argument("keyboard: must be an object");
    for (const auto& [key, value] : section.items()) {
      if (key == "layout") {
        if (value.is_null())
          layoutName.reset();
        else if (value.is_string())
          layoutName = value.get<std::string>();
        else
          throw std::invalid_argument("keyboard.layout: must be a string or null");
      } else if (key == "variant") {
        if (!value.is_string()) throw std::invalid_argument("keyboard.variant: must be a string");
        variant = value.get<std::string>();
      } else if (key == "layoutData") {
        if (!value.is_boolean()) throw std::invalid_argument("keyboard.layoutData: must be true or false");
        withData = value.get<bool>();
      } else if (key == "keyText") {
        // {"9": "V"}: what keys type with no modifier held, in place of the layout's text.
        if (!value.is_object()) throw std::invalid_argument("keyboard.keyText: must be an object");
        for (const auto& [code, text] : value.items()) {
          const std::string at = "keyboard.keyText." + code;
          int keyCode = -1;
          if (!code.empty() && code.size() <= 3 && code.find_first_not_of("0123456789") == std::string::npos)
            keyCode = std::stoi(code);
          if (keyCode < 0 || keyCode >= platform::keys::kTableKeys) throw std::invalid_argument(at + ": key codes are 0 to 127");
          if (!text.is_string()) throw std::invalid_argument(at + ": must be a string");
          const std::u16string units = common::text::toUtf16(text.get<std::string>());
          if (units.size() > 4) throw std::invalid_argument(at + ": at most 4 UTF-16 code units");
          keyText[keyCode] = units;
        }
      } else {
        throw std::invalid_argument("keyboard: unknown key '" + key + "'");
      }
    }
  }
  const std::shared_ptr<const layout::InputSource>* source = nullptr;
  if (layoutName) {
    std::string reason;
    const layout::LayoutEntry* entry = LayoutRegistry::shared().entry(*layoutName, variant, &reason);
    if (!entry) throw std::invalid_argument("keyboard.layout: " + reason);
    if (!keyText.empty()) entry = LayoutRegistry::shared().retyped(*entry, keyText);
    source = sourceFor(*entry, withData);
  }
  return [source] { LayoutRegistry::shared().setCurrent(source); };
}

const bool kKeyboardSectionRegistered = registerScenarioSection("keyboard", prepareKeyboardSection);

}  // namespace

std::string textForKey(uint16_t keyCode, uint64_t flags) {
  // Command and Control chords are commands, not typing.
  if (flags & (events::kFlagMaskCommand | events::kFlagMaskControl)) return {};
  const auto source = layout::copyCurrentKeyboardInputSource();
  if (!source) return {};
  const auto data = layout::unicodeKeyLayoutData(*source);
  if (!data) return {};
  uint32_t modifiers = 0;
  if (flags & events::kFlagMaskShift) modifiers |= platform::keys::kModShift;
  if (flags & events::kFlagMaskAlphaShift) modifiers |= platform::keys::kModAlphaLock;
  if (flags & events::kFlagMaskAlternate) modifiers |= platform::keys::kModOption;
  uint32_t dead = 0;
  char16_t units[4];
  size_t length = 0;
  if (layout::keyTranslate(*data, keyCode, layout::kKeyActionDown, modifiers, layout::keyboardType(), 0, &dead, 4,
                           &length, units) != layout::kNoErr)
    return {};
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    // Control characters are keys a text field acts on, not text; Return and Enter
    // start a new line and Tab types a tab.
    if (cp == 0x0D || cp == 0x03) cp = u'\n';
    if ((cp < 0x20 && cp != u'\n' && cp != u'\t') || cp == 0x7F) continue;
    appendUtf8(text, cp);
  }
  return text;
}

bool setKeyboardLayout(const std::optional<std::string>& layoutName, const std::string& variant, bool withLayoutData) {
  if (!simulatedBackendChosen()) return false;
  ensureScenarioFromEnvironment();
  if (!layoutName) {
    LayoutRegistry::shared().setCurrent(nullptr);
    return true;
  }
  const layout::LayoutEntry* entry = LayoutRegistry::shared().entry(*layoutName, variant, nullptr);
  if (!entry) return false;
  LayoutRegistry::shared().setCurrent(sourceFor(*entry, withLayoutData));
  return true;
}

std::optional<std::string> currentLayoutName() {
  ensureScenarioFromEnvironment();
  const auto* source = layout::currentSource();
  if (!source) return std::nullopt;
  return source->name();
}

}  // namespace platform::sim
