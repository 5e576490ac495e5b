// Loading scenarios (all or nothing), the shipped scenarios, and snapshots of the desktop.
#include "desktop_fixture.h"

#include <platform/events.h>
#include <platform/pasteboard.h>
#include <platform/workspace.h>

#include <nlohmann/json.hpp>
#include <tree_paths.h>

#include <filesystem>

namespace {

using desktop_test::DesktopTest;
namespace sim = platform::sim;

std::filesystem::path scenarioDir() {
  return dn_test::sourcePath("scenarios");
}

// Gives the application, its focused text and the pasteboard the recognisable value "kept", so
// that a refused load that changed any of them shows up in the checks below.
const char* kGood = R"({"applications": [{"pid": 501, "name": "Kept",
  "windows": [{"id": "w", "children": [{"id": "t", "role": "AXTextField", "value": "kept"}]}], "focusedElement": "t"}],
  "frontmost": 501, "pasteboard": {"items": [{"types": [{"type": "public.utf8-plain-text", "text": "kept"}]}]}})";

class ScenarioTest : public DesktopTest {};

// Loads the good desktop before each bad scenario, then expects the right code, a reason that
// names the culprit, and the good desktop unchanged. A new validation rule needs a case here.
TEST_F(ScenarioTest, BadScenariosAreRefusedAndLeaveThePreviousDesktop) {
  struct Case {
    const char* name;
    std::string json;
    int code;
    // A part of the reason that must appear in it. An empty string matches any reason, which suits
    // cases where the wording is left open.
    const char* reasonMentions;
  };
  // The brackets balance, so this is refused for its depth alone, and as kScenarioNotJson. A
  // reader that recursed without a limit could exhaust the stack on 100000 levels.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string deepElements = R"({"applications": [{"pid": 1, "windows": [)";
  // Each round opens an object and an array, so 240 elements are about 480 JSON levels. That has
  // to get through the JSON stage and be refused by the limit on elements, which is why the
  // expected code is kScenarioInvalid and not kScenarioNotJson.
  for (int i = 0; i < 240; ++i) deepElements += R"({"children": [)";
  deepElements += "{}";
  for (int i = 0; i < 240; ++i) deepElements += "]}";
  deepElements += "]}]}";
  // The reasons are meant to lead the author of a scenario to the spot: an unknown member is
  // quoted as written, and a wrong type is given with its path, as in "applications[0].pid".
  // References are checked within their application, so element "w" of pid 3 cannot be the focused
  // element of pid 4. The selection [1, 5] fails because "ab" has only two characters.
  const Case cases[] = {
      {"not JSON", "{\"applications\": [", sim::kScenarioNotJson, "JSON"},
      {"empty text", "", sim::kScenarioNotJson, "JSON"},
      {"a top-level array", "[]", sim::kScenarioInvalid, "object"},
      {"nesting far too deep", deep, sim::kScenarioNotJson, ""},
      {"elements nested too deeply", deepElements, sim::kScenarioInvalid, "deep"},
      {"unknown section", R"({"applicatons": []})", sim::kScenarioInvalid, "applicatons"},
      {"wrong type of a section", R"({"trusted": "yes"})", sim::kScenarioInvalid, "trusted"},
      {"wrong type of a member", R"({"applications": [{"pid": "501"}]})", sim::kScenarioInvalid, "applications[0].pid"},
      {"missing pid", R"({"applications": [{"name": "x"}]})", sim::kScenarioInvalid, "pid"},
      {"duplicate pid", R"({"applications": [{"pid": 3}, {"pid": 3}]})", sim::kScenarioInvalid, "duplicate pid"},
      {"duplicate element id",
       R"({"applications": [{"pid": 3, "windows": [{"id": "a"}, {"id": "a"}]}]})", sim::kScenarioInvalid, "duplicate id"},
      {"malformed element (unknown key)",
       R"({"applications": [{"pid": 3, "windows": [{"chidren": []}]}]})", sim::kScenarioInvalid, "chidren"},
      {"element value that is not text",
       R"({"applications": [{"pid": 3, "windows": [{"value": 5}]}]})", sim::kScenarioInvalid, "value"},
      {"selection outside the text",
       R"({"applications": [{"pid": 3, "windows": [{"value": "ab", "selection": [1, 5]}]}]})", sim::kScenarioInvalid,
       "selection"},
      {"dangling child reference",
       R"({"applications": [{"pid": 3, "windows": [{"children": [{"ref": "nowhere"}]}]}]})", sim::kScenarioInvalid,
       "nowhere"},
      {"dangling focused element", R"({"applications": [{"pid": 3, "focusedElement": "nowhere"}]})", sim::kScenarioInvalid,
       "nowhere"},
      {"focused element of another application",
       R"({"applications": [{"pid": 3, "windows": [{"id": "w"}]}, {"pid": 4, "focusedElement": "w"}]})",
       sim::kScenarioInvalid, "not an element of this application"},
      {"dangling element value",
       R"({"applications": [{"pid": 3, "windows": [{"attributes": {"AXTitleUIElement": {"element": "x"}}}]}]})",
       sim::kScenarioInvalid, "\"x\""},
      {"unknown value kind",
       R"({"applications": [{"pid": 3, "windows": [{"attributes": {"AXFrame": {"rect": [0, 0, 1, 1]}}}]}]})",
       sim::kScenarioInvalid, "rect"},
      {"dangling frontmost", R"({"frontmost": 9})", sim::kScenarioInvalid, "frontmost"},
      {"error code zero",
       R"({"applications": [{"pid": 3, "windows": [{"failingAttributes": {"AXTitle": 0}}]}]})", sim::kScenarioInvalid,
       "AXTitle"},
      {"bad base64", R"({"pasteboard": {"items": [{"types": [{"type": "a", "base64": "!!"}]}]}})",
       sim::kScenarioInvalid, "base64"},
      {"pasteboard type without data", R"({"pasteboard": {"items": [{"types": [{"type": "a"}]}]}})",
       sim::kScenarioInvalid, "text"},
      {"bad cost mode", R"({"accessibility": {"costMode": "hurry"}})", sim::kScenarioInvalid, "costMode"},
      {"relative application path", R"({"installedApplications": [{"name": "A", "path": "A.app"}]})",
       sim::kScenarioInvalid, "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reloaded for every case, so that one case that damages the desktop does not make the
    // following ones fail as well.
    load(kGood);
    auto result = sim::loadScenario(c.json);
    EXPECT_EQ(result.code, c.code) << result.reason;
    EXPECT_NE(result.reason.find(c.reasonMentions), std::string::npos) << result.reason;
    // The previous desktop is still in place, every part of it.
    auto text = sim::focusedText();
    // Fatal because text is dereferenced next; it ends the whole test, and SCOPED_TRACE names the
    // case that caused it.
    ASSERT_TRUE(text);
    EXPECT_EQ(text->value, "kept");
    EXPECT_EQ(platform::workspace::frontmostApplication()->localizedName, "Kept");
    EXPECT_EQ(platform::pasteboard::generalPasteboard().stringForType(platform::pasteboard::kTypeString), "kept");
    EXPECT_TRUE(platform::ax::isProcessTrusted());
  }
}

TEST_F(ScenarioTest, ShippedScenariosLoad) {
  // Counts the files that were tried, because a wrong or empty directory would otherwise pass
  // without loading anything.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scenarioDir())) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    auto result = sim::loadScenarioFile(entry.path().string());
    EXPECT_TRUE(result) << result.reason;
    ++count;
  }
  EXPECT_GE(count, 4);
  // A missing file has a code of its own, apart from the codes for bad JSON and for bad contents.
  EXPECT_EQ(sim::loadScenarioFile("/nonexistent/desk.json").code, sim::kScenarioUnreadableFile);
}

