// The host-facing descriptions of the focus: application info, element info and the
// enhanced accessibility interface switch, through the C exports.
#include "desktop_fixture.h"

#include <dovrane.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace dovrane_test;

// Takes ownership of a result string.
std::optional<std::string> take(char* result) {
  // Null becomes nullopt, so that a test can tell a null export result from an empty string.
  if (result == nullptr) return std::nullopt;
  // The text is copied before freeString releases the buffer; reading the result after that call
  // would be a use after free.
  std::string text(result);
  freeString(result);
  return text;
}

// The window has no windowNumber, which is why the browser rows built on it expect no windowId.
json chromeWindow(json children) {
  return {{"id", "win"}, {"title", "Example - Chrome"}, {"position", {0, 25}}, {"size", {1200, 800}},
          {"children", std::move(children)}};
}

// The attributes are passed in raw form, so a row can make AXURL a URL object, a plain string or a
// number.
json webArea(json attributes) {
  return {{"role", "AXWebArea"}, {"attributes", std::move(attributes)}, {"children", {staticText("page text")}}};
}

json withApp(json scenario, json appKeys) {
  // Only the first application is changed, and keys already there are overwritten. A null value is
  // stored as null, not removed; rows use that to describe an application without a name or bundle
  // identifier.
  for (auto& [k, v] : appKeys.items()) scenario["applications"][0][k] = v;
  return scenario;
}

// What the export reports when no window can be read or permission is missing. Expected records
// are built from it with plus(), so a change here shifts nearly every row of the table.
const json kBase = {{"appName", "TextEdit"},
                    {"processId", kPid},
                    {"bundleId", "com.apple.TextEdit"},
                    {"executablePath", "unknown"},
                    {"bundlePath", "unknown"},
                    {"isActive", true},
                    {"isHidden", false},
                    {"isTerminated", false},
                    {"activationPolicy", 0}};

// A shallow merge in which the later object wins: a nested value such as windowBounds is replaced
// as a whole, not merged key by key. The arguments are copied or read only, so shared constants
// like kBase stay unchanged.
json plus(json object, const json& more) {
  for (auto& [k, v] : more.items()) object[k] = v;
  return object;
}

struct AppInfoCase {
  const char* name;
  json scenario;
  json expected;  // null: the export returns null
};

class AppInfo : public testing::TestWithParam<AppInfoCase> {};

TEST_P(AppInfo, ObjectAsExpected) {
  const AppInfoCase& c = GetParam();
  loadDesktop(c.scenario);
  auto result = take(getFocusedAppInfo());
  // A row whose expected value is written as nullptr holds JSON null, which here means that the
  // export returned no string at all.
  if (c.expected.is_null()) {
    EXPECT_EQ(result, std::nullopt);
  } else {
    // A fatal check, since the next line dereferences the result.
    ASSERT_TRUE(result);
    EXPECT_EQ(json::parse(*result), c.expected) << *result;
  }
}

// With no onScreenWindows in the scenario, number 77 is what comes back as windowId. Rows that
// pass their own list are matched against that list instead, and 77 no longer appears.
const json kDocWindow = {{"id", "win"}, {"title", "Notes.txt"}, {"position", {100, 50}}, {"size", {640, 480}},
                         {"windowNumber", 77}};

// On-screen windows around the focused window's bounds (100, 50, 640, 480).
json onScreen(json windows) { return {{"onScreenWindows", std::move(windows)}}; }
// The defaults repeat the frame of kDocWindow, so a row writes out only the numbers in which a
// listed window differs.
json listed(int pid, int number, double x, double y = 50, double w = 640, double h = 480) {
  return {{"ownerPID", pid}, {"windowNumber", number}, {"bounds", {{"x", x}, {"y", y}, {"width", w}, {"height", h}}}};
}

// windowId is left out because it depends on the list of on-screen windows in each row.
const json kWindowKeys = {{"windowTitle", "Notes.txt"},
                          {"windowBounds", {{"x", 100}, {"y", 50}, {"width", 640}, {"height", 480}}}};

