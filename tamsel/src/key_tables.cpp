#include "key_tables.h"

#include <common/text.h>
#include <platform/keyboard_layout.h>

#include <algorithm>
#include <unordered_map>

namespace tamsel {
namespace {

struct KeyEntry {
  int32_t code;
  const char* name;
};

// Fixed names. Five names belong to two codes each; the reverse lookup keeps the lower
// code of such a pair (63, 96, 97, 99, 118: the keys of a standard keyboard).
constexpr KeyEntry kFixedNames[] = {
    {55, "LeftCmd"},      {54, "RightCmd"},      {56, "LeftShift"},      {60, "RightShift"},
    {57, "CapsLock"},     {58, "LeftOption"},    {61, "RightOption"},    {59, "LeftCtrl"},
    {62, "RightCtrl"},    {63, "Fn"},            {179, "Fn"},            {36, "Enter"},
    {48, "Tab"},          {49, "Space"},         {51, "Delete"},         {53, "Escape"},
    {122, "F1"},          {120, "F2"},           {99, "F3"},             {118, "F4"},
    {96, "F5"},           {97, "F6"},            {98, "F7"},             {100, "F8"},
    {101, "F9"},          {109, "F10"},          {103, "F11"},           {111, "F12"},
    {105, "F13"},         {107, "F14"},          {113, "F15"},           {106, "F16"},
    {64, "F17"},          {79, "F18"},           {80, "F19"},            {90, "F20"},
    {160, "F3"},          {177, "F4"},           {176, "F5"},            {178, "F6"},
    {123, "Left"},        {124, "Right"},        {125, "Down"},          {126, "Up"},
    {114, "Help"},        {115, "Home"},         {116, "PageUp"},        {117, "ForwardDelete"},
    {119, "End"},         {121, "PageDown"},     {65, "NumpadDecimal"},  {67, "NumpadMultiply"},
    {69, "NumpadAdd"},    {71, "NumpadClear"},   {75, "NumpadDivide"},   {76, "NumpadEnter"},
    {78, "NumpadSubtract"}, {81, "NumpadEquals"}, {82, "Numpad0"},       {83, "Numpad1"},
    {84, "Numpad2"},      {85, "Numpad3"},       {86, "Numpad4"},        {87, "Numpad5"},
    {88, "Numpad6"},      {89, "Numpad7"},       {91, "Numpad8"},        {92, "Numpad9"},
    {72, "VolumeUp"},     {73, "VolumeDown"},    {74, "Mute"},           {10, "Section"},
    {52, "Backslash2"},   {102, "Eisu"},         {104, "Kana"},          {110, "ContextMenu"},
};
static_assert(std::size(kFixedNames) == 76);

// What each layout-dependent key types on US-QWERTY with no modifier, letters upper-cased.
constexpr KeyEntry kQwertyFallback[] = {
    {0, "A"},  {1, "S"},  {2, "D"},  {3, "F"},  {4, "H"},  {5, "G"},  {6, "Z"},  {7, "X"},
    {8, "C"},  {9, "V"},  {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"},
    {17, "T"}, {31, "O"}, {32, "U"}, {34, "I"}, {35, "P"}, {37, "L"}, {38, "J"}, {40, "K"},
    {45, "N"}, {46, "M"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {22, "6"}, {23, "5"},
    {25, "9"}, {26, "7"}, {28, "8"}, {29, "0"}, {24, "="}, {27, "-"}, {30, "]"}, {33, "["},
    {39, "'"}, {41, ";"}, {42, "\\"}, {43, ","}, {44, "/"}, {47, "."}, {50, "`"},
};
static_assert(std::size(kQwertyFallback) == 47);

constexpr int kCached = LayoutNames::kCachedCodes;

// Code-indexed views of the two tables (every code in them is below 256).
struct CodeTables {
  std::array<const char*, kCached> fixedName{};
  std::array<const char*, kCached> fallbackName{};
  std::array<bool, kCached> takenByFixedName{};  // a value of the reverse fixed-name table
};

constexpr CodeTables makeCodeTables() {
  CodeTables t;
  for (const auto& e : kFixedNames) t.fixedName[e.code] = e.name;
  for (const auto& e : kQwertyFallback) t.fallbackName[e.code] = e.name;
  // The reverse table keeps, for a shared name, the lower of its two codes.
  for (const auto& e : kFixedNames) {
    bool lowest = true;
    for (const auto& other : kFixedNames)
      if (std::string_view(other.name) == std::string_view(e.name) && other.code < e.code) lowest = false;
    if (lowest) t.takenByFixedName[e.code] = true;
  }
  return t;
}
constexpr CodeTables kTables = makeCodeTables();

const char* fixedName(int32_t code) { return LayoutNames::isCached(code) ? kTables.fixedName[code] : nullptr; }
const char* fallbackName(int32_t code) { return LayoutNames::isCached(code) ? kTables.fallbackName[code] : nullptr; }

const std::unordered_map<std::string, int32_t>& keyNameToKeyCodeMap() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string, int32_t>;
    for (const auto& e : kFixedNames)
      if (kTables.takenByFixedName[e.code]) (*m)[e.name] = e.code;
    return m;
  }();
  return *map;
}

const std::unordered_map<std::string, int32_t>& qwertyFallbackReverseMap() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string, int32_t>;
    for (const auto& e : kQwertyFallback) (*m)[common::text::lowercased(e.name)] = e.code;
    return m;
  }();
  return *map;
}

