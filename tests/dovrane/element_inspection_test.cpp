// Element-level operations: the element info record from every kind of slot, the derived
// keys, readable text, visibility, the browser list and the web-area search.
#include "desktop_fixture.h"

#include <element_inspection.h>

#include <gtest/gtest.h>

namespace {

using namespace dovrane_test;

// One row of the record table: the element goes into a fresh desktop as the focused element, and
// the text is what its serialised record must equal. "{}" covers both a record with nothing in it
// and one that cannot be serialised.
struct InfoCase {
  const char* name;
  json element;
  const char* expected;  // JSON text; compared as JSON, or exactly when "{}"
};

class ElementInfo : public testing::TestWithParam<InfoCase> {};

TEST_P(ElementInfo, RecordSerialisesAsExpected) {
  const InfoCase& c = GetParam();
  // The element must be the focused one because the test reaches it through focusedElement(). As a
  // side effect its record carries "focused":true unless the row empties AXFocused or makes it
  // fail.
  loadDesktop(focusedElementDesktop(c.element));
  auto json = dovrane::serializeElementInfo(dovrane::getElementInfo(focusedElement()));
  // A serialiser that gives no string is folded into "{}" here, so this test cannot tell that case
  // from a string that is itself "{}".
  const std::string text = json ? *json : "{}";
  if (std::string(c.expected) == "{}") {
    EXPECT_EQ(text, "{}");
  } else {
    // Comparing parsed values ignores key order and spacing, so rows can be wrapped freely. The
    // local variable hides the json alias, but a name before :: is looked up only among types and
    // namespaces, so json::parse still means the library type.
    EXPECT_EQ(json::parse(text), json::parse(c.expected)) << text;
  }
}

// Most rows set AXFocused to null to keep "focused" out of the expected text. Values keep their
// own kind: a help of 42 stays a number, while the class list {"first", 3, "second", point} keeps
// just its two strings. Bounds need both halves: a position without a size, or the reverse, spoils
// the whole record and gives "{}", whereas losing both merely leaves the bounds out. A size stored
// under AXPosition counts as no position, so that row ends with a lone size too.
const InfoCase kInfoCases[] = {
    {"every_slot_type",
     {{"role", "AXTextField"},
      {"subrole", "AXSecureTextField"},
      {"identifier", "name-field"},
      {"description", "Name"},
      {"title", "Your name"},
      {"placeholder", "Jane"},
      {"position", {10, 20}},
      {"size", {300, 40}},
      {"attributes",
       {{"AXHelp", 42},
        {"AXEnabled", true},
        {"AXSelected", false},
        {"AXURL", {{"url", "https://example.com/a?b=1"}}},
        {"AXDOMIdentifier", 4.5},
        {"AXDOMClassList", {"first", 3, "second", {{"point", {1, 2}}}}}}}},
     R"({"role":"AXTextField","subrole":"AXSecureTextField","identifier":"name-field","label":"Name",
         "title":"Your name","help":42,"placeholder":"Jane","enabled":true,"focused":true,"selected":false,
         "url":"https://example.com/a?b=1","bounds":{"x":10,"y":20,"width":300,"height":40},
         "domIdentifier":4.5,"domClassList":["first","second"],"editable":true,"multiline":false})"},
    {"whole_read_fails_gives_empty_record", {{"role", "AXTextField"}, {"multipleReadError", -25204}}, "{}"},
    {"error_values_are_left_out",
     {{"role", "AXButton"}, {"title", "OK"}, {"failingAttributes", {{"AXTitle", -25204}, {"AXFocused", -25212}}}},
     R"({"role":"AXButton","editable":false,"multiline":false})"},
    {"empty_slots_are_left_out",
     {{"role", "AXButton"}, {"attributes", {{"AXTitle", nullptr}, {"AXFocused", nullptr}}}},
     R"({"role":"AXButton","editable":false,"multiline":false})"},
    {"url_without_string_gives_empty_string",
     {{"role", "AXLink"}, {"attributes", {{"AXURL", {{"url", ""}}}, {"AXFocused", nullptr}}}},
     R"({"role":"AXLink","url":"","editable":false,"multiline":false})"},
    {"values_of_other_kinds_store_nothing",
     {{"role", "AXGroup"},
      {"attributes",
       {{"AXTitle", {{"point", {1, 2}}}},
        {"AXHelp", {{"element", "win"}}},
        {"AXDescription", {{"range", {0, 3}}}},
        {"AXFocused", nullptr}}}},
     R"({"role":"AXGroup","editable":false,"multiline":false})"},
    {"lone_position_cannot_be_serialised", {{"role", "AXButton"}, {"position", {1, 2}}}, "{}"},
    {"lone_size_cannot_be_serialised", {{"role", "AXButton"}, {"size", {1, 2}}}, "{}"},
    {"position_that_is_a_size_leaves_a_lone_size",
     {{"role", "AXButton"}, {"attributes", {{"AXPosition", {{"size", {5, 6}}}}, {"AXSize", {{"size", {3, 4}}}}}}},
     "{}"},
    {"position_and_size_that_fail_store_nothing",
     {{"role", "AXButton"}, {"failingAttributes", {{"AXPosition", -25204}, {"AXSize", -25204}}},
      {"attributes", {{"AXFocused", nullptr}}}},
     R"({"role":"AXButton","editable":false,"multiline":false})"},
    {"combo_box_is_editable", {{"role", "AXComboBox"}, {"attributes", {{"AXFocused", nullptr}}}},
     R"({"role":"AXComboBox","editable":true,"multiline":false})"},
    {"text_area_without_subrole_is_multiline", {{"role", "AXTextArea"}, {"attributes", {{"AXFocused", nullptr}}}},
     R"({"role":"AXTextArea","editable":true,"multiline":true})"},
    {"multiline_subrole_decides",
     {{"role", "AXTextArea"}, {"subrole", "AXMultiLineTextArea"}, {"attributes", {{"AXFocused", nullptr}}}},
     R"({"role":"AXTextArea","subrole":"AXMultiLineTextArea","editable":true,"multiline":true})"},
    {"other_subrole_decides_against_the_role",
     {{"role", "AXTextArea"}, {"subrole", "AXPlainText"}, {"attributes", {{"AXFocused", nullptr}}}},
     R"({"role":"AXTextArea","subrole":"AXPlainText","editable":true,"multiline":false})"},
    {"subrole_without_role",
     {{"subrole", "AXMultiLineTextField"}, {"attributes", {{"AXFocused", nullptr}}}},
     R"({"subrole":"AXMultiLineTextField","multiline":true})"},
    {"role_that_is_not_a_string_derives_nothing",
     {{"attributes", {{"AXRole", 7}, {"AXFocused", nullptr}}}},
     R"({"role":7})"},
};

