// Contract of the accessibility interface as the simulated desktop answers it.
#include "desktop_fixture.h"

#include <platform/clock.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace platform::ax;
using desktop_test::DesktopTest;
using platform::sim::elementWithId;

// One text editor with a document, a label with every kind of attribute value, and an
// element whose multi-attribute reads fail as a whole.
const char* kEditor = R"({
  "applications": [{
    "pid": 501, "name": "TextEdit", "bundleId": "com.apple.TextEdit",
    "windows": [{
      "id": "win", "title": "Untitled", "position": [10, 20], "size": [800, 600],
      "children": [
        {"id": "doc", "role": "AXTextArea", "value": "Hi \ud83d\udc4b\ud83c\udffd there", "selection": [3, 4],
         "settable": ["AXValue", "AXSelectedTextRange", "AXSelectedText", "AXFocused"]},
        {"id": "label", "role": "AXStaticText", "title": "Label",
         "failingAttributes": {"AXTitle": -25204, "AXStringForRange": -25200},
         "settable": ["AXEnhancedUserInterface"], "setErrors": {"AXDescription": -25200},
         "attributes": {"AXEnabled": true, "AXURL": {"url": "https://example.com/"}, "AXEmpty": null,
                        "AXCount": 3, "AXScale": {"real": 2}, "AXRatio": 0.5,
                        "AXList": ["a", 1, {"element": "doc"}], "AXWhere": {"point": [1, 2]},
                        "AXExtent": {"size": [3, 4]}, "AXSpan": {"range": [1, 2]}, "AXBroken": {"error": -25212}}},
        {"id": "stubborn", "role": "AXGroup", "multipleReadError": -25204, "namesError": -25205}
      ]}],
    "focusedWindow": "win", "mainWindow": "win", "focusedElement": "doc"}],
  "frontmost": 501
})";

// Loads the editor desktop before each test. Tests that need another one call load again, which
// replaces the whole world and makes ordinary elements taken earlier stale.
class AccessibilityTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    load(kEditor);
  }
};

