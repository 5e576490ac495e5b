// Keyboard layouts: input sources, key translation on real xkb layouts, switching, and the
// "keyboard" scenario section.
#include <platform/events.h>
#include <platform/keyboard_layout.h>
#include <platform/sim/desktop.h>

#include "../../platform/src/keys/mac_keycodes.h"

#include <gtest/gtest.h>
#include <tree_paths.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace layout = platform::layout;
namespace sim = platform::sim;

constexpr uint32_t kShift = 0x02;
constexpr uint32_t kAlphaLock = 0x04;
constexpr uint32_t kOption = 0x08;

struct Translation {
  // Starts as an error so that an early return from translate, with no input source or no layout
  // data, cannot pass for a key that successfully types nothing.
  int32_t status = layout::kParamErr;
  std::u16string text;
  uint32_t deadKeyState = 0;
};

// Translates one key press with whatever input source is current at the call. Source and data are
// fetched anew each time, so a preceding use() applies at once. The dead-key state goes in as an
// argument and comes back in the result; a caller types a sequence by handing one result's state
// to the next call. Action 0 is a press.
Translation translate(uint16_t keyCode, uint32_t modifiers = 0, uint32_t deadKeyState = 0, uint16_t action = 0) {
  Translation out;
  auto source = layout::copyCurrentKeyboardInputSource();
  if (!source) return out;
  auto data = layout::unicodeKeyLayoutData(*source);
  if (!data) return out;
  // Four UTF-16 units, the same capacity that is passed to keyTranslate. The text is later built
  // from the returned length, because the buffer is neither cleared nor terminated.
  char16_t buffer[4];
  size_t length = 0;
  out.deadKeyState = deadKeyState;
  out.status = layout::keyTranslate(*data, keyCode, action, modifiers, layout::keyboardType(), 0, &out.deadKeyState,
                                    4, &length, buffer);
  out.text.assign(buffer, length);
  return out;
}

class KeyboardLayouts : public ::testing::Test {
 protected:
  // The current layout is state of the simulated desktop, not of the fixture object, so it is put
  // back to "us" after each test, including one that failed midway. The parameterized suites below
  // inherit this.
  void TearDown() override { sim::setKeyboardLayout(std::string("us")); }
  // A fatal failure in here returns from use() alone; the calling test carries on with the layout
  // it had before.
  static void use(const std::string& name, const std::string& variant = "") {
    ASSERT_TRUE(sim::setKeyboardLayout(name, variant)) << name << "(" << variant << ")";
  }
};

struct KeyCase {
  const char* name;
  const char* layout;
  const char* variant;
  uint16_t keyCode;
  uint32_t modifiers;
  std::u16string text;
};

class KeyTexts : public KeyboardLayouts, public ::testing::WithParamInterface<KeyCase> {};

// Each case selects a layout, presses one key with no dead key pending, and expects the exact
// text. The state must still be 0 afterwards, so a dead key cannot be listed here; those belong to
// DeadKeys.
TEST_P(KeyTexts, KeyTypesTheLayoutsText) {
  const KeyCase& c = GetParam();
  use(c.layout, c.variant);
  Translation t = translate(c.keyCode, c.modifiers);
  EXPECT_EQ(t.status, layout::kNoErr);
  EXPECT_EQ(t.text, c.text);
  EXPECT_EQ(t.deadKeyState, 0u);
}