// In the half-a-point row, window 1 has the right frame but another process and window 2 is off by
// 1. Window 3 is off by 0.5 in origin and 0.9 in size, yet it is accepted, and it wins over the
// exact match 4 because it comes first. A position that fails to read counts as (0, 0), so the
// window listed there matches; a position that reads as empty drops the bounds and the windowId
// with them. A web area URL that is a number is left out, while its title is kept.
const AppInfoCase kAppInfoCases[] = {
    {"no_frontmost_application", plus(oneWindowDesktop(kDocWindow), {{"frontmost", nullptr}}), nullptr},
    {"without_permission_only_the_base_record", oneWindowDesktop(kDocWindow, "", {}, {{"trusted", false}}), kBase},
    {"full_record", withApp(oneWindowDesktop(kDocWindow), {{"executablePath", "/Applications/TextEdit.app/Contents/MacOS/TextEdit"},
                                                          {"bundlePath", "/Applications/TextEdit.app"},
                                                          {"activationPolicy", 1}}),
     plus(plus(kBase, kWindowKeys), {{"executablePath", "/Applications/TextEdit.app/Contents/MacOS/TextEdit"},
                                     {"bundlePath", "/Applications/TextEdit.app"},
                                     {"activationPolicy", 1},
                                     {"windowId", 77}})},
    {"without_bundle_identifier_or_name", withApp(oneWindowDesktop(kDocWindow), {{"bundleId", nullptr}, {"name", nullptr}}),
     plus(plus(kBase, kWindowKeys), {{"bundleId", "unknown"}, {"appName", "unknown"}, {"windowId", 77}})},
    {"window_id_within_half_a_point",
     oneWindowDesktop(kDocWindow, "", {},
                      onScreen({listed(999, 1, 100), listed(kPid, 2, 101), listed(kPid, 3, 100.5, 49.5, 640.9, 479.1),
                                listed(kPid, 4, 100)})),
     plus(plus(kBase, kWindowKeys), {{"windowId", 3}})},
    {"window_id_one_point_off_does_not_match",
     oneWindowDesktop(kDocWindow, "", {}, onScreen({listed(kPid, 2, 101), listed(kPid, 3, 100, 51)})),
     plus(kBase, kWindowKeys)},
    {"position_unreadable_gives_zero_origin",
     oneWindowDesktop(plus(kDocWindow, {{"failingAttributes", {{"AXPosition", -25204}}}}), "", {},
                      onScreen({listed(kPid, 5, 0, 0)})),
     plus(plus(kBase, {{"windowTitle", "Notes.txt"}}),
          {{"windowBounds", {{"x", 0}, {"y", 0}, {"width", 640}, {"height", 480}}}, {"windowId", 5}})},
    {"position_empty_gives_no_bounds",
     oneWindowDesktop(plus(kDocWindow, {{"attributes", {{"AXPosition", nullptr}}}})),
     plus(kBase, {{"windowTitle", "Notes.txt"}})},
    {"empty_title_is_kept", oneWindowDesktop(plus(kDocWindow, {{"title", ""}})),
     plus(plus(kBase, kWindowKeys), {{"windowTitle", ""}, {"windowId", 77}})},
    {"window_read_fails", oneWindowDesktop(plus(kDocWindow, {{"multipleReadError", -25204}})), kBase},
    {"no_focused_window", withApp(oneWindowDesktop(kDocWindow), {{"focusedWindow", nullptr}}), kBase},
    {"browser_with_web_area_url_object",
     withApp(oneWindowDesktop(chromeWindow({group({staticText("tab title")}),
                                            webArea({{"AXURL", {{"url", "https://example.com/page?q=1"}}},
                                                     {"AXTitle", "Example page"}})})),
             {{"bundleId", "com.google.Chrome"}, {"name", "Google Chrome"}}),
     plus(kBase, {{"appName", "Google Chrome"},
                  {"bundleId", "com.google.Chrome"},
                  {"windowTitle", "Example - Chrome"},
                  {"windowBounds", {{"x", 0}, {"y", 25}, {"width", 1200}, {"height", 800}}},
                  {"isWebBrowser", true},
                  {"webURL", "https://example.com/page?q=1"},
                  {"webTitle", "Example page"}})},
    {"browser_web_area_string_url_without_title",
     withApp(oneWindowDesktop(chromeWindow({webArea({{"AXURL", "about:blank"}})})),
             {{"bundleId", "com.apple.Safari"}, {"name", "Safari"}}),
     plus(kBase, {{"appName", "Safari"},
                  {"bundleId", "com.apple.Safari"},
                  {"windowTitle", "Example - Chrome"},
                  {"windowBounds", {{"x", 0}, {"y", 25}, {"width", 1200}, {"height", 800}}},
                  {"isWebBrowser", true},
                  {"webURL", "about:blank"}})},
    {"browser_without_web_area",
     withApp(oneWindowDesktop(chromeWindow({staticText("just a window")})), {{"bundleId", "org.mozilla.firefox"}}),
     plus(kBase, {{"bundleId", "org.mozilla.firefox"},
                  {"windowTitle", "Example - Chrome"},
                  {"windowBounds", {{"x", 0}, {"y", 25}, {"width", 1200}, {"height", 800}}},
                  {"isWebBrowser", true}})},
    {"browser_whose_window_read_fails_still_looks_for_the_page",
     withApp(oneWindowDesktop(plus(chromeWindow({webArea({{"AXURL", 5}, {"AXTitle", "T"}})}),
                                   {{"multipleReadError", -25204}})),
             {{"bundleId", "com.brave.Browser"}}),
     plus(kBase, {{"bundleId", "com.brave.Browser"}, {"isWebBrowser", true}, {"webTitle", "T"}})},
};

