// Key codes to names and back, on real layouts.
#include "test_support.h"

#include <common/text.h>
#include <platform/keyboard_layout.h>

#include <climits>
#include <optional>

namespace tamsel::testing {
namespace {

using KU = KeyboardUtils;

// A key's name comes from the fixed table or, for layout-dependent keys, from the upper-cased
// character the current layout types, with the US-QWERTY table as fallback; what is left becomes
// "unknown-" and the code. The second, US-QWERTY name is optional and follows rules of its own, so
// the cases below check both names side by side.
class KeyTables : public TamselTest {};

TEST_F(KeyTables, TablesHoldTheirEntries) {
  EXPECT_EQ(KU::keyCodeToKeyNameMap().size(), 76u);
  EXPECT_EQ(KU::qwertyFallbackMap().size(), 47u);
  // The fallback table and the fixed table must not share a code, or a key would have two
  // competing names. Each fallback name is one character, as a name typed by a layout would
  // normally be.
  for (const auto& [code, name] : KU::qwertyFallbackMap()) {
    EXPECT_TRUE(KU::isLayoutDependent(code)) << code;
    EXPECT_EQ(common::text::characterCount(name), 1u) << code;
    EXPECT_EQ(KU::keyCodeToKeyNameMap().count(code), 0u) << code;
  }
  EXPECT_FALSE(KU::isLayoutDependent(10));  // Section has a fixed name
  EXPECT_EQ(KU::qwertyFallbackMap().at(42), "\\");
  EXPECT_EQ(KU::qwertyFallbackMap().at(50), "`");
}

struct FixedNameCase {
  const char* label;
  int32_t code;
  const char* name;
  // No value means that the key has no US-QWERTY name at all, which differs from the "unknown-"
  // text that the ordinary name falls back to.
  std::optional<std::string> enName;
};

TEST_F(KeyTables, KeysOutsideTheLayoutHaveFixedOrUnknownNames) {
  const FixedNameCase cases[] = {
      {"space", 49, "Space", "Space"},
      {"left command", 55, "LeftCmd", "LeftCmd"},
      {"fn", 63, "Fn", "Fn"},
      {"second fn", 179, "Fn", "Fn"},
      {"second f3", 160, "F3", "F3"},
      {"section", 10, "Section", "Section"},
      {"caps lock", 57, "CapsLock", "CapsLock"},
      {"keypad enter", 76, "NumpadEnter", "NumpadEnter"},
      {"no such key", 66, "unknown-66", std::nullopt},
      {"beyond the table", 255, "unknown-255", std::nullopt},
      {"beyond one byte", 256, "unknown-256", std::nullopt},
      {"largest key code", 65535, "unknown-65535", std::nullopt},
      {"beyond 16 bits", 65536, "unknown-65536", std::nullopt},
      {"minus one", -1, "unknown--1", std::nullopt},
      {"most negative", INT32_MIN, "unknown--2147483648", std::nullopt},
      {"largest", INT32_MAX, "unknown-2147483647", std::nullopt},
  };
  // Running the same cases on two layouts shows that these names do not depend on the layout.
  for (const auto& layout : {"us", "de"}) {
    setLayout(layout);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(layout) + ": " + c.label);
      EXPECT_EQ(KU::transformKeyCodeToKeyName(c.code), c.name);
      EXPECT_EQ(KU::transformKeyCodeToEnKeyName(c.code), c.enName);
    }
  }
  // Narrowed to 16 bits, 65536 would become 0, a letter key on this layout, and -1 would become
  // 65535. No value for either shows that the range is checked on the full 32-bit code.
  EXPECT_EQ(KU::getCharacterForKeyCode(-1), std::nullopt);
  EXPECT_EQ(KU::getCharacterForKeyCode(65536), std::nullopt);
}

struct LayoutNameCase {
  const char* label;
  std::optional<std::string> layout;  // none: no input source
  const char* variant;
  int32_t code;
  std::string name;
  std::optional<std::string> enName;
};