// Key codes name positions, not letters: code 12 types "a" on fr, "'" on dvorak and, with kOption,
// "@" on de. Keys without text, such as 55 and 63, and a code past the table, such as 200, still
// return kNoErr with an empty string. The first member becomes the test's name, so it must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, KeyTexts,
    ::testing::Values(KeyCase{"us_a", "us", "", 0, 0, u"a"}, KeyCase{"us_slash", "us", "", 44, 0, u"/"},
                      KeyCase{"us_grave", "us", "", 50, 0, u"`"}, KeyCase{"us_shift_a", "us", "", 0, kShift, u"A"},
                      KeyCase{"us_caps_a", "us", "", 0, kAlphaLock, u"A"},
                      KeyCase{"us_shift_1", "us", "", 18, kShift, u"!"},
                      KeyCase{"de_minus_key", "de", "", 44, 0, u"-"}, KeyCase{"de_sharp_s", "de", "", 27, 0, u"ß"},
                      KeyCase{"de_y_on_z", "de", "", 6, 0, u"y"}, KeyCase{"de_z_on_y", "de", "", 16, 0, u"z"},
                      KeyCase{"de_umlaut", "de", "", 41, 0, u"ö"}, KeyCase{"de_caps_umlaut", "de", "", 41, kAlphaLock, u"Ö"},
                      KeyCase{"de_altgr_q", "de", "", 12, kOption, u"@"},
                      KeyCase{"fr_a_on_q", "fr", "", 12, 0, u"a"}, KeyCase{"fr_q_on_a", "fr", "", 0, 0, u"q"},
                      KeyCase{"fr_bang", "fr", "", 44, 0, u"!"}, KeyCase{"ru_em", "ru", "", 9, 0, u"м"},
                      KeyCase{"ru_yo", "ru", "", 50, 0, u"ё"}, KeyCase{"dvorak_quote", "us", "dvorak", 12, 0, u"'"},
                      KeyCase{"dvorak_k", "us", "dvorak", 9, 0, u"k"}, KeyCase{"ch_section", "ch", "", 50, 0, u"§"},
                      KeyCase{"gb_backslash", "gb", "", 10, 0, u"\\"}, KeyCase{"keypad_digit", "us", "", 83, 0, u"1"},
                      KeyCase{"return", "us", "", 36, 0, u"\r"}, KeyCase{"delete", "de", "", 51, 0, u"\b"},
                      KeyCase{"left_arrow", "us", "", 123, 0, u"\x1C"}, KeyCase{"f1", "fr", "", 122, 0, u"\x10"},
                      KeyCase{"home", "us", "", 115, 0, u"\x01"}, KeyCase{"keypad_enter", "us", "", 76, 0, u"\x03"},
                      KeyCase{"space", "ru", "", 49, 0, u" "}, KeyCase{"command_key", "us", "", 55, 0, u""},
                      KeyCase{"fn_key", "us", "", 63, 0, u""}, KeyCase{"code_beyond_table", "us", "", 200, 0, u""}),
    [](const auto& info) { return std::string(info.param.name); });

struct DeadKeyCase {
  const char* name;
  const char* layout;
  uint16_t deadKey;
  uint16_t nextKey;
  std::u16string combined;
};

class DeadKeys : public KeyboardLayouts, public ::testing::WithParamInterface<DeadKeyCase> {};

// Two presses make one case. The first must type nothing and return a nonzero state; the second
// receives that state, must type the combined text and must leave the state at 0, so that the
// accent is used up once.
TEST_P(DeadKeys, DeadKeyTypesNothingAndCombinesWithTheNextKey) {
  const DeadKeyCase& c = GetParam();
  use(c.layout);
  Translation dead = translate(c.deadKey);
  EXPECT_EQ(dead.status, layout::kNoErr);
  EXPECT_EQ(dead.text, u"");
  // Fatal because a state of 0 would turn the second press into an ordinary key press, and its
  // failure would tell nothing about combining.
  ASSERT_NE(dead.deadKeyState, 0u);
  Translation next = translate(c.nextKey, 0, dead.deadKeyState);
  EXPECT_EQ(next.text, c.combined);
  EXPECT_EQ(next.deadKeyState, 0u);
}