// One translation on a layout: the text the key types alone, or nothing.
std::optional<std::string> translateKey(const platform::layout::KeyLayoutData& data, uint32_t keyboardType,
                                        uint16_t keyCode) {
  uint32_t deadKeyState = 0;
  size_t length = 0;
  char16_t units[4] = {};
  const int32_t status = platform::layout::keyTranslate(data, keyCode, platform::layout::kKeyActionDown, 0,
                                                        keyboardType, 0, &deadKeyState, 4, &length, units);
  if (status != platform::layout::kNoErr || length < 1) return std::nullopt;
  return common::text::fromUtf16(std::u16string_view(units, std::min<size_t>(length, 4)));
}

using Characters = std::array<std::optional<std::string>, kCached>;

const std::shared_ptr<const LayoutNames>& namesWithoutLayout() {
  static const auto* names = new std::shared_ptr<const LayoutNames>(std::make_shared<LayoutNames>(Characters{}));
  return *names;
}

// The names of the layout read last on this thread, and what identified that layout.
struct LayoutCache {
  std::shared_ptr<const platform::layout::InputSource> source;
  std::shared_ptr<const platform::layout::KeyLayoutData> data;
  uint32_t keyboardType = 0;
  std::shared_ptr<const LayoutNames> names;
};

}  // namespace

LayoutNames::LayoutNames(const Characters& characters) : character_(characters) {
  using common::text::canonicalKey;
  using common::text::lowercased;
  using common::text::uppercased;

  std::array<std::optional<std::string>, kCached> lowered;
  for (int code = 0; code < kCached; ++code) {
    const auto& character = character_[code];
    if (character && !character->empty()) {
      lowered[code] = lowercased(*character);
      lowerCharacterKey_[code] = canonicalKey(*lowered[code]);
    }

    if (fallbackName(code)) {
      keyName_[code] = character && !character->empty() ? uppercased(*character) : fallbackName(code);
    } else if (fixedName(code)) {
      keyName_[code] = fixedName(code);
    } else {
      keyName_[code] = KeyboardUtils::unknownKeyName(code);
    }
    keyNameKey_[code] = canonicalKey(keyName_[code]);
  }

  for (int code = 0; code < kCached; ++code) {
    if (fixedName(code)) {
      enKeyName_[code] = fixedName(code);
      continue;
    }
    const char* fallback = fallbackName(code);
    if (!fallback) continue;
    // Letters are compared without regard to case, like digits and punctuation: on a
    // layout where another key types this key's US-QWERTY letter (fr: key 0 types "q",
    // so key 12 is not "Q"; de: key 6 types "y", so key 16 is not "Y"), the key has no
    // US-QWERTY name. Otherwise a shortcut written as "Q" would match two different keys
    // there, the one that types "q" by its layout name and this one by its US name.
    const std::string target = lowercased(fallback);
    bool typedElsewhere = false;
    for (const auto& e : kQwertyFallback) {
      if (e.code == code || !lowered[e.code]) continue;
      if (*lowered[e.code] == target) {
        typedElsewhere = true;
        break;
      }
    }
    if (!typedElsewhere) enKeyName_[code] = fallback;
  }
}