TEST_F(ScenarioTest, ShippedTextEditorAndBrowserAnswerAsDescribed) {
  ASSERT_TRUE(sim::loadScenarioFile((scenarioDir() / "text_editor.json").string()));
  auto text = sim::focusedText();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->id, "document");
  // Compares the text up to the cursor, which pins the selection and the value together: 35
  // characters, ending right after "Friday".
  EXPECT_EQ(text->value.substr(0, text->selectionLocation), "Dear Sam,\n\nThe meeting is on Friday");

  ASSERT_TRUE(sim::loadScenarioFile((scenarioDir() / "browser.json").string()));
  auto field = desktop_test::focused();
  std::optional<platform::ax::Value> selected;
  // The selection is read as an opaque marker range and handed back to the same element, which
  // turns it into text. Fatal because *selected is used in the next call.
  ASSERT_EQ(platform::ax::copyAttributeValue(field, "AXSelectedTextMarkerRange", &selected), platform::ax::kAXErrorSuccess);
  std::optional<platform::ax::Value> string;
  platform::ax::copyParameterizedAttributeValue(field, "AXStringForTextMarkerRange", *selected, &string);
  ASSERT_TRUE(string && string->is<std::string>());
  EXPECT_EQ(*string->get<std::string>(), "examples");
  // Found by its id in the scenario, not through the focus. AXURL must arrive as a Url value and
  // not as a plain string.
  auto url = desktop_test::read(sim::elementWithId("page"), "AXURL");
  ASSERT_TRUE(url && url->is<platform::ax::Url>());
  EXPECT_EQ(url->get<platform::ax::Url>()->absoluteString, "https://example.com/");
}