// Besides the usual accented letters there are two special endings. Space after the circumflex
// (de, 50 then 49) gives the bare "^". A key that has no accented form (fr, 33 then 7) gives both
// characters, "^x", so neither press is lost.
INSTANTIATE_TEST_SUITE_P(Layouts, DeadKeys,
                         ::testing::Values(DeadKeyCase{"de_acute_e", "de", 24, 14, u"é"},
                                           DeadKeyCase{"de_circumflex_space", "de", 50, 49, u"^"},
                                           DeadKeyCase{"fr_circumflex_o", "fr", 33, 31, u"ô"},
                                           DeadKeyCase{"fr_circumflex_then_uncombinable", "fr", 33, 7, u"^x"},
                                           DeadKeyCase{"ch_circumflex_a", "ch", 24, 0, u"â"},
                                           DeadKeyCase{"ch_diaeresis_u", "ch", 30, 32, u"ü"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyboardLayouts, NoKeyOfTheRussianLayoutTypesV) {
  use("ru");
  // Tries the codes 0 to 127 without modifiers. Both cases of the letter are checked, though no
  // shift is applied.
  for (uint16_t code = 0; code < 128; ++code) {
    Translation t = translate(code);
    EXPECT_NE(t.text, u"v") << code;
    EXPECT_NE(t.text, u"V") << code;
  }
}

TEST_F(KeyboardLayouts, SwitchingTakesEffectAtTheNextTranslation) {
  use("us");
  EXPECT_EQ(translate(16).text, u"y");
  // Kept to compare identities later: the id must differ for de and for the dvorak variant, and
  // must be the same again once plain us returns. A caller that caches keys by id can therefore
  // reuse them after switching back.
  const std::string usId = layout::copyCurrentKeyboardInputSource()->id();
  use("de");
  EXPECT_EQ(translate(16).text, u"z");
  EXPECT_EQ(sim::currentLayoutName(), "de");
  EXPECT_NE(layout::copyCurrentKeyboardInputSource()->id(), usId);
  use("us", "dvorak");
  EXPECT_EQ(sim::currentLayoutName(), "us(dvorak)");
  EXPECT_NE(layout::copyCurrentKeyboardInputSource()->id(), usId);
  use("us");
  EXPECT_EQ(layout::copyCurrentKeyboardInputSource()->id(), usId);
}

TEST_F(KeyboardLayouts, NoCurrentInputSource) {
  // nullopt means having no input source at all and is accepted, unlike an empty name, which is
  // refused. translate would return its initial kParamErr in this state.
  ASSERT_TRUE(sim::setKeyboardLayout(std::nullopt));
  EXPECT_EQ(layout::copyCurrentKeyboardInputSource(), nullptr);
  EXPECT_EQ(sim::currentLayoutName(), std::nullopt);
}

TEST_F(KeyboardLayouts, SourceWithoutLayoutData) {
  use("de");
  const std::string withData = layout::copyCurrentKeyboardInputSource()->id();
  // The false withholds the layout data while keeping the source and its name. Callers thus meet
  // two separate failures: a null source, as in the test above, and a source whose data is null.
  ASSERT_TRUE(sim::setKeyboardLayout(std::string("de"), "", false));
  auto source = layout::copyCurrentKeyboardInputSource();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(layout::unicodeKeyLayoutData(*source), nullptr);
  EXPECT_NE(source->id(), withData);  // callers caching per source must not reuse the other's keys
  EXPECT_EQ(sim::currentLayoutName(), "de");
}

TEST_F(KeyboardLayouts, UnknownOrMalformedLayoutsAreRefusedAndTheCurrentOneStays) {
  use("fr");
  // The name and the variant are separate arguments. "us(dvorak)" is how currentLayoutName reports
  // the pair, but it is not accepted as a name. A path and a comma-separated list are refused too.
  for (const char* bad : {"xx", "", "../us", "us,de", "us(dvorak)"})
    EXPECT_FALSE(sim::setKeyboardLayout(std::string(bad))) << bad;
  EXPECT_FALSE(sim::setKeyboardLayout(std::string("us"), "no_such_variant"));
  // Starting from fr rather than the default us shows that a refusal keeps the current layout
  // instead of falling back.
  EXPECT_EQ(sim::currentLayoutName(), "fr");
}

TEST_F(KeyboardLayouts, TranslationArguments) {
  use("us");
  auto data = layout::unicodeKeyLayoutData(*layout::copyCurrentKeyboardInputSource());
  ASSERT_NE(data, nullptr);
  char16_t buffer[4] = {};
  // A value that no call here should produce, so the 0 expected after the key release shows that
  // keyTranslate wrote the length itself.
  size_t length = 99;
  uint32_t dead = 0;
  // Releasing a key types nothing.
  EXPECT_EQ(layout::keyTranslate(*data, 0, 1, 0, 40, 0, &dead, 4, &length, buffer), layout::kNoErr);
  EXPECT_EQ(length, 0u);
  // A dead-key state and a length are required.
  EXPECT_EQ(layout::keyTranslate(*data, 0, 0, 0, 40, 0, nullptr, 4, &length, buffer), layout::kParamErr);
  EXPECT_EQ(layout::keyTranslate(*data, 0, 0, 0, 40, 0, &dead, 4, nullptr, buffer), layout::kParamErr);
  // No room: nothing written.
  EXPECT_EQ(layout::keyTranslate(*data, 0, 0, 0, 40, 0, &dead, 0, &length, nullptr), layout::kNoErr);
  EXPECT_EQ(length, 0u);
  // Layout data that is not a compiled layout.
  struct Foreign : layout::KeyLayoutData {};
  // The parameter is the base type, so any derived object compiles. keyTranslate has to recognise
  // at run time that this one holds no compiled layout, and answer with an error instead of using
  // it.
  EXPECT_EQ(layout::keyTranslate(Foreign{}, 0, 0, 0, 40, 0, &dead, 4, &length, buffer), layout::kParamErr);
}

TEST_F(KeyboardLayouts, DeadKeysCanBeTypedAsTheirAccentWhenDeadKeyProcessingIsOff) {
  use("de");
  auto data = layout::unicodeKeyLayoutData(*layout::copyCurrentKeyboardInputSource());
  char16_t buffer[4];
  size_t length = 0;
  uint32_t dead = 0;
  // Key 24 is the dead acute of the de layout, the one that gives "é" with key 14 in DeadKeys.
  // With the option set to 1 it types its accent at once and leaves no state behind for the next
  // key.
  ASSERT_EQ(layout::keyTranslate(*data, 24, 0, 0, 40, /*no dead keys*/ 1, &dead, 4, &length, buffer), layout::kNoErr);
  EXPECT_EQ(std::u16string(buffer, length), u"´");
  EXPECT_EQ(dead, 0u);
}

TEST_F(KeyboardLayouts, ScenarioKeyTextRetypesSomeKeysOfALayout) {
  use("ru");
  const std::string plainId = layout::copyCurrentKeyboardInputSource()->id();
  // keyText maps a decimal key code to the text of its unmodified press. Here key 9 changes from
  // "м" to "V", and key 1 is made to type nothing, so an empty string is a valid override and
  // differs from leaving the key out.
  ASSERT_TRUE(sim::loadScenario(R"({"keyboard": {"layout": "ru", "keyText": {"9": "V", "1": ""}}})"));
  EXPECT_EQ(translate(9).text, u"V");
  EXPECT_EQ(translate(1).text, u"");
  EXPECT_EQ(translate(0).text, u"ф");          // other keys keep the layout's text
  EXPECT_EQ(translate(9, kShift).text, u"М");  // and so do modified keys
  // The name stays "ru" but the id must change with the texts; a caller caching by id would
  // otherwise go on using the plain layout's keys.
  EXPECT_NE(layout::copyCurrentKeyboardInputSource()->id(), plainId);
  EXPECT_EQ(sim::currentLayoutName(), "ru");
  // In order: a code just past the last valid one (127), a key that is no number, a text that is
  // not a string, a text of five characters, and a list in place of an object.
  for (const char* bad : {R"({"keyboard": {"keyText": {"128": "x"}}})", R"({"keyboard": {"keyText": {"x": "x"}}})",
                          R"({"keyboard": {"keyText": {"9": 1}}})", R"({"keyboard": {"keyText": {"9": "abcde"}}})",
                          R"({"keyboard": {"keyText": []}})"})
    EXPECT_FALSE(sim::loadScenario(bad)) << bad;
  EXPECT_EQ(translate(9).text, u"V");  // refused scenarios leave the layout as it was
  // An empty scenario gives the default us layout, which drops the retyped keys before the next
  // test.
  ASSERT_TRUE(sim::loadScenario("{}"));
}

TEST(KeyCodeTable, EmbeddedTableMatchesTheDataFile) {
  const auto csv = std::filesystem::path(dn_test::sourcePath("platform/src/keys/data/mac_keycode_to_evdev.csv"));
  std::ifstream in(csv);
  ASSERT_TRUE(in) << csv;
  std::string line;
  std::getline(in, line);  // header
  size_t row = 0;
  const size_t rows = sizeof(platform::layout::detail::kMacKeyToEvdev) / sizeof(platform::layout::detail::kMacKeyToEvdev[0]);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::stringstream fields(line);
    std::string mac, evdev;
    std::getline(fields, mac, ',');
    std::getline(fields, evdev, ',');
    ASSERT_LT(row, rows);
    EXPECT_EQ(platform::layout::detail::kMacKeyToEvdev[row].macCode, std::stoi(mac)) << line;
    EXPECT_EQ(platform::layout::detail::kMacKeyToEvdev[row].evdevCode, std::stoi(evdev)) << line;
    ++row;
  }
  EXPECT_EQ(row, rows);
}

struct KeyboardSectionCase {
  const char* name;
  const char* scenario;
  bool loads;
  // nullopt stands for having no input source; a variant is written in parentheses, as in
  // "us(dvorak)".
  std::optional<std::string> layoutAfter;  // the current layout after loading over "fr"
  bool hasData;
};

class KeyboardSection : public KeyboardLayouts, public ::testing::WithParamInterface<KeyboardSectionCase> {};

// Loads each scenario over fr, a layout that no scenario below asks for. The result then tells
// three outcomes apart: a refused load leaves "fr", an accepted one without a keyboard section
// gives "us", and otherwise the named layout appears.
TEST_P(KeyboardSection, LoadsAllOrNothing) {
  const KeyboardSectionCase& c = GetParam();
  use("fr");
  const sim::LoadResult result = sim::loadScenario(c.scenario);
  EXPECT_EQ(bool(result), c.loads) << result.reason;
  EXPECT_EQ(sim::currentLayoutName(), c.layoutAfter);
  auto source = layout::copyCurrentKeyboardInputSource();
  // With a null layout there is no source to ask, so hasData is not checked for that case.
  if (source) {
    EXPECT_EQ(layout::unicodeKeyLayoutData(*source) != nullptr, c.hasData);
  }
}

// A misspelt member ("layuot") refuses the whole load instead of being ignored, so a typing error
// in a scenario cannot silently yield the default layout.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, KeyboardSection,
    ::testing::Values(
        KeyboardSectionCase{"absent_gives_us", "{}", true, "us", true},
        KeyboardSectionCase{"layout", R"({"keyboard": {"layout": "de"}})", true, "de", true},
        KeyboardSectionCase{"variant", R"({"keyboard": {"layout": "us", "variant": "dvorak"}})", true, "us(dvorak)",
                            true},
        KeyboardSectionCase{"no_source", R"({"keyboard": {"layout": null}})", true, std::nullopt, false},
        KeyboardSectionCase{"no_data", R"({"keyboard": {"layout": "ru", "layoutData": false}})", true, "ru", false},
        KeyboardSectionCase{"unknown_layout", R"({"keyboard": {"layout": "xx"}})", false, "fr", true},
        KeyboardSectionCase{"wrong_type", R"({"keyboard": {"layout": 7}})", false, "fr", true},
        KeyboardSectionCase{"unknown_key", R"({"keyboard": {"layuot": "de"}})", false, "fr", true},
        KeyboardSectionCase{"not_an_object", R"({"keyboard": "de"})", false, "fr", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