INSTANTIATE_TEST_SUITE_P(Objects, AppInfo, testing::ValuesIn(kAppInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AppInfoLog, NoFrontmostApplicationWritesOneLine) {
  // A scenario without applications has no frontmost one either.
  loadDesktop(json::object());
  // The starting value differs from the expected nullopt, so the check below passes only if the
  // call really returned null.
  std::optional<std::string> result = "unset";
  auto lines = stdoutLinesOf([&] { result = take(getFocusedAppInfo()); });
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(lines, std::vector<std::string>{"Error: Could not get frontmost application"});
}

TEST(AppInfoLog, AccessibilityFocusedApplicationSuppliesTheWindow) {
  // The workspace's frontmost application gives the base record, the accessibility focus
  // the window; the window-number match uses the frontmost application's process.
  json scenario = oneWindowDesktop(kDocWindow);
  // Neither application is told about the other: this one has its own focused window, so the title
  // in the result shows which application was asked.
  json other = {{"pid", 600}, {"name", "Other"}, {"windows", {{{"id", "ow"}, {"title", "Other window"}}}},
                {"focusedWindow", "ow"}};
  scenario["applications"].push_back(other);
  // The frontmost application stays 501 while accessibility reports 600, so the two sources
  // disagree on purpose.
  scenario["accessibility"] = {{"focusedApplication", 600}};
  loadDesktop(scenario);
  auto result = take(getFocusedAppInfo());
  ASSERT_TRUE(result);
  auto object = json::parse(*result);
  EXPECT_EQ(object["appName"], "TextEdit");
  EXPECT_EQ(object["windowTitle"], "Other window");
  EXPECT_FALSE(object.contains("windowId"));
}

// The lines are the complete standard output of the call, in order. An empty list means that it
// must print nothing.
struct ElementInfoExportCase {
  const char* name;
  json scenario;
  const char* expected;  // compared as JSON unless "{}"
  std::vector<std::string> lines;
};

class ElementInfoExport : public testing::TestWithParam<ElementInfoExportCase> {};

TEST_P(ElementInfoExport, ResultAndLines) {
  const auto& c = GetParam();
  loadDesktop(c.scenario);
  std::optional<std::string> result;
  auto lines = stdoutLinesOf([&] { result = take(getFocusedElementInfo()); });
  // Unlike the application info, this export must return a string in every row: failures give
  // "{}", not null.
  ASSERT_TRUE(result);
  if (std::string(c.expected) == "{}") EXPECT_EQ(*result, "{}");
  else EXPECT_EQ(json::parse(*result), json::parse(c.expected)) << *result;
  EXPECT_EQ(lines, c.lines);
}

// The value "Hello" does not show up in the expected record, which describes the element without
// its text.
const json kTextArea = {{"id", "doc"}, {"role", "AXTextArea"}, {"value", "Hello"}};

// The printed number is the code of the read itself. It is 0 when the read succeeds but yields no
// element, so a line ending in 0 is still a failure to find the focus. The last row fails later,
// when the record is serialised, and gives "{}" without any line.
const ElementInfoExportCase kElementInfoCases[] = {
    {"focused_text_area", focusedElementDesktop(kTextArea),
     R"({"role":"AXTextArea","focused":true,"editable":true,"multiline":true})", {}},
    {"no_permission", oneWindowDesktop({{"children", {kTextArea}}}, "doc", {}, {{"trusted", false}}), "{}",
     {"Error: Accessibility permission not granted"}},
    {"no_focused_element", oneWindowDesktop({{"children", {kTextArea}}}), "{}",
     {"Failed to get focused element or error occurred. Error code: -25212"}},
    {"focused_element_read_succeeds_empty",
     withApp(oneWindowDesktop({{"children", {kTextArea}}}), {{"attributes", {{"AXFocusedUIElement", nullptr}}}}),
     "{}", {"Failed to get focused element or error occurred. Error code: 0"}},
    {"focused_element_read_fails",
     withApp(focusedElementDesktop(kTextArea), {{"failingAttributes", {{"AXFocusedUIElement", -25204}}}}), "{}",
     {"Failed to get focused element or error occurred. Error code: -25204"}},
    {"lone_size_gives_empty_object", focusedElementDesktop({{"role", "AXButton"}, {"size", {3, 4}}}), "{}", {}},
};

INSTANTIATE_TEST_SUITE_P(Exports, ElementInfoExport, testing::ValuesIn(kElementInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- setFocusedWindowEnhancedUserInterface ----------------------------------------------

struct EnhancedCase {
  const char* name;
  json scenario;
  int32_t code;
  std::vector<std::string> setOn;  // ids of the elements that took the attribute ("app": the application)
  std::vector<std::string> lines;
};

// The title repeats the id. The extra keys are merged last, so a row can add errors or override
// what is set here.
json window(const std::string& id, bool settable, json more = json::object()) {
  json w = {{"id", id}, {"title", id}};
  if (settable) w["settable"] = {"AXEnhancedUserInterface"};
  return plus(w, more);
}

// One application with `windows`; focused and main window as given (empty: none).
json enhancedDesktop(json windows, const std::string& focused, const std::string& main, json appKeys = json::object(),
                     json top = json::object()) {
  json a = {{"pid", kPid}, {"name", "Pages"}, {"bundleId", "com.apple.iWork.Pages"}, {"windows", std::move(windows)}};
  // An empty argument leaves the key out, which is not the same as an attribute set to null.
  // Without the key the focused window cannot be read and the main window stands in, giving 0;
  // with a null attribute the read succeeds with nothing and the call ends with -3.
  if (!focused.empty()) a["focusedWindow"] = focused;
  if (!main.empty()) a["mainWindow"] = main;
  json scenario = {{"applications", {plus(a, appKeys)}}, {"frontmost", kPid}};
  return plus(scenario, top);
}

bool enhancedOn(const platform::ax::ElementRef& element) {
  std::optional<platform::ax::Value> value;
  platform::ax::copyAttributeValue(element, "AXEnhancedUserInterface", &value);
  // get<bool>() gives a pointer, so the value's kind is checked first and the flag itself second.
  // A missing attribute or one of another kind counts as off.
  return value && value->get<bool>() && *value->get<bool>();
}

class EnhancedInterface : public testing::TestWithParam<EnhancedCase> {};

TEST_P(EnhancedInterface, CodeTargetAndLines) {
  const auto& c = GetParam();
  loadDesktop(c.scenario);
  // 99 is not a code used in the table, so a result that was never assigned cannot pass.
  int32_t code = 99;
  auto lines = stdoutLinesOf([&] { code = setFocusedWindowEnhancedUserInterface(); });
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(lines, c.lines);
  std::vector<std::string> setOn;
  // The ids cover the windows of all rows. Those missing from the current scenario give a null
  // element and are skipped, so one loop serves every row.
  for (const std::string id : {"main", "w1", "w2", "focused"})
    if (auto e = platform::sim::elementWithId(id); e && enhancedOn(e)) setOn.push_back(id);
  // The application has no id in the loop above, so it is looked up by process and added last;
  // "app" must therefore come last in a row's list.
  if (enhancedOn(platform::ax::createApplication(kPid))) setOn.push_back("app");
  // Comparing the whole list also proves that no second element was switched on after the first
  // success.
  EXPECT_EQ(setOn, c.setOn);
}

// The application needs the attribute present as well as settable: when its attribute names cannot
// be read, the call gives -4 although the attribute could be set.
const json kAppTakesIt = {{"attributes", {{"AXEnhancedUserInterface", false}}},
                          {"settable", {"AXEnhancedUserInterface"}}};

// The rows fix the order of the attempts: the main window, the other windows in list order, the
// focused window when the list cannot be read, and the application last. With main and w1 not
// settable, w2 takes it; when main refuses with an error, w1 does. Having no window ends with -3
// even though the application would accept. Code 0 does not prove that anything was set: when the
// host itself is frontmost the call returns 0 and touches nothing. Codes -3 and -4 print no line,
// while -1 and -2 do.
const EnhancedCase kEnhancedCases[] = {
    {"no_permission", enhancedDesktop({window("main", true)}, "main", "main", {}, {{"trusted", false}}), -1, {},
     {"Error: Accessibility permission not granted"}},
    {"no_frontmost_application", plus(enhancedDesktop({window("main", true)}, "main", "main"), {{"frontmost", nullptr}}),
     -2, {}, {"Error: Could not get frontmost application via NSWorkspace"}},
    {"host_itself_frontmost",
     enhancedDesktop({window("main", true)}, "main", "main", {}, {{"hostBundleId", "com.apple.iWork.Pages"}}), 0, {}, {}},
    {"host_with_other_identifier_goes_on",
     enhancedDesktop({window("main", true)}, "main", "main", {}, {{"hostBundleId", "com.example.host"}}), 0, {"main"}, {}},
    {"no_window_at_all", enhancedDesktop(json::array(), "", "", kAppTakesIt), -3, {}, {}},
    {"focused_window_read_empty_has_no_fallback",
     enhancedDesktop({window("main", true)}, "", "main", {{"attributes", {{"AXFocusedWindow", nullptr}}}}), -3, {}, {}},
    {"main_window_first", enhancedDesktop({window("w1", true), window("main", true)}, "w1", "main"), 0, {"main"}, {}},
    {"focused_window_fails_main_window_stands_in",
     enhancedDesktop({window("main", true)}, "", "main"), 0, {"main"}, {}},
    {"first_window_of_the_list_that_takes_it",
     enhancedDesktop({window("main", false), window("w1", false), window("w2", true)}, "main", "main"), 0, {"w2"}, {}},
    {"refusals_go_on_to_the_next_window",
     enhancedDesktop({window("main", true, {{"setErrors", {{"AXEnhancedUserInterface", -25200}}}}), window("w1", true)},
                     "main", "main"),
     0, {"w1"}, {}},
    {"focused_window_when_the_list_cannot_be_read",
     enhancedDesktop({window("main", false), window("focused", true)}, "focused", "main",
                     {{"failingAttributes", {{"AXWindows", -25204}}}}),
     0, {"focused"}, {}},
    {"application_element_last", enhancedDesktop({window("main", false)}, "main", "main", kAppTakesIt), 0, {"app"}, {}},
    {"application_without_the_attribute", enhancedDesktop({window("main", false)}, "main", "main"), -4, {}, {}},
    {"application_refuses",
     enhancedDesktop({window("main", false)}, "main", "main",
                     plus(kAppTakesIt, {{"setErrors", {{"AXEnhancedUserInterface", -25200}}}})),
     -4, {}, {}},
    {"attribute_names_unreadable",
     enhancedDesktop({window("main", false)}, "main", "main", plus(kAppTakesIt, {{"namesError", -25204}})), -4, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Codes, EnhancedInterface, testing::ValuesIn(kEnhancedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
