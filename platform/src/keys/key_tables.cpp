// The key tables both desktops translate with (see key_tables.h).
#include "key_tables.h"

#include <unicode/normalizer2.h>

#include <cstring>
#include <typeinfo>

namespace platform::keys {

using namespace platform::layout;

namespace {

// Modifier combinations (kCombos in key_tables.h).
constexpr int kComboShift = 1;
constexpr int kComboCaps = 2;
constexpr int kComboOption = 4;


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

std::shared_ptr<CompiledLayout> buildTables(xkb_keymap* keymap, xkb_layout_index_t group) {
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
    for (const auto& key : platform::layout::detail::kMacKeyToEvdev) {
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

std::shared_ptr<const KeyLayoutData> keyLayoutDataFor(xkb_keymap* keymap, xkb_layout_index_t group) {
  if (!keymap) return nullptr;
  return buildTables(keymap, group);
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

}  // namespace platform::keys
