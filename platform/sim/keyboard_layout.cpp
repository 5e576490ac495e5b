// Keyboard layouts of the simulated desktop: real xkb layouts (libxkbcommon + xkb-data)
// behind the input-source and key-translation services. Each layout is compiled once,
// on first use, into immutable tables of the text every macOS virtual key types, so the
// per-key services a tap callback calls are a pointer load and a table read.
#include <platform/events.h>
#include <platform/keyboard_layout.h>
#include <platform/sim/desktop.h>

#include "mac_keycodes.h"
#include "sim_internal.h"
#include "xkb_key_tables.h"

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

namespace {

// Keys 0..127 are the codes the virtual-key table covers; higher codes type nothing.
constexpr int kTableKeys = 128;

// Modifier combinations precomputed per layout: bit 0 Shift, bit 1 Caps Lock, bit 2 Option.
constexpr int kComboShift = 1;
constexpr int kComboCaps = 2;
constexpr int kComboOption = 4;
constexpr int kCombos = 8;

// UCKeyTranslate-style modifier state: (event modifiers >> 8) & 0xFF.
constexpr uint32_t kModShift = 0x02;
constexpr uint32_t kModAlphaLock = 0x04;
constexpr uint32_t kModOption = 0x08;
constexpr uint32_t kModRightShift = 0x20;
constexpr uint32_t kModRightOption = 0x40;

constexpr uint16_t kKeyActionUp = 1;
constexpr uint16_t kKeyActionDisplay = 3;
constexpr uint32_t kTranslateNoDeadKeys = 1;

// Dead keys the translator can combine with the next key: the xkb keysym name after
// "dead_", the combining mark it adds and the accent typed alone (space, or a key it
// cannot combine with). Index 0 means "no dead key"; the last entry stands for dead
// keys without a known accent.
struct DeadKey {
  const char* name;
  char32_t combining;
  char32_t spacing;
};
constexpr DeadKey kDeadKeys[] = {
    {"", 0, 0},
    {"grave", 0x0300, 0x0060},      {"acute", 0x0301, 0x00B4},     {"circumflex", 0x0302, 0x005E},
    {"tilde", 0x0303, 0x007E},      {"perispomeni", 0x0342, 0x007E}, {"macron", 0x0304, 0x00AF},
    {"breve", 0x0306, 0x02D8},      {"abovedot", 0x0307, 0x02D9}, {"diaeresis", 0x0308, 0x00A8},
    {"abovering", 0x030A, 0x02DA},  {"doubleacute", 0x030B, 0x02DD}, {"caron", 0x030C, 0x02C7},
    {"cedilla", 0x0327, 0x00B8},    {"ogonek", 0x0328, 0x02DB},   {"belowdot", 0x0323, 0x002E},
    {"hook", 0x0309, 0x02C0},       {"horn", 0x031B, 0x02BC},     {"stroke", 0x0338, 0x002F},
    {"", 0, 0},  // any other dead key
};
constexpr uint8_t kUnknownDeadKey = sizeof(kDeadKeys) / sizeof(kDeadKeys[0]) - 1;

// What one key types in one modifier combination.
struct KeyText {
  char16_t units[4] = {};
  uint8_t length = 0;
  uint8_t dead = 0;  // index into kDeadKeys, 0 for a key that is not dead
};

// Where xkb types no text (or other text) the real platform gives these characters.
struct FixedKeyText {
  uint16_t macCode;
  char16_t text;
};
constexpr FixedKeyText kFixedKeyTexts[] = {
    {36, 0x0D},  {48, 0x09},  {51, 0x08},  {53, 0x1B},  {117, 0x7F},                // Return Tab Delete Esc FwdDel
    {123, 0x1C}, {124, 0x1D}, {126, 0x1E}, {125, 0x1F},                            // arrows
    {115, 0x01}, {119, 0x04}, {116, 0x0B}, {121, 0x0C}, {114, 0x05},                // Home End PgUp PgDn Help
    {71, 0x1B},  {76, 0x03},                                                       // keypad Clear, Enter
    {122, 0x10}, {120, 0x10}, {99, 0x10},  {118, 0x10}, {96, 0x10},  {97, 0x10},  // F1..F6
    {98, 0x10},  {100, 0x10}, {101, 0x10}, {109, 0x10}, {103, 0x10}, {111, 0x10},  // F7..F12
    {105, 0x10}, {107, 0x10}, {113, 0x10}, {106, 0x10}, {64, 0x10},  {79, 0x10},  // F13..F18
    {80, 0x10},  {90, 0x10},                                                       // F19, F20
};

// Compiled key-to-text tables of one xkb layout; immutable once built.
class CompiledLayout final : public KeyLayoutData {
 public:
  KeyText keys[kCombos][kTableKeys];
};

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

void appendUtf16(KeyText& out, char32_t cp) {
  if (cp < 0x10000) {
    if (out.length < 4) out.units[out.length++] = static_cast<char16_t>(cp);
  } else if (cp <= 0x10FFFF && out.length < 3) {
    cp -= 0x10000;
    out.units[out.length++] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out.units[out.length++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

uint8_t deadKeyIndex(xkb_keysym_t sym) {
  char name[64];
  if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return 0;
  if (std::strncmp(name, "dead_", 5) != 0) return 0;
  for (uint8_t i = 1; i < kUnknownDeadKey; ++i)
    if (std::strcmp(name + 5, kDeadKeys[i].name) == 0) return i;
  return kUnknownDeadKey;
}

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

std::shared_ptr<CompiledLayout> buildTables(xkb_keymap* keymap, xkb_layout_index_t group = 0) {
  auto layout = std::make_shared<CompiledLayout>();
  auto maskOf = [&](const char* name) -> xkb_mod_mask_t {
    xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << index;
  };
  const xkb_mod_mask_t shift = maskOf(XKB_MOD_NAME_SHIFT);
  const xkb_mod_mask_t caps = maskOf(XKB_MOD_NAME_CAPS);
  const xkb_mod_mask_t numLock = maskOf(XKB_MOD_NAME_NUM);
  const xkb_mod_mask_t levelThree = maskOf("Mod5");  // ISO_Level3_Shift (AltGr) in the evdev rules

  for (int combo = 0; combo < kCombos; ++combo) {
    xkb_state* state = xkb_state_new(keymap);
    if (!state) continue;
    const xkb_mod_mask_t depressed = ((combo & kComboShift) ? shift : 0) | ((combo & kComboOption) ? levelThree : 0);
    // A Mac keypad always types digits: NumLock stays locked.
    const xkb_mod_mask_t locked = numLock | ((combo & kComboCaps) ? caps : 0);
    xkb_state_update_mask(state, depressed, 0, locked, 0, 0, group);
    for (const auto& key : detail::kMacKeyToEvdev) {
      if (key.macCode >= kTableKeys) continue;
      const xkb_keycode_t code = key.evdevCode + 8;
      KeyText& out = layout->keys[combo][key.macCode];
      const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, code);
      if (sym == XKB_KEY_NoSymbol) continue;
      if (uint8_t dead = deadKeyIndex(sym)) {
        out.dead = dead;
        continue;
      }
      if (char32_t cp = xkb_state_key_get_utf32(state, code)) appendUtf16(out, cp);
    }
    xkb_state_unref(state);
    for (const auto& fixed : kFixedKeyTexts) {
      KeyText& out = layout->keys[combo][fixed.macCode];
      out = KeyText{};
      out.units[0] = fixed.text;
      out.length = 1;
    }
  }
  return layout;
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

const CompiledLayout* asCompiled(const KeyLayoutData& data) {
  // Every CompiledLayout is ours; the type check guards against other subclasses.
  if (typeid(data) != typeid(CompiledLayout)) return nullptr;
  return static_cast<const CompiledLayout*>(&data);
}

int comboFor(uint32_t modifierKeyState) {
  int combo = 0;
  if (modifierKeyState & (kModShift | kModRightShift)) combo |= kComboShift;
  if (modifierKeyState & kModAlphaLock) combo |= kComboCaps;
  if (modifierKeyState & (kModOption | kModRightOption)) combo |= kComboOption;
  return combo;
}

// Combines a pending dead key with the text of the next key, as typing the accent and
// then the letter does ("´" then "e" gives "é").
KeyText combineDeadKey(const DeadKey& dead, const KeyText& next) {
  KeyText out;
  if (next.length == 1 && dead.combining != 0) {
    static const icu::Normalizer2* nfc = [] {
      UErrorCode status = U_ZERO_ERROR;
      const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
      return U_SUCCESS(status) ? n : nullptr;
    }();
    if (next.units[0] == u' ') {
      if (dead.spacing) appendUtf16(out, dead.spacing);
      return out;
    }
    if (nfc) {
      const UChar32 composed = nfc->composePair(next.units[0], static_cast<UChar32>(dead.combining));
      if (composed >= 0) {
        appendUtf16(out, static_cast<char32_t>(composed));
        return out;
      }
    }
  }
  if (dead.spacing) appendUtf16(out, dead.spacing);
  for (int i = 0; i < next.length && out.length < 4; ++i) out.units[out.length++] = next.units[i];
  return out;
}

}  // namespace

std::shared_ptr<const KeyLayoutData> keyLayoutDataFor(xkb_keymap* keymap, xkb_layout_index_t group) {
  if (!keymap) return nullptr;
  return buildTables(keymap, group);
}

std::shared_ptr<const InputSource> copyCurrentKeyboardInputSource() {
  sim::ensureScenarioFromEnvironment();
  const auto* current = LayoutRegistry::shared().current();
  return current ? *current : nullptr;
}

std::shared_ptr<const KeyLayoutData> unicodeKeyLayoutData(const InputSource& source) {
  if (typeid(source) != typeid(XkbInputSource)) return nullptr;
  return static_cast<const XkbInputSource&>(source).data();
}

uint32_t keyboardType() { return 40; }

int32_t keyTranslate(const KeyLayoutData& layout, uint16_t keyCode, uint16_t keyAction, uint32_t modifierKeyState,
                     uint32_t /*keyboardType*/, uint32_t options, uint32_t* deadKeyState, size_t maxLength,
                     size_t* actualLength, char16_t* unicodeString) {
  if (actualLength) *actualLength = 0;
  const CompiledLayout* compiled = asCompiled(layout);
  if (!compiled || !deadKeyState || !actualLength || (maxLength > 0 && !unicodeString) ||
      keyAction > kKeyActionDisplay)
    return kParamErr;
  if (keyAction == kKeyActionUp) return kNoErr;  // releasing a key types nothing

  static const KeyText kNothing{};
  const KeyText& key = keyCode < kTableKeys ? compiled->keys[comboFor(modifierKeyState)][keyCode] : kNothing;
  const bool processDeadKeys = !(options & kTranslateNoDeadKeys) && keyAction != kKeyActionDisplay;

  const KeyText* out = &key;
  KeyText combined;
  if (key.dead) {
    if (!processDeadKeys) {
      appendUtf16(combined, kDeadKeys[key.dead].spacing);
      out = &combined;
    } else if (*deadKeyState == 0) {
      *deadKeyState = key.dead;  // types nothing now; the next key completes it
      return kNoErr;
    } else {
      const uint32_t pending = *deadKeyState;
      *deadKeyState = 0;
      if (pending <= kUnknownDeadKey) appendUtf16(combined, kDeadKeys[pending].spacing);
      out = &combined;
    }
  } else if (processDeadKeys && *deadKeyState != 0) {
    const uint32_t pending = *deadKeyState;
    *deadKeyState = 0;
    if (pending <= kUnknownDeadKey) {
      combined = combineDeadKey(kDeadKeys[pending], key);
      out = &combined;
    }
  }
  const size_t n = out->length < maxLength ? out->length : maxLength;
  for (size_t i = 0; i < n; ++i) unicodeString[i] = out->units[i];
  *actualLength = n;
  return kNoErr;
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
          if (keyCode < 0 || keyCode >= layout::kTableKeys) throw std::invalid_argument(at + ": key codes are 0 to 127");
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
  if (flags & events::kFlagMaskShift) modifiers |= layout::kModShift;
  if (flags & events::kFlagMaskAlphaShift) modifiers |= layout::kModAlphaLock;
  if (flags & events::kFlagMaskAlternate) modifiers |= layout::kModOption;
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