// A key loses its US-QWERTY name when another key of the current layout types that character. On
// de, key 27 would be "-", but key 44 types "-", so key 27 has none. Key 41 keeps ";" because no
// key types that unshifted on de. Without this rule one US name could stand for two different
// keys.
TEST_F(KeyTables, LayoutDependentKeysAreNamedByTheirCharacter) {
  const LayoutNameCase cases[] = {
      {"us letter", "us", "", 0, "A", "A"},
      {"us slash", "us", "", 44, "/", "/"},
      {"us grave", "us", "", 50, "`", "`"},
      {"us backslash", "us", "", 42, "\\", "\\"},
      {"us digit", "us", "", 18, "1", "1"},
      {"de minus on the slash key", "de", "", 44, "-", "/"},
      {"de sharp s upper-cased to two letters", "de", "", 27, "SS", std::nullopt},
      {"de y on the z key", "de", "", 6, "Y", std::nullopt},
      {"de z on the y key", "de", "", 16, "Z", std::nullopt},
      {"de umlaut keeps its US name", "de", "", 41, "Ö", ";"},
      {"de letter in place", "de", "", 0, "A", "A"},
      {"de dead key falls back", "de", "", 24, "=", "="},
      {"de dead grave falls back", "de", "", 50, "`", "`"},
      {"fr a on the q key", "fr", "", 12, "A", std::nullopt},
      {"fr q on the a key", "fr", "", 0, "Q", std::nullopt},
      {"fr exclamation on the slash key", "fr", "", 44, "!", "/"},
      {"fr dead circumflex falls back", "fr", "", 33, "[", "["},
      {"ru cyrillic upper-cased", "ru", "", 9, "М", "V"},
      {"dvorak: another key types q", "us", "dvorak", 12, "'", std::nullopt},
      {"no input source: letter", std::nullopt, "", 0, "A", "A"},
      {"no input source: slash", std::nullopt, "", 44, "/", "/"},
      {"no input source: minus", std::nullopt, "", 27, "-", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Called directly because these cases also need a layout variant or no input source at all.
    ASSERT_TRUE(platform::sim::setKeyboardLayout(c.layout, c.variant));
    EXPECT_EQ(KU::transformKeyCodeToKeyName(c.code), c.name);
    EXPECT_EQ(KU::transformKeyCodeToEnKeyName(c.code), c.enName);
  }
}

TEST_F(KeyTables, ASourceWithoutLayoutDataGivesTheFallbackNames) {
  ASSERT_TRUE(platform::sim::setKeyboardLayout("de", "", /*withLayoutData=*/false));
  // With no layout data no key types a character, so no other key can claim a US-QWERTY name and
  // each key keeps its own, even on a German source.
  for (const auto& [code, fallback] : KU::qwertyFallbackMap()) {
    EXPECT_EQ(KU::getCharacterForKeyCode(code), std::nullopt) << code;
    EXPECT_EQ(KU::transformKeyCodeToKeyName(code), fallback) << code;
    EXPECT_EQ(KU::transformKeyCodeToEnKeyName(code), fallback) << code;
  }
}

TEST_F(KeyTables, DeadKeysTypeNothing) {
  setLayout("de");
  EXPECT_EQ(KU::getCharacterForKeyCode(24), std::nullopt);
  // The character comes back as typed, in lower case. Upper-casing belongs to the naming step,
  // which turns this one into "SS".
  EXPECT_EQ(KU::getCharacterForKeyCode(27), "ß");
}

// The names come from a per-layout cache; they must be what a fresh read of the layout
// gives, also right after the user switches layouts.
TEST_F(KeyTables, NamesFollowALayoutSwitchAtOnce) {
  namespace layout = platform::layout;
  // Reads the layout without any cache, as the reference for the comparison below. The dead-key
  // state starts at zero on each call, so an accent from one code cannot combine with the next. A
  // dead key gives length 0 and counts as no character.
  auto freshCharacter = [](int32_t code) -> std::optional<std::string> {
    auto source = layout::copyCurrentKeyboardInputSource();
    if (!source) return std::nullopt;
    auto data = layout::unicodeKeyLayoutData(*source);
    if (!data) return std::nullopt;
    uint32_t dead = 0;
    size_t length = 0;
    char16_t units[4];
    if (layout::keyTranslate(*data, static_cast<uint16_t>(code), 0, 0, layout::keyboardType(), 0, &dead, 4, &length,
                             units) != layout::kNoErr ||
        length == 0)
      return std::nullopt;
    return common::text::fromUtf16(std::u16string_view(units, length));
  };
  // us and de come up twice with other layouts in between, so a cache entry that is reused must
  // still belong to the layout now in force.
  for (const auto& name : {"us", "de", "fr", "us", "ru", "de"}) {
    setLayout(name);
    for (int32_t code = 0; code < 128; ++code) {
      const auto fresh = freshCharacter(code);
      ASSERT_EQ(KU::getCharacterForKeyCode(code), fresh) << name << " " << code;
      if (!KU::isLayoutDependent(code)) continue;
      // On de, key 27 gives "ß" and is named "SS", while the dead key 24 gives nothing and takes
      // "=" from the fallback table.
      ASSERT_EQ(KU::transformKeyCodeToKeyName(code),
                fresh ? common::text::uppercased(*fresh) : KU::qwertyFallbackMap().at(code))
          << name << " " << code;
    }
  }
}

struct NameToCodeCase {
  const char* label;
  const char* layout;
  std::string name;
  int32_t code;
};

// Fixed names are tried with exact case, then the characters of the current layout without regard
// to case, then the fallback table. The order matters: on de, "-" is found on key 44 by the
// layout, while the fallback table alone would give 27. "/" is typed by no key there unshifted, so
// the table supplies 44. A name found nowhere gives -1.
TEST_F(KeyTables, NamesTurnBackIntoKeyCodes) {
  const NameToCodeCase cases[] = {
      {"fixed name", "us", "LeftCmd", 55},
      {"fixed names are case-sensitive", "us", "leftcmd", -1},
      {"shared name keeps the standard key", "us", "Fn", 63},
      {"shared f-key name", "us", "F5", 96},
      {"letter found by the layout scan", "us", "a", 0},
      {"upper-case letter", "us", "A", 0},
      {"punctuation", "us", "/", 44},
      {"de minus is on key 44", "de", "-", 44},
      {"de slash only in the fallback table", "de", "/", 44},
      {"de sharp s", "de", "ß", 27},
      {"fr a", "fr", "A", 12},
      {"nobody's name", "us", "Hyper", -1},
      {"empty", "us", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    setLayout(c.layout);
    EXPECT_EQ(KU::transformKeyNameToKeyCode(c.name), c.code);
  }
}

// An entry that cannot be converted keeps its place as "unknown-66" or -1, so position i of the
// result still belongs to position i of the input.
TEST_F(KeyTables, ListConversionsKeepOrderAndLength) {
  setLayout("us");
  EXPECT_TRUE(KU::transformKeyCodesToKeyNames({}).empty());
  EXPECT_TRUE(KU::transformKeyNamesToKeyCodes({}).empty());
  EXPECT_EQ(KU::transformKeyCodesToKeyNames({55, 49, 0, 66}),
            (std::vector<std::string>{"LeftCmd", "Space", "A", "unknown-66"}));
  EXPECT_EQ(KU::transformKeyNamesToKeyCodes({"Space", "Nope", "LeftCmd"}), (std::vector<int32_t>{49, -1, 55}));
}

}  // namespace
}  // namespace tamsel::testing