// The row's name becomes the test's suffix, as in
// Records/ElementInfo.RecordSerialisesAsExpected/combo_box_is_editable. GoogleTest needs these
// names unique within the suite and made of letters, digits and underscores, so a new row must
// follow that.
INSTANTIATE_TEST_SUITE_P(Records, ElementInfo, testing::ValuesIn(kInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An expected nullopt means that the element has no readable text, which is a different answer
// from an empty string.
struct TextCase {
  const char* name;
  json element;
  std::optional<std::string> expected;
};

class ElementText : public testing::TestWithParam<TextCase> {};

TEST_P(ElementText, ReadableTextAsExpected) {
  const TextCase& c = GetParam();
  loadDesktop(focusedElementDesktop(c.element));
  EXPECT_EQ(dovrane::getElementText(focusedElement()), c.expected);
}

// Whitespace decides whether there is text but is not cut off: "  word  " comes back with its
// spaces, while "   " gives nothing. A newline, a no-break space and U+2028 count as whitespace
// here; a tab does not. The title stands in for a blank value in the AXUnknown timestamp cell,
// where "" falls back to " 10:41 ", but a text field with just a title has no text.
const TextCase kTextCases[] = {
    {"static_text_untrimmed", {{"role", "AXStaticText"}, {"value", "  word  "}}, "  word  "},
    {"text_field_of_spaces", {{"role", "AXTextField"}, {"value", "   "}}, std::nullopt},
    {"text_field_without_value_ignores_title", {{"role", "AXTextField"}, {"title", "Title"}}, std::nullopt},
    {"search_field", {{"role", "AXSearchField"}, {"value", "query"}}, "query"},
    {"combo_box", {{"role", "AXComboBox"}, {"value", "choice"}}, "choice"},
    {"text_area_keeps_newlines", {{"role", "AXTextArea"}, {"value", "a\nb\n"}}, "a\nb\n"},
    {"button_has_no_text", {{"role", "AXButton"}, {"title", "OK"}, {"value", "OK"}}, std::nullopt},
    {"no_role", {{"value", "text"}}, std::nullopt},
    {"value_that_is_not_a_string", {{"role", "AXStaticText"}, {"attributes", {{"AXValue", 5}}}}, std::nullopt},
    {"whole_read_fails", {{"role", "AXStaticText"}, {"value", "x"}, {"multipleReadError", -25204}}, std::nullopt},
    {"message_cell_value", {{"role", "AXUnknown"}, {"identifier", "MMTextMessageCellView"}, {"value", "hi"}}, "hi"},
    {"timestamp_cell_falls_back_to_title",
     {{"role", "AXUnknown"}, {"identifier", "MMTimeStampCellView"}, {"value", ""}, {"title", " 10:41 "}}, " 10:41 "},
    {"cell_with_blank_value_and_title",
     {{"role", "AXUnknown"}, {"identifier", "MMTimeStampCellView"}, {"value", " "}, {"title", "\n"}}, std::nullopt},
    {"unknown_with_other_identifier", {{"role", "AXUnknown"}, {"identifier", "Other"}, {"value", "hi"}}, std::nullopt},
    {"unknown_without_identifier", {{"role", "AXUnknown"}, {"value", "hi"}}, std::nullopt},
    {"tab_is_not_whitespace", {{"role", "AXStaticText"}, {"value", "\t"}}, "\t"},
    {"no_break_space_is_whitespace", {{"role", "AXStaticText"}, {"value", "\u00a0\u2028"}}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Texts, ElementText, testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct VisibleCase {
  const char* name;
  json element;
  bool visible;
};

class ElementVisible : public testing::TestWithParam<VisibleCase> {};

TEST_P(ElementVisible, VerdictAsExpected) {
  loadDesktop(focusedElementDesktop(GetParam().element));
  EXPECT_EQ(dovrane::isElementVisible(focusedElement()), GetParam().visible);
}

// An element counts as visible unless something readable says otherwise: AXHidden being true, or a
// size such as 0 by 50 or 5 by -1. A size that fails, or that holds a point, proves nothing. In
// the last row even a 0 by 0 size is ignored, because the whole read fails before it can be seen.
const VisibleCase kVisibleCases[] = {
    {"plain", {{"role", "AXButton"}, {"size", {10, 10}}}, true},
    {"hidden", {{"role", "AXButton"}, {"size", {10, 10}}, {"attributes", {{"AXHidden", true}}}}, false},
    {"not_hidden", {{"role", "AXButton"}, {"attributes", {{"AXHidden", false}}}}, true},
    {"zero_width", {{"role", "AXButton"}, {"size", {0, 50}}}, false},
    {"negative_height", {{"role", "AXButton"}, {"size", {5, -1}}}, false},
    {"size_unreadable", {{"role", "AXButton"}, {"failingAttributes", {{"AXSize", -25204}}}}, true},
    {"size_of_another_kind", {{"role", "AXButton"}, {"attributes", {{"AXSize", {{"point", {0, 0}}}}}}}, true},
    {"whole_read_fails", {{"role", "AXButton"}, {"size", {0, 0}}, {"multipleReadError", -25204}}, true},
};

INSTANTIATE_TEST_SUITE_P(Visibility, ElementVisible, testing::ValuesIn(kVisibleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BrowserList, ExactCaseSensitiveMatches) {
  for (const char* id : {"com.apple.Safari", "com.google.Chrome", "com.microsoft.edgemac", "org.mozilla.firefox",
                         "com.vivaldi.Vivaldi", "com.operasoftware.Opera", "org.chromium.Chromium",
                         "com.brave.Browser", "com.apple.Safari.WebApp", "firefox-esr", "firefox", "chromium",
                         "google-chrome", "microsoft-edge", "brave-browser", "vivaldi-stable", "org.gnome.Epiphany"})
    EXPECT_TRUE(dovrane::isBrowserApp(std::string(id))) << id;
  // Near misses of listed identifiers: another letter case, a trailing space, a bare prefix, an
  // added ".desktop". A prefix or case-insensitive comparison would let some of them through.
  for (const char* id : {"com.google.chrome", "com.apple.Safari ", "com.apple", "", "com.apple.TextEdit",
                         "firefox.desktop", "Chromium", "org.gnome.TextEditor"})
    EXPECT_FALSE(dovrane::isBrowserApp(std::string(id))) << id;
  // An application without an identifier is not a browser.
  EXPECT_FALSE(dovrane::isBrowserApp(std::nullopt));
}

// The focused element is "root"; the web area search runs under it.
std::optional<std::string> webAreaIdUnder(json root, int maxDepth = 10) {
  // The fixed id makes this element the focused one, and lets a tree refer back to it with {"ref",
  // "root"}.
  root["id"] = "root";
  auto desktop = focusedElementDesktop(root);
  loadDesktop(desktop);
  auto found = dovrane::findWebArea(focusedElement(), maxDepth, 0);
  if (!found) return std::nullopt;
  std::optional<platform::ax::Value> title;
  platform::ax::copyAttributeValue(found, "AXTitle", &title);
  // The title serves as the name of the web area that was found. "?" keeps a hit without a string
  // title apart from nullopt, which means no hit.
  return title && title->get<std::string>() ? *title->get<std::string>() : "?";
}

json webArea(const std::string& title) { return {{"role", "AXWebArea"}, {"title", title}}; }

// A root group with `leaf` at the bottom of a chain of `levels` groups under it.
json chain(int levels, json leaf) {
  json e = std::move(leaf);
  // Each pass wraps the tree so far in one more group, and the last group made is the root.
  // chain(2, leaf) therefore makes three groups, with the leaf three levels below the outermost.
  for (int i = 0; i < levels + 1; ++i) e = group(json::array({e}));
  return e;
}

TEST(FindWebArea, DepthFirstInDocumentOrder) {
  // The first child's subtree is searched before the second child is tested.
  json root = group(json::array({group(json::array({group(json::array({webArea("deep")}))})), webArea("shallow")}));
  // "deep" lies three levels down and "shallow" one, so a breadth-first search would answer
  // "shallow".
  EXPECT_EQ(webAreaIdUnder(root), "deep");
}

TEST(FindWebArea, ElementItselfIsNeverTested) {
  json root = webArea("self");
  // The empty group gives the search one element to look at, so the missing answer does not come
  // from a childless root.
  root["children"] = json::array({group(json::array())});
  EXPECT_EQ(webAreaIdUnder(root), std::nullopt);
}

TEST(FindWebArea, LooksTenLevelsDownByDefault) {
  // chain(n, leaf) puts the leaf n + 1 levels below the root.
  EXPECT_EQ(webAreaIdUnder(chain(9, webArea("at ten"))), "at ten");
  EXPECT_EQ(webAreaIdUnder(chain(10, webArea("at eleven"))), std::nullopt);
  // A limit of 0 does not even reach the root's own children; with 1 the same tree gives its web
  // area.
  EXPECT_EQ(webAreaIdUnder(chain(0, webArea("one down")), 0), std::nullopt);
  EXPECT_EQ(webAreaIdUnder(chain(0, webArea("one down")), 1), "one down");
}

TEST(FindWebArea, FailingChildrenReadEndsOnlyThatSubtree) {
  json broken = group(json::array({webArea("hidden")}));
  // The web area "hidden" exists but cannot be reached, because its parent's list of children
  // fails to read.
  broken["failingAttributes"] = {{"AXChildren", -25204}};
  json unreadableRole = webArea("unreadable");
  // This one is reached, but without a readable role it cannot be recognised as a web area. The
  // search must then go on to its sibling "next".
  unreadableRole["failingAttributes"] = {{"AXRole", -25204}};
  EXPECT_EQ(webAreaIdUnder(group(json::array({broken, unreadableRole, webArea("next")}))), "next");
}

TEST(FindWebArea, CyclicTreeEndsWithoutAnswer) {
  // Every group lists the root again: the search meets each element once and stops.
  json loop = group(json::array({json{{"ref", "root"}}, json{{"ref", "root"}}}));
  // Five references lead from the root's children back to the root: two in each loop and one in
  // the last group. Without a record of visited elements the paths would multiply by five every
  // two levels.
  json root = group(json::array({loop, loop, group(json::array({json{{"ref", "root"}}}))}));
  // The limit of 1000 is far too high to end the search in practice, so it is remembering visited
  // elements that has to stop it.
  EXPECT_EQ(webAreaIdUnder(root, 1000), std::nullopt);
}

}  // namespace
