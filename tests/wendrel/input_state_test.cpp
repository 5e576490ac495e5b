// The input state of the focused element on the simulated desktop: plain text fields (the
// value path, selections in UTF-16 units) and web-style text (the text-marker path).
#include "desktop_fixture.h"

#include <wendrel.h>

#include "input_state.h"

#include <common/text.h>

namespace wendrel_test {
namespace {

using common::text::characterCount;

// The export's answer, with the result string released as a host would.
std::string inputState() {
  char* state = getCurrentInputState();
  EXPECT_NE(state, nullptr);
  // Copied before the release, because the returned buffer belongs to the caller and is gone after
  // freeString. EXPECT_NE does not stop the function, so a null answer becomes an empty string
  // here.
  std::string copy = state ? state : "";
  freeString(state);
  return copy;
}

// The indices count user-perceived characters, not UTF-16 units or bytes, and are relative to the
// returned texts: startIndex is the length of before, endIndex adds the length of selected.
struct Expected {
  std::string before;
  std::string selected;
  std::string after;
  long startIndex;
  long endIndex;
};

// Compared with the parsed answer, so key order and spacing do not matter here; the fixed-form and
// JSON tests check exact bytes.
json expectedObject(const Expected& e) {
  return {{"startIndex", e.startIndex},
          {"endIndex", e.endIndex},
          {"beforeText", e.before},
          {"selectedText", e.selected},
          {"afterText", e.after}};
}

class InputStateTest : public DesktopTest {};

// ---- the value path ---------------------------------------------------------------------

struct ValueCase {
  // Becomes part of the test's name, so it must be unique within its suite and made of letters and
  // digits.
  const char* name;
  std::string value;
  long location;  // "AXSelectedTextRange" as the field reports it, in UTF-16 units
  long length;
  Expected expected;
  friend std::ostream& operator<<(std::ostream& out, const ValueCase& c) { return out << c.name; }
};

// The fixture already derives from a gtest Test through DesktopTest, so it adds only the parameter
// interface; TestWithParam would bring in a second Test base.
class ValuePathTest : public InputStateTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValuePathTest, SplitsTheFieldAtItsSelection) {
  const ValueCase& c = GetParam();
  // The range is given as a raw attribute so it can be anything a field may report.
  load(desktopWith(textField(c.value, std::nullopt,
                             {{"attributes", {{"AXSelectedTextRange", {{"range", {c.location, c.length}}}}}}})));
  const std::string state = inputState();
  EXPECT_EQ(json::parse(state), expectedObject(c.expected)) << state;
  // A quote followed by a space can be legitimate, as in an afterText of " world", and then the
  // check passes. Otherwise the answer may hold no space at all, so {"startIndex": 3 would fail.
  EXPECT_EQ(state.find(' '), state.find("\" ") == std::string::npos ? std::string::npos : state.find(' '))
      << "compact: no white space outside strings";
}

// Out-of-range values are clamped: location 10 in "abc" becomes 3, and location -2 with length 4
// ends at 2, selecting "ab". A negative length puts the cursor at 0 whatever the location. For
// HugeLocation, adding location and length would overflow a long. Offsets inside a character widen
// outwards: in "a👋🏽b" the emoji covers units 1 to 5, so a cursor at 3 selects all of it and gives
// indices 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ValuePathTest,
    ::testing::Values(
        ValueCase{"CursorAfterThirdOfFive", "abcde", 3, 0, {"abc", "", "de", 3, 3}},
        ValueCase{"Selection", "Hello brave world", 6, 5, {"Hello ", "brave", " world", 6, 11}},
        ValueCase{"WholeText", "abc", 0, 3, {"", "abc", "", 0, 3}},
        ValueCase{"CursorAtStart", "abc", 0, 0, {"", "", "abc", 0, 0}},
        ValueCase{"EmptyField", "", 0, 0, {"", "", "", 0, 0}},
        ValueCase{"LocationPastTheEnd", "abc", 10, 2, {"abc", "", "", 3, 3}},
        ValueCase{"LengthPastTheEnd", "abcdef", 2, 100, {"ab", "cdef", "", 2, 6}},
        ValueCase{"NegativeLength", "abcdef", 4, -2, {"", "", "abcdef", 0, 0}},
        ValueCase{"NegativeLengthPastTheEnd", "abcdef", 10, -5, {"", "", "abcdef", 0, 0}},
        ValueCase{"NegativeLocation", "abcdef", -2, 4, {"", "ab", "cdef", 0, 2}},
        ValueCase{"HugeLocation", "abc", 9223372036854775807L, 9223372036854775807L, {"abc", "", "", 3, 3}},
        // UTF-16 offsets become whole user-perceived characters.
        ValueCase{"EmojiBeforeCursor", "👋🏽 hi", 4, 0, {"👋🏽", "", " hi", 1, 1}},
        ValueCase{"FlagSelected", "🇫🇷🇩🇪x", 4, 4, {"🇫🇷", "🇩🇪", "x", 1, 2}},
        ValueCase{"CombiningMarks", "e\u0301te\u0301!", 2, 3, {"e\u0301", "te\u0301", "!", 1, 3}},
        ValueCase{"ZwjFamily", "a👨‍👩‍👧b", 9, 0, {"a👨‍👩‍👧", "", "b", 2, 2}},
        ValueCase{"CjkAndEmoji", "漢字👋🏽かな", 2, 4, {"漢字", "👋🏽", "かな", 2, 3}},
        ValueCase{"StartInsideCharacterMovesToItsStart", "a👋🏽b", 3, 2, {"a", "👋🏽", "b", 1, 2}},
        ValueCase{"EndInsideCharacterMovesToItsEnd", "ae\u0301b", 0, 2, {"", "ae\u0301", "b", 0, 2}},
        ValueCase{"CursorInsideCharacterTakesItWhole", "a👋🏽b", 3, 0, {"a", "👋🏽", "b", 1, 2}},
        ValueCase{"InsideSurrogatePair", "x😀y", 2, 0, {"x", "😀", "y", 1, 2}},
        ValueCase{"CrLfIsOneCharacter", "a\r\nb", 2, 0, {"a", "\r\n", "b", 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputStateTest, FollowsTheFieldsLiveSelection) {
  // Here the field's own selection supplies the range instead of a raw attribute. The emoji is 4
  // UTF-16 units but one character, so 6 and 4 become indices 6 and 7.
  load(desktopWith(textField("Hello 👋🏽 world", std::pair{6, 4})));
  EXPECT_EQ(json::parse(inputState()), expectedObject({"Hello ", "👋🏽", " world", 6, 7}));
}

TEST_F(InputStateTest, ContextIsCutAt5000CharactersAndTheSelectionNever) {
  std::string before, selected, after;
  for (int i = 0; i < 6000; ++i) before += "e\u0301";  // one character, two UTF-16 units
  for (int i = 0; i < 6000; ++i) selected += "👋🏽";
  for (int i = 0; i < 6000; ++i) after += "漢";
  // In UTF-16 units: 6000 characters of 2 units come before the selection, and 6000 emoji of 4
  // units are in it.
  const long location = 12000, length = 24000;
  load(desktopWith(textField(before + selected + after, std::pair{location, length})));

  const json state = json::parse(inputState());
  const std::string shortBefore = state["beforeText"], shortAfter = state["afterText"];
  // Keeps the 5000 characters nearest the selection. Both context characters take 3 bytes in
  // UTF-8, hence the factor 3. EXPECT_TRUE keeps a failure from printing these long strings.
  EXPECT_TRUE(shortBefore == before.substr(before.size() - 5000 * 3));
  EXPECT_TRUE(state["selectedText"] == selected);
  EXPECT_TRUE(shortAfter == after.substr(0, 5000 * 3));
  // Counted from the start of the cut text, so 5000 rather than 6000; the uncut selection of 6000
  // characters then ends at 11000.
  EXPECT_EQ(state["startIndex"], 5000);
  EXPECT_EQ(state["endIndex"], 11000);
}

TEST_F(InputStateTest, TenMegabyteFieldIsAnsweredWhole) {
  std::string value;
  const std::string piece = "mixed e\u0301 👋🏽 漢字 🇫🇷 text ";
  while (value.size() < (10u << 20)) value += piece;
  // Dividing and multiplying by the piece size rounds half the byte length down to a whole number
  // of pieces. The cursor therefore falls between two pieces, never inside a character, and the
  // after text must begin with a complete piece. The prefix is then measured in UTF-16 units, as
  // the selection requires.
  const long middle = static_cast<long>(common::text::utf16Length(value.substr(0, value.size() / 2 / piece.size() * piece.size())));
  load(desktopWith(textField(value, std::pair{middle, 0})));

  const json state = json::parse(inputState());
  EXPECT_EQ(state["startIndex"], 5000);
  EXPECT_EQ(state["endIndex"], 5000);
  EXPECT_EQ(characterCount(state["beforeText"].get<std::string>()), 5000u);
  EXPECT_EQ(characterCount(state["afterText"].get<std::string>()), 5000u);
  EXPECT_EQ(state["afterText"].get<std::string>().substr(0, piece.size()), piece);
}

// ---- the text-marker path ---------------------------------------------------------------

struct MarkerCase {
  const char* name;
  std::string value;
  long location;
  long length;
  // Says which way the selection runs; Forward and Backward expect the same answer, since the
  // split follows text order.
  bool backward;
  Expected expected;
  friend std::ostream& operator<<(std::ostream& out, const MarkerCase& c) { return out << c.name; }
};

class MarkerPathTest : public InputStateTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerPathTest, SplitsWebTextAtItsMarkers) {
  const MarkerCase& c = GetParam();
  // The extra keys are merged over the defaults, so the role replaces AXTextField, and textMarkers
  // gives the element the marker attributes.
  load(desktopWith(textField(c.value, std::pair{c.location, c.length},
                             {{"role", "AXWebArea"}, {"textMarkers", true}, {"backwardSelection", c.backward}})));
  ::testing::internal::CaptureStdout();
  const std::string state = inputState();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(json::parse(state), expectedObject(c.expected)) << state;
  // Reading the selection through markers prints exactly this one line, even for a bare cursor,
  // where nothing follows the colon and space. The capture must surround the call and end before
  // the checks.
  EXPECT_EQ(printed, "✅ AXStringForTextMarkerRange attribute successfully retrieved: " + c.expected.selected + "\n");
}

// In EmojiAndMarks the waving hand takes 4 units and the space one, so location 5 is character 2.
// The 3 selected units are e, its combining accent and t: two characters, ending at 4.
INSTANTIATE_TEST_SUITE_P(
    Selections, MarkerPathTest,
    ::testing::Values(
        MarkerCase{"Forward", "Hello brave world", 6, 5, false, {"Hello ", "brave", " world", 6, 11}},
        MarkerCase{"Backward", "Hello brave world", 6, 5, true, {"Hello ", "brave", " world", 6, 11}},
        MarkerCase{"Cursor", "Hello world", 5, 0, false, {"Hello", "", " world", 5, 5}},
        MarkerCase{"CursorAtEnd", "Hello", 5, 0, false, {"Hello", "", "", 5, 5}},
        MarkerCase{"EmojiAndMarks", "👋🏽 e\u0301t\u00e9 🇫🇷!", 5, 3, false, {"👋🏽 ", "e\u0301t", "\u00e9 🇫🇷!", 2, 4}},
        MarkerCase{"EmojiBackward", "👋🏽 e\u0301t\u00e9 🇫🇷!", 5, 3, true, {"👋🏽 ", "e\u0301t", "\u00e9 🇫🇷!", 2, 4}},
        MarkerCase{"EmptyDocument", "", 0, 0, false, {"", "", "", 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputStateTest, MarkerPathCutsItsContextAt5000Characters) {
  // 6000 characters before the selection, of which the cut drops the first 1000, the emoji among
  // them. What remains is 5000 one-byte letters, so the checks below can count bytes.
  const std::string before = "👋🏽" + std::string(5999, 'b'), after(7000, 'a');
  const long location = static_cast<long>(common::text::utf16Length(before));
  load(desktopWith(textField(before + "sel" + after, std::pair{location, 3L},
                             {{"textMarkers", true}, {"backwardSelection", true}})));
  ::testing::internal::CaptureStdout();
  const json state = json::parse(inputState());
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(state["beforeText"] == before.substr(before.size() - 5000));
  EXPECT_EQ(state["selectedText"], "sel");
  EXPECT_TRUE(state["afterText"] == after.substr(0, 5000));
  EXPECT_EQ(state["startIndex"], 5000);
  EXPECT_EQ(state["endIndex"], 5003);
}

// Two texts up to the markers in an application whose answers disagree with each other:
// the front is still the marker with fewer characters before it, and the after text is
// what the whole text has beyond before + selection.
TEST(SplitAtMarkersTest, TakesTheFrontMarkerAndCutsTheWholeText) {
  // The start marker has 7 characters before it and the end marker 4, so "one " is the front.
  // Before plus selection covers 7 characters of the whole text, leaving " three".
  const wendrel::TextAroundSelection backwards = wendrel::splitAtMarkers("one two three", "two", "one two", "one ");
  EXPECT_EQ(backwards.before, "one ");
  EXPECT_EQ(backwards.after, " three");
  // The before text comes from the marker even where the whole text does not contain it; 7
  // characters are then more than the 3 available, so nothing is left for after.
  const wendrel::TextAroundSelection shortWhole = wendrel::splitAtMarkers("one", "two", "one ", "one two");
  EXPECT_EQ(shortWhole.before, "one ");
  EXPECT_EQ(shortWhole.after, "") << "the whole text is shorter than before + selection";
}

// The shortcut for texts that agree must give what counting every text gives.
TEST(SplitAtMarkersTest, AgreesWithCountingOnConsistentAndInconsistentTexts) {
  struct Case {
    // toStart and toEnd are the texts from the beginning of the document up to each marker; in a
    // backward selection toStart is the longer one.
    std::string full, selected, toStart, toEnd;
  };
  const std::string doc = "a👋🏽 e\u0301 🇫🇷🇩🇪 漢\r\nz";
  // Character counts do not simply add up when a marker falls inside a character: "a👋" counts 2
  // and the skin tone alone 1, yet joined they count 2. The same holds for a combining accent and
  // for CR LF. Such cases, and texts that contradict each other, are where a shortcut could drift
  // from the full count.
  const Case cases[] = {
      {doc, "👋🏽 e\u0301", "a", "a👋🏽 e\u0301"},          // forward, at character boundaries
      {doc, "👋🏽 e\u0301", "a👋🏽 e\u0301", "a"},          // backward
      {doc, "", "a👋🏽", "a👋🏽"},                            // cursor
      {doc, "🏽", "a👋", "a👋🏽"},                             // inside an emoji: counted
      {doc, "\u0301", "a👋🏽 e", "a👋🏽 e\u0301"},           // inside a combining sequence
      {doc, "🇩🇪", "a👋🏽 e\u0301 🇫🇷", "a👋🏽 e\u0301 🇫🇷🇩🇪"},  // between flags
      {doc, "\n", "a👋🏽 e\u0301 🇫🇷🇩🇪 漢\r", "a👋🏽 e\u0301 🇫🇷🇩🇪 漢\r\n"},  // inside CR LF
      {doc, "other", "a", "a👋🏽"},                          // selection text disagrees
      {"short", "👋🏽", "a", "a👋🏽"},                         // whole text disagrees
      {doc, "", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    // Only agreement between the two functions is checked here; the test above pins actual values.
    const wendrel::TextAroundSelection quick = wendrel::splitAtMarkers(c.full, c.selected, c.toStart, c.toEnd);
    const wendrel::TextAroundSelection counted =
        wendrel::splitAtMarkersByCounting(c.full, c.selected, c.toStart, c.toEnd);
    EXPECT_EQ(quick.before, counted.before) << c.toStart << " | " << c.toEnd;
    EXPECT_EQ(quick.selected, counted.selected);
    EXPECT_EQ(quick.after, counted.after) << c.toStart << " | " << c.toEnd;
  }
}

// ---- the fixed forms --------------------------------------------------------------------

struct FixedCase {
  const char* name;
  json scenario;
  std::string answer;
  friend std::ostream& operator<<(std::ostream& out, const FixedCase& c) { return out << c.name; }
};

class FixedFormTest : public InputStateTest, public ::testing::WithParamInterface<FixedCase> {};

TEST_P(FixedFormTest, AnswersByteForByte) {
  load(GetParam().scenario);
  // Compares the raw string, so a change in spacing or key order fails even if the JSON means the
  // same.
  EXPECT_EQ(inputState(), GetParam().answer);
}

json withoutFocus() {
  json scenario = desktopWith(textField("text"));
  // The application stays frontmost and keeps its window and field, but names no focused element.
  scenario["applications"][0]["focusedElement"] = nullptr;
  return scenario;
}

json untrusted() {
  json scenario = desktopWith(textField("text", std::pair{1, 1}));
  // The field has focus and a selection, yet without the trust permission the answer is the same
  // as when nothing is focused.
  scenario["trusted"] = false;
  return scenario;
}

// Two answers are told apart. The error object means no focused element could be obtained. The
// empty object means there was one, but its text or selection could not be read: a button, a range
// that is a string, or an attribute read that fails.
INSTANTIATE_TEST_SUITE_P(
    Forms, FixedFormTest,
    ::testing::Values(
        FixedCase{"NoFocusedElement", withoutFocus(), R"({"error":"no_focused_element"})"},
        FixedCase{"Untrusted", untrusted(), R"({"error":"no_focused_element"})"},
        FixedCase{"NoDesktopFocus", json::object(), R"({"error":"no_focused_element"})"},
        FixedCase{"FocusedButton", desktopWith({{"id", "ok"}, {"role", "AXButton"}, {"title", "OK"}}), "{}"},
        FixedCase{"RangeNotARange",
                  desktopWith(textField("abc", std::nullopt, {{"attributes", {{"AXSelectedTextRange", "0,1"}}}})),
                  "{}"},
        FixedCase{"RangeUnreadable",
                  desktopWith(textField("abc", std::nullopt, {{"failingAttributes", {{"AXSelectedTextRange", -25212}}}})),
                  "{}"},
        FixedCase{"MultipleReadFails", desktopWith(textField("abc", std::pair{1, 0}, {{"multipleReadError", -25204}})),
                  "{}"},
        FixedCase{"MarkerRangeForElementFails",
                  desktopWith(textField("abc", std::pair{1, 0},
                                        {{"textMarkers", true},
                                         {"failingAttributes", {{"AXTextMarkerRangeForUIElement", -25204}}}})),
                  "{}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputStateTest, ValueThatIsNotTextCountsAsEmpty) {
  load(desktopWith(textField("abc", std::nullopt,
                             {{"attributes", {{"AXValue", 42}, {"AXSelectedTextRange", {{"range", {1, 0}}}}}}})));
  // The number is read as empty text, so location 1 is clamped to 0. The answer is a complete
  // object with empty texts, unlike the "{}" given for an unusable range.
  EXPECT_EQ(json::parse(inputState()), expectedObject({"", "", "", 0, 0}));
}

TEST(InputStateJsonTest, SerialiseFailureIsTheFixedObject) {
  // The writer repairs what it is given, so the fixed object stands only for a failure of
  // the writer itself; its text is fixed byte for byte.
  EXPECT_EQ(wendrel::kSerializeFailureJson, R"({"error": "Failed to serialize result"})");
  // The arguments are before, selected and after. Escapes do not affect the indices: a"b is 3
  // characters and the line feed one, giving 3 and 4. This also fixes the key order, which the
  // parsed comparisons ignore.
  EXPECT_EQ(wendrel::inputStateJson({"a\"b", "\n", "\\"}),
            R"({"startIndex":3,"endIndex":4,"beforeText":"a\"b","selectedText":"\n","afterText":"\\"})");
}

}  // namespace
}  // namespace wendrel_test