TEST_F(AccessibilityTest, SingleReadsGiveTypedValuesOrTheirErrors) {
  struct Case {
    const char* name;
    const char* element;
    const char* attribute;
    AXError error;
    // The check gets the optional as the call left it, so a case can also demand that no value
    // came back.
    std::function<bool(const std::optional<Value>&)> check;
  };
  auto none = [](const std::optional<Value>& v) { return !v.has_value(); };
  // In "doc", "Hi " takes UTF-16 units 0 to 2, the emoji with its skin tone 3 to 6 and " there" 7
  // to 12. That gives a length of 13 and makes the selection [3, 4] the emoji alone. Two cases
  // succeed without ordinary data: a null attribute leaves no value, and an error stored as a
  // value arrives as an AXValueError. A failing attribute returns its error from the call instead.
  const Case cases[] = {
      {"string", "label", "AXRole", kAXErrorSuccess, [](auto& v) { return *v->template get<std::string>() == "AXStaticText"; }},
      {"integer", "label", "AXCount", kAXErrorSuccess, [](auto& v) { return *v->template get<int64_t>() == 3; }},
      {"integral real stays real", "label", "AXScale", kAXErrorSuccess, [](auto& v) { return *v->template get<double>() == 2.0; }},
      {"real", "label", "AXRatio", kAXErrorSuccess, [](auto& v) { return *v->template get<double>() == 0.5; }},
      {"boolean", "label", "AXEnabled", kAXErrorSuccess, [](auto& v) { return *v->template get<bool>(); }},
      {"url", "label", "AXURL", kAXErrorSuccess,
       [](auto& v) { return v->template get<Url>()->absoluteString == "https://example.com/"; }},
      {"array with an element", "label", "AXList", kAXErrorSuccess,
       [](auto& v) {
         // Array entries keep their own types. The element among them is compared by identity
         // through equal, not by comparing handles.
         auto& a = *v->template get<Array>();
         return a.size() == 3 && *a[0].template get<std::string>() == "a" && *a[1].template get<int64_t>() == 1 &&
                equal(*a[2].template get<ElementRef>(), elementWithId("doc"));
       }},
      {"point", "label", "AXWhere", kAXErrorSuccess, [](auto& v) { return v->template get<Point>()->y == 2; }},
      {"size", "label", "AXExtent", kAXErrorSuccess, [](auto& v) { return v->template get<Size>()->height == 4; }},
      {"range", "label", "AXSpan", kAXErrorSuccess, [](auto& v) { return v->template get<Range>()->length == 2; }},
      {"error value", "label", "AXBroken", kAXErrorSuccess,
       [](auto& v) { return v->template get<AXValueError>()->code == kAXErrorNoValue; }},
      {"null: success without a value", "label", "AXEmpty", kAXErrorSuccess, none},
      {"failing attribute", "label", "AXTitle", kAXErrorCannotComplete, none},
      {"missing attribute", "label", "AXNoSuchThing", kAXErrorAttributeUnsupported, none},
      {"window position shorthand", "win", "AXPosition", kAXErrorSuccess, [](auto& v) { return v->template get<Point>()->x == 10; }},
      {"window role defaults to AXWindow", "win", "AXRole", kAXErrorSuccess,
       [](auto& v) { return *v->template get<std::string>() == "AXWindow"; }},
      {"text value", "doc", "AXValue", kAXErrorSuccess,
       [](auto& v) { return *v->template get<std::string>() == "Hi \U0001F44B\U0001F3FD there"; }},
      {"selection in UTF-16 units", "doc", "AXSelectedTextRange", kAXErrorSuccess,
       [](auto& v) { return v->template get<Range>()->location == 3 && v->template get<Range>()->length == 4; }},
      {"selected text", "doc", "AXSelectedText", kAXErrorSuccess,
       [](auto& v) { return *v->template get<std::string>() == "\U0001F44B\U0001F3FD"; }},
      {"length in UTF-16 units", "doc", "AXNumberOfCharacters", kAXErrorSuccess,
       [](auto& v) { return *v->template get<int64_t>() == 13; }},
      {"focused element knows it", "doc", "AXFocused", kAXErrorSuccess, [](auto& v) { return *v->template get<bool>(); }},
      {"other elements are not focused", "label", "AXFocused", kAXErrorSuccess, [](auto& v) { return !*v->template get<bool>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh optional for each case, so a value from the case before cannot pass for this one.
    std::optional<Value> value;
    EXPECT_EQ(copyAttributeValue(elementWithId(c.element), c.attribute, &value), c.error);
    EXPECT_TRUE(c.check(value));
  }
}

TEST_F(AccessibilityTest, MultipleReadsGiveOneSlotPerNameWithErrorValues) {
  std::vector<Value> slots;
  // A name that cannot be read does not fail the call: its slot carries the error that the single
  // read would return, so slots stay in step with the names. An attribute that is null gives a
  // null slot, not an error.
  ASSERT_EQ(copyMultipleAttributeValues(elementWithId("label"), {"AXRole", "AXTitle", "AXNoSuchThing", "AXEmpty", "AXEnabled"},
                                        0, &slots),
            kAXErrorSuccess);
  ASSERT_EQ(slots.size(), 5u);
  EXPECT_EQ(*slots[0].get<std::string>(), "AXStaticText");
  EXPECT_EQ(slots[1].get<AXValueError>()->code, kAXErrorCannotComplete);
  EXPECT_EQ(slots[2].get<AXValueError>()->code, kAXErrorAttributeUnsupported);
  EXPECT_TRUE(slots[3].isNull());
  EXPECT_EQ(*slots[4].get<bool>(), true);

  // An error slot decodes as nothing but an error.
  Size size;
  EXPECT_FALSE(valueGetValue(slots[1], kAXValueCGSizeType, &size));
  AXError code = 0;
  EXPECT_TRUE(valueGetValue(slots[1], kAXValueAXErrorType, &code));
  EXPECT_EQ(code, kAXErrorCannotComplete);
}

TEST_F(AccessibilityTest, MultipleReadsCanFailAsAWhole) {
  struct Case {
    const char* name;
    const char* element;
    uint32_t options;
    AXError error;
  };
  // "label" can answer AXRole but not AXTitle. With options 0, as in the test above, both names
  // get a slot; with 1 the first failure ends the whole call.
  const Case cases[] = {
      {"element refuses multi-attribute reads", "stubborn", 0, kAXErrorCannotComplete},
      {"stop-on-error option fails at the first unreadable attribute", "label", 1, kAXErrorCannotComplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list starts with one entry, so finding it empty afterwards shows that a failing call
    // clears its output.
    std::vector<Value> slots{Value{1}};
    EXPECT_EQ(copyMultipleAttributeValues(elementWithId(c.element), {"AXRole", "AXTitle"}, c.options, &slots), c.error);
    EXPECT_TRUE(slots.empty());
  }
}

TEST_F(AccessibilityTest, AttributeNamesListWhatTheElementAnswers) {
  std::vector<std::string> names;
  ASSERT_EQ(copyAttributeNames(elementWithId("doc"), &names), kAXErrorSuccess);
  for (const char* expected : {"AXRole", "AXValue", "AXSelectedTextRange", "AXParent", "AXChildren", "AXWindow"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  // The scenario gives "doc" no text markers, so the marker attributes must not be listed for it.
  EXPECT_EQ(std::find(names.begin(), names.end(), "AXSelectedTextMarkerRange"), names.end());
  // names still holds the list from "doc" here, so the check for empty shows that the failure
  // cleared it.
  EXPECT_EQ(copyAttributeNames(elementWithId("stubborn"), &names), kAXErrorAttributeUnsupported);
  EXPECT_TRUE(names.empty());
}

TEST_F(AccessibilityTest, ApplicationAndSystemWideElementsNameTheFocus) {
  auto app = createApplication(501);
  auto win = elementWithId("win");
  EXPECT_TRUE(equal(desktop_test::element(app, "AXFocusedWindow"), win));
  EXPECT_TRUE(equal(desktop_test::element(app, "AXMainWindow"), win));
  EXPECT_EQ(desktop_test::string(app, "AXRole"), "AXApplication");
  EXPECT_EQ(desktop_test::string(app, "AXTitle"), "TextEdit");

  // The system-wide element is the way in when the process is not known: it names the application
  // with the focus and the focused element.
  auto systemWide = createSystemWide();
  EXPECT_TRUE(equal(desktop_test::element(systemWide, "AXFocusedApplication"), app));
  EXPECT_TRUE(equal(desktop_test::focused(), elementWithId("doc")));

  // The tree: the window's parent is the application, the document's the window.
  EXPECT_TRUE(equal(desktop_test::element(win, "AXParent"), app));
  EXPECT_TRUE(equal(desktop_test::element(elementWithId("doc"), "AXParent"), win));
  EXPECT_TRUE(equal(desktop_test::element(elementWithId("doc"), "AXTopLevelUIElement"), win));
  int32_t pid = 0;
  EXPECT_EQ(getPid(elementWithId("doc"), &pid), kAXErrorSuccess);
  EXPECT_EQ(pid, 501);
}

// "frontmost" and "focusedApplication" are separate settings: process 1 gets the keys while
// accessibility reports process 2 and its button as focused.
TEST_F(AccessibilityTest, AccessibilityFocusMayNameAnotherApplicationThanTheFrontmost) {
  load(R"({"applications": [{"pid": 1, "name": "Front"},
                            {"pid": 2, "name": "Focused", "windows": [{"children": [{"id": "x", "role": "AXButton"}]}],
                             "focusedElement": "x"}],
           "frontmost": 1, "accessibility": {"focusedApplication": 2}})");
  EXPECT_TRUE(equal(desktop_test::element(createSystemWide(), "AXFocusedApplication"), createApplication(2)));
  EXPECT_TRUE(equal(desktop_test::focused(), elementWithId("x")));
  EXPECT_FALSE(platform::sim::focusedText());  // the keyboard still goes to the frontmost application
}

TEST_F(AccessibilityTest, NoFrontmostApplicationMeansNoFocus) {
  // Process 7 runs but is not at the front and has no window, so asking for a focus gives
  // kAXErrorNoValue: the attribute is known, but there is nothing to name.
  load(R"({"applications": [{"pid": 7}]})");
  AXError error = 0;
  EXPECT_FALSE(desktop_test::read(createSystemWide(), "AXFocusedUIElement", &error));
  EXPECT_EQ(error, kAXErrorNoValue);
  EXPECT_FALSE(desktop_test::read(createSystemWide(), "AXFocusedApplication", &error));
  EXPECT_EQ(error, kAXErrorNoValue);
  EXPECT_FALSE(desktop_test::read(createApplication(7), "AXFocusedWindow", &error));
  EXPECT_EQ(error, kAXErrorNoValue);
  // The scenario has no process with the id 999, so there is nobody to answer and the error is a
  // different one.
  EXPECT_FALSE(desktop_test::read(createApplication(999), "AXRole", &error));
  EXPECT_EQ(error, kAXErrorCannotComplete);
}

TEST_F(AccessibilityTest, SettingAttributes) {
  struct Case {
    const char* name;
    const char* element;
    const char* attribute;
    Value value;
    AXError error;
  };
  // The cases run in this order on one world, and the checks after the loop read what they leave
  // behind. The refused number 42 must not disturb the text set before it.
  const Case cases[] = {
      {"text value", "doc", "AXValue", Value{"new text"}, kAXErrorSuccess},
      {"selection", "doc", "AXSelectedTextRange", Value{Range{1, 2}}, kAXErrorSuccess},
      {"value of the wrong type", "doc", "AXValue", Value{42}, kAXErrorIllegalArgument},
      {"not settable", "doc", "AXTitle", Value{"x"}, kAXErrorAttributeUnsupported},
      {"refused with a given error", "label", "AXDescription", Value{"x"}, kAXErrorFailure},
      {"stored and read back", "label", "AXEnhancedUserInterface", Value{true}, kAXErrorSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(setAttributeValue(elementWithId(c.element), c.attribute, c.value), c.error);
  }
  auto text = platform::sim::elementText("doc");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value, "new text");
  EXPECT_EQ(text->selectionLocation, 1);
  EXPECT_EQ(text->selectionLength, 2);
  // Writing AXSelectedText replaces the selection and nothing else. The range {1, 2} in "new text"
  // covers "ew", so the result is "n", "AB" and " text".
  EXPECT_EQ(setAttributeValue(elementWithId("doc"), "AXSelectedText", Value{"AB"}), kAXErrorSuccess);
  EXPECT_EQ(desktop_test::string(elementWithId("doc"), "AXValue"), "nAB text");
  auto eui = desktop_test::read(elementWithId("label"), "AXEnhancedUserInterface");
  ASSERT_TRUE(eui && eui->is<bool>());
  EXPECT_TRUE(*eui->get<bool>());
}

TEST_F(AccessibilityTest, UntrustedProcessesAreRefused) {
  // Trust is withdrawn while the desktop stays loaded, so the elements used below are current and
  // the error comes from the missing permission, not from stale handles.
  platform::sim::setTrusted(false);
  EXPECT_FALSE(isProcessTrusted());
  std::optional<Value> v;
  std::vector<Value> slots;
  std::vector<std::string> names;
  EXPECT_EQ(copyAttributeValue(createSystemWide(), "AXFocusedUIElement", &v), kAXErrorAPIDisabled);
  EXPECT_EQ(copyMultipleAttributeValues(elementWithId("doc"), {"AXRole"}, 0, &slots), kAXErrorAPIDisabled);
  EXPECT_EQ(copyAttributeNames(elementWithId("doc"), &names), kAXErrorAPIDisabled);
  EXPECT_EQ(copyParameterizedAttributeValue(elementWithId("doc"), "AXStringForRange", Value{Range{0, 1}}, &v),
            kAXErrorAPIDisabled);
  EXPECT_EQ(setAttributeValue(elementWithId("doc"), "AXValue", Value{"x"}), kAXErrorAPIDisabled);

  // The scenario can set trust as well; without the entry the process is trusted.
  load(R"({"trusted": false})");
  EXPECT_FALSE(isProcessTrusted());
  load("{}");
  EXPECT_TRUE(isProcessTrusted());
}

TEST_F(AccessibilityTest, StaleElementsAfterANewScenario) {
  // Both handles are taken before the reload. An ordinary element belongs to the world it came
  // from, so the element with the same id in the new world is a different one and does not compare
  // equal.
  auto doc = elementWithId("doc");
  auto app = createApplication(501);
  load(kEditor);  // the same desktop again, but a new world
  AXError error = 0;
  EXPECT_FALSE(desktop_test::read(doc, "AXRole", &error));
  EXPECT_EQ(error, kAXErrorInvalidUIElement);
  int32_t pid = 0;
  EXPECT_EQ(getPid(doc, &pid), kAXErrorInvalidUIElement);
  EXPECT_FALSE(equal(doc, elementWithId("doc")));
  // An application element names a process, which is still running.
  EXPECT_EQ(desktop_test::string(app, "AXTitle"), "TextEdit");
}

TEST_F(AccessibilityTest, ElementIdentity) {
  EXPECT_TRUE(equal(createSystemWide(), createSystemWide()));
  EXPECT_TRUE(equal(createApplication(501), createApplication(501)));
  // 502 is not in the scenario: making an application element needs no running process, and
  // different process ids are enough to make two unequal.
  EXPECT_FALSE(equal(createApplication(501), createApplication(502)));
  EXPECT_TRUE(equal(elementWithId("doc"), desktop_test::focused()));
  EXPECT_FALSE(equal(elementWithId("doc"), elementWithId("label")));
  // Equal elements must hash alike, or a hash container would miss an element that was reached by
  // another way.
  EXPECT_EQ(hash(elementWithId("doc")), hash(desktop_test::focused()));
  // A null handle names no element, so it does not count as equal even to another null.
  EXPECT_FALSE(equal(nullptr, nullptr));
}

TEST_F(AccessibilityTest, ParameterizedReadsCountUtf16Units) {
  struct Case {
    const char* name;
    const char* element;
    Range range;
    AXError error;
    const char* text;
  };
  // The text has 13 units. {8, 5} ends exactly at 13 and is allowed; {8, 6} would end at 14 and is
  // refused as a whole instead of being shortened.
  const Case cases[] = {
      {"ascii", "doc", {0, 2}, kAXErrorSuccess, "Hi"},
      {"an emoji with its modifier takes four units", "doc", {3, 4}, kAXErrorSuccess, "\U0001F44B\U0001F3FD"},
      {"to the end", "doc", {8, 5}, kAXErrorSuccess, "there"},
      {"beyond the end", "doc", {8, 6}, kAXErrorIllegalArgument, nullptr},
      {"negative length", "doc", {1, -1}, kAXErrorIllegalArgument, nullptr},
      {"failing parameterised attribute", "label", {0, 1}, kAXErrorFailure, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Value> v;
    EXPECT_EQ(copyParameterizedAttributeValue(elementWithId(c.element), "AXStringForRange", Value{c.range}, &v), c.error);
    if (c.text) {
      ASSERT_TRUE(v && v->is<std::string>());
      EXPECT_EQ(*v->get<std::string>(), c.text);
    } else {
      EXPECT_FALSE(v);
    }
  }
  std::optional<Value> v;
  // An unknown parameterised attribute has an error code of its own, apart from the one for a bad
  // range.
  EXPECT_EQ(copyParameterizedAttributeValue(elementWithId("doc"), "AXNoSuchParameter", Value{Range{0, 1}}, &v),
            kAXErrorParameterizedAttributeUnsupported);
}

// Web-style text: a field whose selection is reported with text markers.
const char* kWebField = R"({
  "applications": [{"pid": 600, "name": "Safari", "bundleId": "com.apple.Safari",
    "windows": [{"id": "w", "children": [{"id": "area", "role": "AXWebArea", "children": [
      {"id": "field", "role": "AXTextField", "value": "caf\u00e9 \ud83d\ude00 bar", "selection": [5, 2], "textMarkers": true},
      {"id": "back", "role": "AXTextField", "value": "abcdef", "selection": [1, 3], "textMarkers": true,
       "backwardSelection": true}]}]}],
    "focusedElement": "field"}],
  "frontmost": 600
})";

// Failures become readable words, so a failing comparison shows whether the read was refused or
// gave no text.
std::string markerText(const ElementRef& e, const TextMarkerRange& range) {
  std::optional<Value> v;
  if (copyParameterizedAttributeValue(e, "AXStringForTextMarkerRange", Value{range}, &v) != kAXErrorSuccess) return "<error>";
  return v && v->is<std::string>() ? *v->get<std::string>() : "<none>";
}

// Reads the range as a plain attribute, or as a parameterised one if a parameter is given. The
// error code is dropped: a failed read gives a default-constructed range, so the failure has to
// show in what the caller does with it.
TextMarkerRange markerRange(const ElementRef& e, const std::string& name, const Value* parameter = nullptr) {
  std::optional<Value> v;
  if (parameter) copyParameterizedAttributeValue(e, name, *parameter, &v);
  else copyAttributeValue(e, name, &v);
  return v && v->is<TextMarkerRange>() ? *v->get<TextMarkerRange>() : TextMarkerRange{};
}

TEST_F(AccessibilityTest, TextMarkersReadWebStyleText) {
  load(kWebField);
  auto field = desktop_test::focused();
  // AXTextMarkerRangeForUIElement takes the element whose range is wanted as its parameter, here
  // the field itself.
  const Value self{field};
  const auto whole = markerRange(field, "AXTextMarkerRangeForUIElement", &self);
  // The word, its accented letter and the space take 5 units and the emoji 2, so the selection [5,
  // 2] is the emoji alone.
  const auto selected = markerRange(field, "AXSelectedTextMarkerRange");
  EXPECT_EQ(markerText(field, whole), "caf\u00e9 \U0001F600 bar");
  EXPECT_EQ(markerText(field, selected), "\U0001F600");

  // Ranges made from two markers: document start to each end of the selection.
  const auto start = textMarkerRangeCopyStartMarker(whole);
  EXPECT_EQ(markerText(field, textMarkerRangeCreate(start, textMarkerRangeCopyStartMarker(selected))), "caf\u00e9 ");
  EXPECT_EQ(markerText(field, textMarkerRangeCreate(start, textMarkerRangeCopyEndMarker(selected))),
            "caf\u00e9 \U0001F600");

  // A selection made backwards reports its end before its start; the text is the same.
  auto back = elementWithId("back");
  const auto backward = markerRange(back, "AXSelectedTextMarkerRange");
  EXPECT_EQ(markerText(back, backward), "bcd");
  auto documentStart = desktop_test::read(back, "AXStartTextMarker");
  ASSERT_TRUE(documentStart && documentStart->is<TextMarkerRef>());
  // The selection covers "bcd", units 1 to 3. Because it was made backwards, its start marker
  // stands after "d", so the range from the document start is "abcd" and not "a". Code that wants
  // the text before a selection cannot take the start marker for the earlier end.
  EXPECT_EQ(markerText(back, textMarkerRangeCreate(*documentStart->get<TextMarkerRef>(),
                                                    textMarkerRangeCopyStartMarker(backward))), "abcd");

  // Elements without markers do not answer them; stale markers are refused.
  std::optional<Value> v;
  EXPECT_EQ(copyAttributeValue(elementWithId("area"), "AXSelectedTextMarkerRange", &v), kAXErrorAttributeUnsupported);
  // After the reload, selected is a range from the old world, and the newly focused field does not
  // accept it.
  load(kWebField);
  EXPECT_EQ(copyParameterizedAttributeValue(desktop_test::focused(), "AXStringForTextMarkerRange", Value{selected}, &v),
            kAXErrorIllegalArgument);
}

TEST_F(AccessibilityTest, CyclicTreesAreAnsweredWithoutLooping) {
  // "ref" puts the existing "a" below "b" again, and "parent" makes "b" name itself. A walk down
  // or up this tree without a limit or a record of visited elements would not end.
  load(R"({
    "applications": [{"pid": 9, "windows": [{"id": "w", "children": [
      {"id": "a", "role": "AXGroup", "children": [{"id": "b", "role": "AXGroup", "children": [{"ref": "a"}], "parent": "b"}]}
    ]}]}]
  })");
  auto a = elementWithId("a");
  auto b = elementWithId("b");
  auto children = desktop_test::read(b, "AXChildren");
  ASSERT_TRUE(children && children->is<Array>());
  ASSERT_EQ(children->get<Array>()->size(), 1u);
  EXPECT_TRUE(equal(*(*children->get<Array>())[0].get<ElementRef>(), a));  // a is among its own descendants
  EXPECT_TRUE(equal(desktop_test::element(b, "AXParent"), b));           // a parent chain that loops at once
  // Being listed below "b" does not change the parent of "a", which is still the window.
  EXPECT_TRUE(equal(desktop_test::element(a, "AXParent"), elementWithId("w")));
}

TEST_F(AccessibilityTest, EachCallCostsPlatformTime) {
  // The cost under "accessibility" applies where an application sets none of its own; process 2
  // replaces it with 1000.
  load(R"({"accessibility": {"callCost": 100},
           "applications": [{"pid": 1, "windows": [{"id": "w"}]}, {"pid": 2, "callCost": 1000, "windows": [{"id": "slow"}]}]})");
  const double before = platform::clock::monotonic();
  std::vector<Value> slots;
  // Three names in one call. If each attribute cost 100, this and the next read would take 400, so
  // the upper bound of 300 below tells the two ways of charging apart.
  copyMultipleAttributeValues(elementWithId("w"), {"AXRole", "AXTitle", "AXSize"}, 0, &slots);  // one message
  desktop_test::read(elementWithId("w"), "AXRole");
  const double afterTwo = platform::clock::monotonic();
  EXPECT_GE(afterTwo - before, 200);
  EXPECT_LT(afterTwo - before, 300);  // the multi-attribute read is one message
  desktop_test::read(elementWithId("slow"), "AXRole");
  EXPECT_GE(platform::clock::monotonic() - afterTwo, 1000);
  EXPECT_EQ(platform::sim::accessibilityCallCount(), 3);
}