TEST_F(ScenarioTest, ResetGivesTheDefaultDesktop) {
  load(kGood);
  // Trust is withdrawn first, so that finding the process trusted afterwards proves that the reset
  // restores it along with the applications and the pasteboard.
  sim::setTrusted(false);
  sim::resetDesktop();
  EXPECT_TRUE(platform::ax::isProcessTrusted());
  EXPECT_FALSE(platform::workspace::frontmostApplication());
  EXPECT_TRUE(platform::workspace::runningApplications().empty());
  EXPECT_TRUE(platform::pasteboard::generalPasteboard().pasteboardItems()->empty());
  EXPECT_FALSE(sim::focusedText());
}

TEST_F(ScenarioTest, SnapshotShowsWhatAUserSees) {
  load(R"({"applications": [{"pid": 501, "name": "TextEdit", "bundleId": "com.apple.TextEdit",
             "windows": [{"children": [{"id": "doc", "role": "AXTextArea", "value": "Hello world", "selection": [5, 0]}]}],
             "focusedElement": "doc"}], "frontmost": 501,
           "pasteboard": {"items": [{"types": [{"type": "public.utf8-plain-text", "text": "hello"}]}]}})");
  auto snapshot = nlohmann::json::parse(sim::snapshotJson());
  EXPECT_EQ(snapshot["trusted"], true);
  // Compares whole objects, so a member added to the snapshot's application or focused element
  // makes this test fail until it is listed here.
  EXPECT_EQ(snapshot["frontmost"], (nlohmann::json{{"pid", 501}, {"name", "TextEdit"}, {"bundleId", "com.apple.TextEdit"}}));
  // The selection is a location and a length: [5, 0] is a cursor after "Hello" with nothing
  // selected.
  EXPECT_EQ(snapshot["focusedElement"],
            (nlohmann::json{{"id", "doc"}, {"role", "AXTextArea"}, {"value", "Hello world"}, {"selection", {5, 0}}}));
  EXPECT_EQ(snapshot["pasteboard"]["items"][0]["types"][0]["text"], "hello");
  EXPECT_TRUE(snapshot["postedEvents"].is_array());
  EXPECT_TRUE(snapshot.contains("layout"));

  // With nothing running, the snapshot must report both places as null and not keep the earlier
  // application or element.
  sim::resetDesktop();
  snapshot = nlohmann::json::parse(sim::snapshotJson());
  EXPECT_TRUE(snapshot["frontmost"].is_null());
  EXPECT_TRUE(snapshot["focusedElement"].is_null());
}

// The whole road: a scenario, keys pressed on the user's keyboard, the typed text in the
// focused field of the snapshot.
TEST_F(ScenarioTest, RoundTripTypedKeysReachTheFocusedField) {
  ASSERT_TRUE(sim::loadScenarioFile((scenarioDir() / "text_editor.json").string()));
  // Starts the round trip with no posted events left over from loading or earlier use.
  sim::clearPostedEvents();
  // Shift down, h, shift up, i, space: "Hi " at the cursor after "Friday".
  if (!sim::pressKey(56, true)) GTEST_SKIP() << "the window server does not take key presses yet (pressKey)";
  sim::pressKey(4, true);
  sim::pressKey(4, false);
  // Shift goes up before the second letter, so the first arrives as "H" and the second as "i". The
  // order of these calls decides the text.
  sim::pressKey(56, false);
  sim::pressKey(34, true);
  sim::pressKey(34, false);
  // The snapshot may be taken only after delivery, since the typed text reaches the field through
  // the events. Fatal, because the checks below mean nothing if delivery did not finish within the
  // limit.
  ASSERT_TRUE(sim::runUntilEventsDelivered(10.0));
  auto snapshot = nlohmann::json::parse(sim::snapshotJson());
  const std::string value = snapshot["focusedElement"]["value"];
  // The text lands between "Friday" and the full stop that already follows it in the document.
  EXPECT_NE(value.find("on FridayHi. Please"), std::string::npos) << value;
  // The cursor stood at 35 and moved on by the two typed characters, giving location 37 and length
  // 0.
  EXPECT_EQ(snapshot["focusedElement"]["selection"], nlohmann::json({37, 0}));
  EXPECT_EQ(snapshot["layout"], "us");
}

}  // namespace