const std::map<int32_t, std::string>& KeyboardUtils::keyCodeToKeyNameMap() {
  static const auto* map = [] {
    auto* m = new std::map<int32_t, std::string>;
    for (const auto& e : kFixedNames) m->emplace(e.code, e.name);
    return m;
  }();
  return *map;
}

const std::map<int32_t, std::string>& KeyboardUtils::qwertyFallbackMap() {
  static const auto* map = [] {
    auto* m = new std::map<int32_t, std::string>;
    for (const auto& e : kQwertyFallback) m->emplace(e.code, e.name);
    return m;
  }();
  return *map;
}

bool KeyboardUtils::isLayoutDependent(int32_t keyCode) { return fallbackName(keyCode) != nullptr; }

std::string KeyboardUtils::unknownKeyName(int32_t keyCode) { return "unknown-" + std::to_string(keyCode); }

std::shared_ptr<const LayoutNames> KeyboardUtils::currentLayoutNames() {
  namespace layout = platform::layout;
  auto source = layout::copyCurrentKeyboardInputSource();
  if (!source) return namesWithoutLayout();
  auto data = layout::unicodeKeyLayoutData(*source);
  if (!data) return namesWithoutLayout();
  const uint32_t keyboardType = layout::keyboardType();

  // The cache holds the layout data it was built from, so that object cannot be freed
  // and its address reused by another layout while the cache compares against it.
  thread_local LayoutCache cache;
  if (cache.names && cache.data == data && cache.keyboardType == keyboardType) return cache.names;

  Characters characters;
  for (int code = 0; code < kCached; ++code)
    characters[code] = translateKey(*data, keyboardType, static_cast<uint16_t>(code));
  cache.source = std::move(source);
  cache.data = std::move(data);
  cache.keyboardType = keyboardType;
  cache.names = std::make_shared<const LayoutNames>(characters);
  return cache.names;
}

std::optional<std::string> KeyboardUtils::getCharacterForKeyCode(int32_t keyCode) {
  if (LayoutNames::isCached(keyCode)) return currentLayoutNames()->character(keyCode);
  if (keyCode < 0 || keyCode > 0xFFFF) return std::nullopt;
  auto source = platform::layout::copyCurrentKeyboardInputSource();
  if (!source) return std::nullopt;
  auto data = platform::layout::unicodeKeyLayoutData(*source);
  if (!data) return std::nullopt;
  return translateKey(*data, platform::layout::keyboardType(), static_cast<uint16_t>(keyCode));
}

std::string KeyboardUtils::transformKeyCodeToKeyName(int32_t keyCode) {
  if (LayoutNames::isCached(keyCode)) return currentLayoutNames()->keyName(keyCode);
  return unknownKeyName(keyCode);
}

std::optional<std::string> KeyboardUtils::transformKeyCodeToEnKeyName(int32_t keyCode) {
  if (LayoutNames::isCached(keyCode)) return currentLayoutNames()->enKeyName(keyCode);
  return std::nullopt;
}

int32_t KeyboardUtils::transformKeyNameToKeyCode(std::string_view keyName) {
  const std::string name(keyName);
  const auto& fixed = keyNameToKeyCodeMap();
  if (auto it = fixed.find(name); it != fixed.end()) return it->second;

  const std::string lowered = common::text::lowercased(keyName);
  const std::string key = common::text::canonicalKey(lowered);
  const auto names = currentLayoutNames();
  for (int code = 0; code < kCached; ++code) {
    if (kTables.takenByFixedName[code]) continue;
    const auto& character = names->lowerCharacterKey(code);
    if (character && *character == key) return code;
  }

  const auto& fallback = qwertyFallbackReverseMap();
  if (auto it = fallback.find(lowered); it != fallback.end()) return it->second;
  return -1;
}

std::vector<std::string> KeyboardUtils::transformKeyCodesToKeyNames(const std::vector<int32_t>& keyCodes) {
  std::vector<std::string> names;
  names.reserve(keyCodes.size());
  for (int32_t code : keyCodes) names.push_back(transformKeyCodeToKeyName(code));
  return names;
}

std::vector<int32_t> KeyboardUtils::transformKeyNamesToKeyCodes(const std::vector<std::string>& keyNames) {
  std::vector<int32_t> codes;
  codes.reserve(keyNames.size());
  for (const auto& name : keyNames) codes.push_back(transformKeyNameToKeyCode(name));
  return codes;
}

}  // namespace tamsel
