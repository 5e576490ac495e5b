// The roads that read other applications through the accessibility interface, under
// accessibility faults: libdovrane's exports (synchronous and asynchronous) and libwendrel's
// input state and selection, on an editor (plain text fields) and on a browser (web area,
// text markers). Whatever single read fails (or every read from then on), each export
// returns one of its documented forms, and each asynchronous one calls back exactly once,
// on the main thread.
#include "sweep.h"

#include <dovrane.h>
#include <wendrel.h>

#include <common/text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace reliability {
namespace {

// These nodes carry no id because nothing else in the desktop refers to them.
json staticText(const std::string& text) { return {{"role", "AXStaticText"}, {"value", text}}; }

// TextEdit: a window with text before and after a text area holding "Hello wörld 👋🏽" with
// "wörld" selected.
json editorDesktop() {
  // The selection is a start and a length: 6 skips "Hello " and 5 covers "wörld", which gives the
  // indexes 6 and 11 expected further down. The emoji comes after the selection, so it does not
  // shift these numbers, but the text after the selection has to keep it whole.
  json area = {{"id", "area"}, {"role", "AXTextArea"}, {"value", "Hello wörld 👋🏽"}, {"selection", {6, 5}}};
  json window = {{"id", "window"},
                 {"title", "Notes"},
                 {"position", {10, 30}},
                 {"size", {640, 480}},
                 {"windowNumber", 42},
                 {"settable", {"AXEnhancedUserInterface"}},
                 {"children", {staticText("Title line"), area, staticText("Footer line")}}};
  // focusedWindow, mainWindow and focusedElement name nodes by the ids given above, and frontmost
  // names the application by its pid; change them together.
  json app = {{"pid", 501},         {"name", "TextEdit"},         {"bundleId", "com.apple.TextEdit"},
              {"windows", {window}}, {"focusedWindow", "window"}, {"mainWindow", "window"},
              {"focusedElement", "area"}};
  return {{"applications", {app}}, {"frontmost", 501}};
}

// Chrome: a page with a search field that offers text markers, its selection made
// backwards.
json browserDesktop() {
  // "illustrative " is 13 characters long and "examples" 8, so the selection runs from 13 to 21,
  // the end of the value, and nothing follows it.
  json field = {{"id", "q"},
                {"role", "AXTextField"},
                {"value", "illustrative examples"},
                {"selection", {13, 8}},
                {"textMarkers", true},
                {"backwardSelection", true},
                {"attributes", {{"AXDOMIdentifier", "q"}, {"AXDOMClassList", {"search"}}}}};
  json page = {{"id", "page"},
               {"role", "AXWebArea"},
               {"attributes", {{"AXURL", {{"url", "https://example.com/"}}}, {"AXTitle", "Example"}}},
               {"children", {staticText("Search: "), field, staticText("More information...")}}};
  json window = {{"id", "window"},
                 {"title", "Example"},
                 {"position", {0, 25}},
                 {"size", {1280, 775}},
                 {"windowNumber", 9},
                 {"settable", {"AXEnhancedUserInterface"}},
                 {"children", {staticText("Tab"), page}}};
  json app = {{"pid", 640},         {"name", "Chrome"},           {"bundleId", "com.google.Chrome"},
              {"windows", {window}}, {"focusedWindow", "window"}, {"mainWindow", "window"},
              {"focusedElement", "q"}};
  return {{"applications", {app}}, {"frontmost", 640}};
}

std::optional<json> parseObject(const std::string& text) {
  // With exceptions turned off, malformed text yields a discarded value instead of throwing, so a
  // bad answer becomes a failed check with the text in its message. Valid JSON that is not an
  // object, such as an array, is turned down as well.
  auto value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// ---- the documented forms -------------------------------------------------------------

void checkAppInfo(const std::optional<std::string>& text, const FaultPoint&) {
  // The frontmost application is the workspace's, which no accessibility fault can hide.
  ASSERT_TRUE(text.has_value()) << "null app info with a frontmost application";
  auto info = parseObject(*text);
  ASSERT_TRUE(info) << *text;
  // These four strings, the three booleans and the two integers below must be there whichever read
  // failed.
  for (const char* key : {"appName", "bundleId", "executablePath", "bundlePath"}) {
    ASSERT_TRUE(info->contains(key) && (*info)[key].is_string()) << key << " in " << *text;
  }
  for (const char* key : {"isActive", "isHidden", "isTerminated"}) {
    ASSERT_TRUE(info->contains(key) && (*info)[key].is_boolean()) << key << " in " << *text;
  }
  for (const char* key : {"processId", "activationPolicy"}) {
    ASSERT_TRUE(info->contains(key) && (*info)[key].is_number_integer()) << key << " in " << *text;
  }
  // Beyond the nine required keys, six are optional: the three about the window, isWebBrowser and
  // the two about the web page. A fault may drop them, but no key from outside this set may
  // appear.
  static const std::set<std::string> known = {
      "appName",      "processId",   "bundleId",     "executablePath", "bundlePath", "isActive",
      "isHidden",     "isTerminated", "activationPolicy", "windowTitle", "windowBounds", "windowId",
      "isWebBrowser", "webURL",      "webTitle"};
  for (const auto& [key, _] : info->items()) { EXPECT_TRUE(known.count(key)) << "unknown key " << key; }
  // The key is either absent or true; a false value is not one of the forms.
  if (info->contains("isWebBrowser")) { EXPECT_EQ((*info)["isWebBrowser"], true); }
}

void checkElementInfo(const std::optional<std::string>& text, const FaultPoint&) {
  ASSERT_TRUE(text.has_value()) << "element info is never null";
  auto info = parseObject(*text);
  ASSERT_TRUE(info) << *text;
  static const std::set<std::string> known = {"role",  "subrole", "identifier", "label",         "title",
                                              "help",  "placeholder", "enabled", "focused",     "selected",
                                              "url",   "bounds",  "domIdentifier", "domClassList", "editable",
                                              "multiline"};
  // No key is required here, so an empty object passes. Faults may remove any detail, and only an
  // unknown key is an error.
  for (const auto& [key, _] : info->items()) { EXPECT_TRUE(known.count(key)) << "unknown key " << key; }
}

// Small enough that the text of either desktop exceeds it: in the editor "Title line" alone takes
// 10 of the 12 characters, so the limit has to cut something.
constexpr int32_t kVisibleBudget = 12;

void checkVisibleText(const std::optional<std::string>& text, const FaultPoint&) {
  ASSERT_TRUE(text.has_value()) << "visible text is never null";
  // Checked before counting, since a cut in the middle of a multi-byte character would leave
  // invalid UTF-8.
  ASSERT_TRUE(common::text::isValidUtf8(*text));
  // The budget counts the elements' characters; the line breaks that join them come on top.
  const auto breaks = static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n'));
  // With two line breaks in the answer, for example, up to 14 characters are accepted.
  EXPECT_LE(common::text::characterCount(*text), static_cast<std::size_t>(kVisibleBudget) + breaks) << *text;
}

void checkRelatedContent(const std::optional<std::string>& text, const FaultPoint&) {
  ASSERT_TRUE(text.has_value()) << "related content is never null";
  // Compared as exact strings, spacing included, so an error object with any other wording falls
  // through to the content checks and fails there.
  static const std::set<std::string> errors = {
      R"({"error": "Accessibility permission not granted"})", R"({"error": "Failed to get focused element"})",
      R"({"error": "Failed to serialize result"})", R"({"error": "Timeout occurred", "timeout": true})"};
  if (errors.count(*text)) return;
  auto content = parseObject(*text);
  ASSERT_TRUE(content) << *text;
  ASSERT_TRUE(content->contains("beforeContent") && (*content)["beforeContent"].is_string()) << *text;
  ASSERT_TRUE(content->contains("afterContent") && (*content)["afterContent"].is_string()) << *text;
  for (const auto& [key, value] : content->items()) {
    // The timeout mark may accompany the two texts, but only with the value true.
    if (key == "timeout") { EXPECT_EQ(value, true); }
    else EXPECT_TRUE(key == "beforeContent" || key == "afterContent") << "unknown key " << key;
  }
  // The limits match the 20 and 20 that both the synchronous and the asynchronous roads pass in;
  // change them together.
  EXPECT_LE(common::text::characterCount((*content)["beforeContent"].get<std::string>()), 20u);
  EXPECT_LE(common::text::characterCount((*content)["afterContent"].get<std::string>()), 20u);
}

// The input state: one of the fixed forms, or five consistent keys.
void checkInputState(const std::string& text, const std::string& selectionExpected) {
  if (text == R"({"error":"no_focused_element"})" || text == "{}" ||
      text == R"({"error": "Failed to serialize result"})") {
    return;
  }
  auto state = parseObject(text);
  ASSERT_TRUE(state) << text;
  // Exactly five keys, and the loops below require five by name, so together they leave no room
  // for an extra one.
  ASSERT_EQ(state->size(), 5u) << text;
  for (const char* key : {"beforeText", "selectedText", "afterText"})
    ASSERT_TRUE(state->contains(key) && (*state)[key].is_string()) << key << " in " << text;
  for (const char* key : {"startIndex", "endIndex"})
    ASSERT_TRUE(state->contains(key) && (*state)[key].is_number_integer()) << key << " in " << text;
  const auto before = (*state)["beforeText"].get<std::string>();
  const auto selected = (*state)["selectedText"].get<std::string>();
  // The indexes must agree with the texts in the same answer, counted in characters. For the
  // editor, "Hello " gives a start of 6 and "wörld" a difference of 5. An answer pieced together
  // from reads that disagree fails here.
  EXPECT_EQ((*state)["startIndex"].get<long>(), static_cast<long>(common::text::characterCount(before))) << text;
  EXPECT_EQ((*state)["endIndex"].get<long>() - (*state)["startIndex"].get<long>(),
            static_cast<long>(common::text::characterCount(selected)))
      << text;
  // A failed read may lose the selection, never invent another one.
  EXPECT_TRUE(selected.empty() || selected == selectionExpected) << text;
}

// ---- roads ---------------------------------------------------------------------------------

template <typename Check>
Road syncRoad(const char* name, json (*desktop)(), std::optional<std::string> (*call)(), Check check) {
  // The first step loads the desktop, the second calls the export and checks its answer at once,
  // as a synchronous result is ready on return. The lambdas copy the function pointers, because
  // the road outlives this function's parameters.
  return {name, Category::Accessibility, [desktop] { loadDesktop(desktop()); },
          [call, check](const FaultPoint& point) { check(call(), point); }};
}

// The callback type has no room for a context pointer, so results are collected in one shared
// object, created on first use. Every asynchronous road uses it, which is why each clears it in
// its setup.
Deliveries<std::optional<std::string>>& asyncResults() {
  static Deliveries<std::optional<std::string>> d;
  return d;
}
void onAsyncResult(char* result) { asyncResults().add(takeString(result)); }

template <typename Check>
Road asyncRoad(const char* name, json (*desktop)(), void (*call)(dovrane_result_callback), Check check) {
  return {name, Category::Accessibility,
          [desktop] {
            // Clearing matters as much as loading: a result left from an earlier run would end the
            // wait at once and spoil the count of one.
            loadDesktop(desktop());
            asyncResults().clear();
          },
          [call](const FaultPoint&) {
            // The wait ends at the first result rather than at a count of exactly one, so a
            // request that calls back twice in one turn does not keep it waiting; the check step
            // then rejects the count of two.
            call(onAsyncResult);
            // The work runs on a worker (where the fault strikes); the result waits for
            // the main queue.
            serveUntil([] { return asyncResults().count() > 0; });
          },
          [check](const FaultPoint& point) {
            // This has to stop the check on failure, since the last line takes the front of a list
            // that would be empty if no callback had come.
            ASSERT_EQ(asyncResults().count(), 1u) << "exactly one callback per request";
            EXPECT_TRUE(asyncResults().allOnMainThread());
            check(asyncResults().values().front(), point);
          }};
}

// These wrappers fix the arguments and give the exports the one signature that syncRoad accepts.
std::optional<std::string> appInfo() { return takeString(getFocusedAppInfo()); }
std::optional<std::string> elementInfo() { return takeString(getFocusedElementInfo()); }
std::optional<std::string> visibleText() { return takeString(getFocusedVisibleText(kVisibleBudget, 0)); }
std::optional<std::string> relatedContent() { return takeString(getFocusedElementRelatedContent(20, 20, 0)); }

class FocusContextFaults : public SweepTest {};

TEST_F(FocusContextFaults, SynchronousExportsKeepToTheirForms) {
  // The list holds pointers to the two builder functions, so comparing `desktop` with
  // editorDesktop below tells which one is in use.
  for (auto desktop : {editorDesktop, browserDesktop}) {
    for (const Road& road : {syncRoad("getFocusedAppInfo", desktop, appInfo, checkAppInfo),
                             syncRoad("getFocusedElementInfo", desktop, elementInfo, checkElementInfo),
                             syncRoad("getFocusedVisibleText", desktop, visibleText, checkVisibleText),
                             syncRoad("getFocusedElementRelatedContent", desktop, relatedContent,
                                      checkRelatedContent)}) {
      SCOPED_TRACE(std::string(road.name) + (desktop == editorDesktop ? " in the editor" : " in the browser"));
      // A sweep that returns zero fails the test even when none of its checks complained.
      EXPECT_GT(sweep(road), 0);
    }
  }
}

TEST_F(FocusContextFaults, AsynchronousExportsCallBackOnceOnTheMainThread) {
  for (auto desktop : {editorDesktop, browserDesktop}) {
    // Each asynchronous export is held to the same form check as its synchronous twin. Lambdas
    // that capture nothing convert to the plain function pointer asyncRoad takes, and they supply
    // the same budgets as the wrappers above.
    for (const Road& road :
         {asyncRoad("getFocusedAppInfoAsync", desktop, getFocusedAppInfoAsync, checkAppInfo),
          asyncRoad("getFocusedElementInfoAsync", desktop, getFocusedElementInfoAsync, checkElementInfo),
          asyncRoad(
              "getFocusedVisibleTextAsync", desktop,
              [](dovrane_result_callback cb) { getFocusedVisibleTextAsync(kVisibleBudget, 0, cb); }, checkVisibleText),
          asyncRoad(
              "getFocusedElementRelatedContentAsync", desktop,
              [](dovrane_result_callback cb) { getFocusedElementRelatedContentAsync(20, 20, 0, cb); },
              checkRelatedContent)}) {
      SCOPED_TRACE(std::string(road.name) + (desktop == editorDesktop ? " in the editor" : " in the browser"));
      EXPECT_GT(sweep(road), 0);
    }
  }
}

TEST_F(FocusContextFaults, EnhancedInterfaceSwitchKeepsToItsCodes) {
  for (auto desktop : {editorDesktop, browserDesktop}) {
    SCOPED_TRACE(desktop == editorDesktop ? "in the editor" : "in the browser");
    const Road road{"setFocusedWindowEnhancedUserInterface", Category::Accessibility,
                    [desktop] { loadDesktop(desktop()); },
                    [](const FaultPoint& point) {
                      const int32_t code = setFocusedWindowEnhancedUserInterface();
                      // Under a fault, -3 and -4 are accepted next to 0; any other code fails.
                      EXPECT_TRUE(code == 0 || code == -3 || code == -4) << code;
                      // The run without a fault has to succeed. Both desktops list
                      // AXEnhancedUserInterface as settable on their focused window, so a desktop
                      // added here needs that too.
                      if (point.clean()) { EXPECT_EQ(code, 0); }
                    }};
    EXPECT_GT(sweep(road), 0);
  }
}

TEST_F(FocusContextFaults, InputStateAndSelectionKeepToTheirForms) {
  struct Case {
    const char* name;
    json (*desktop)();
    const char* selection;
    const char* cleanState;
  };
  // The indexes follow the order of the text, not the direction of the selection: the browser's
  // was made backwards, yet it starts at 13 and ends at 21.
  const Case cases[] = {
      {"value path", editorDesktop, "wörld",
       R"({"afterText":" 👋🏽","beforeText":"Hello ","endIndex":11,"selectedText":"wörld","startIndex":6})"},
      {"marker path", browserDesktop, "examples",
       R"({"afterText":"","beforeText":"illustrative ","endIndex":21,"selectedText":"examples","startIndex":13})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing the case by reference is enough, since the road is swept and dropped within the
    // same pass of the loop.
    const Road state{"getCurrentInputState", Category::Accessibility, [&c] { loadDesktop(c.desktop()); },
                     [&c](const FaultPoint& point) {
                       const auto text = takeString(getCurrentInputState());
                       ASSERT_TRUE(text.has_value());
                       checkInputState(*text, c.selection);
                       // Both sides are parsed before comparing, so the order of keys and the
                       // spacing do not matter. Without this exact match a state of "{}" would
                       // pass every time, as checkInputState accepts it.
                       if (point.clean()) { EXPECT_EQ(json::parse(*text), json::parse(c.cleanState)); }
                     }};
    EXPECT_GT(sweep(state), 0);
    const Road selected{"getSelectedText", Category::Accessibility, [&c] { loadDesktop(c.desktop()); },
                        [&c](const FaultPoint& point) {
                          const auto text = takeString(getSelectedText());
                          ASSERT_TRUE(text.has_value());
                          // A fault may cost the whole selection, but a part of it or some other
                          // text is an error.
                          EXPECT_TRUE(text->empty() || *text == c.selection) << *text;
                          // An export that always returned an empty string would satisfy the line
                          // above; the clean run rules that out.
                          if (point.clean()) { EXPECT_EQ(*text, c.selection); }
                        }};
    EXPECT_GT(sweep(selected), 0);
  }
}

}  // namespace
}  // namespace reliability