TEST_F(AccessibilityTest, SleepingCostWakesWhenTheClockIsAdvanced) {
  // In "sleep" mode the read waits until the platform clock has moved on by 30, instead of moving
  // the clock itself.
  load(R"({"accessibility": {"callCost": 30, "costMode": "sleep"}, "applications": [{"pid": 1, "windows": [{"id": "w"}]}]})");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    desktop_test::read(elementWithId("w"), "AXRole");
    done = true;
  });
  // The clock moves in small steps because the reader may begin to wait at any moment: a single
  // jump made too early would be missed, and the reader would wait for ever. The short real pause
  // gives the reader thread time to run.
  while (!done) {
    platform::clock::advance(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reader.join();
}

TEST_F(AccessibilityTest, FaultInjectionFailsTheNthCall) {
  // Counted from here, the second accessibility call fails. With false as the last argument the
  // failure does not last: the third call succeeds again.
  platform::sim::faults::failNth(platform::sim::faults::Category::Accessibility, 2, false);
  AXError first = 0, second = 0, third = 0;
  desktop_test::read(elementWithId("doc"), "AXRole", &first);
  desktop_test::read(elementWithId("doc"), "AXRole", &second);
  desktop_test::read(elementWithId("doc"), "AXRole", &third);
  EXPECT_EQ(first, kAXErrorSuccess);
  EXPECT_EQ(second, kAXErrorCannotComplete);
  EXPECT_EQ(third, kAXErrorSuccess);
}

// Results are not checked, because while worlds change a read may succeed or meet a stale element.
// What the test asks is that no thread crashes or hangs.
TEST_F(AccessibilityTest, ConcurrentReadsWhileTheWorldIsReplaced) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      auto doc = elementWithId("doc");
      while (!stop) {
        std::vector<Value> slots;
        copyMultipleAttributeValues(doc, {"AXValue", "AXSelectedTextRange", "AXParent"}, 0, &slots);
        auto focused = desktop_test::focused();
        // Finding the focus and reading it are separate calls, and a reload can come between them,
        // so this read may meet an element that is already stale.
        if (focused) desktop_test::read(focused, "AXValue");
        // A reload makes the old handle stale, so it is fetched again to keep the reads aimed at
        // the current world.
        doc = elementWithId("doc");
      }
    });
  }
  for (int i = 0; i < 50; ++i) load(kEditor);
  // The flag must be set before the joins, or the readers would never leave their loops.
  stop = true;
  for (auto& t : readers) t.join();
}

}  // namespace
