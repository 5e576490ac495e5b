// Drives the focus context library's synchronous exports over accessibility trees built
// from the fuzzer's bytes: random roles and texts (combining marks, emoji, CR LF, large
// runs), failing reads and whole-call failures, children that refer back to ancestors,
// parent chains that loop, deep chains, random budgets and timeouts, per-call cost that
// moves the clock. Every export must return one of its documented results and end.
//
// Run: fuzz_dovrane_trees fuzz/dovrane/corpus
#include "../quiet_stdout.h"

#include <dovrane.h>

#include <common/json.h>
#include <common/text.h>
#include <platform/sim/desktop.h>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

const char* const kRoles[] = {"AXStaticText", "AXTextField", "AXTextArea", "AXSearchField", "AXComboBox",
                              "AXGroup",      "AXButton",    "AXWebArea",  "AXUnknown",     "AXLink"};
const char* const kPieces[] = {"a",  "Z",  " ",  "\n", "\r\n", "\r", "\t", "e\xcc\x81", "\xc3\xa9", "\xe2\x80\xa8",
                               "\xc2\xa0", "\xf0\x9f\x91\x8d", "\xf0\x9f\x8f\xbd", "\xf0\x9f\x87\xa9",
                               "\xe2\x80\x8d", "\xd7\x90", "\xe0\xa4\x95\xe0\xa5\x8d"};
const char* const kAttributes[] = {"AXRole", "AXValue", "AXTitle", "AXIdentifier", "AXChildren", "AXParent",
                                   "AXPosition", "AXSize", "AXURL", "AXSubrole", "AXFocusedWindow", "AXMainWindow"};
const char* const kBundles[] = {"com.google.Chrome", "com.apple.Safari", "com.apple.TextEdit", "org.mozilla.firefox"};
const int kErrors[] = {-25200, -25201, -25202, -25204, -25205, -25211, -25212};

template <typename T, std::size_t N>
const T& pick(FuzzedDataProvider& in, const T (&items)[N]) {
  return items[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

std::string text(FuzzedDataProvider& in) {
  std::string s;
  const int pieces = in.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < pieces; ++i) s += pick(in, kPieces);
  if (in.ConsumeIntegralInRange(0, 15) == 0) {  // now and then a large text
    // The unit is a copy, since s grows in the loop, and is never empty, since its size is the
    // divisor below. A unit of 6 bytes allows up to 3334 repeats, about 20000 bytes.
    const std::string unit = s.empty() ? "x" : s;
    const int repeat = in.ConsumeIntegralInRange(1, 20000 / static_cast<int>(unit.size()) + 1);
    for (int i = 0; i < repeat; ++i) s += unit;
  }
  return s;
}

std::string id(int i) { return "n" + std::to_string(i); }

// Builds the scenario by index: one array holds the elements, a parallel one their child
// references, and the two are joined near the end. The order of the draws decides what a given
// input means, so adding or moving one changes the scenario that a saved corpus file produces.
json scenarioFrom(FuzzedDataProvider& in) {
  // One value in eight makes a chain of up to 3000 elements, each the parent of the next, which
  // can go far past the depth of 50 that the visible text walk reads; otherwise the tree has up to
  // 120.
  const bool chain = in.ConsumeIntegralInRange(0, 7) == 0;
  const int count = chain ? in.ConsumeIntegralInRange(1, 3000) : in.ConsumeIntegralInRange(1, 120);
  std::vector<json> elements(count);
  std::vector<json> children(count, json::array());
  for (int i = 0; i < count; ++i) {
    json e = {{"id", id(i)}, {"role", pick(in, kRoles)}};
    if (in.ConsumeBool()) e["value"] = text(in);
    if (in.ConsumeIntegralInRange(0, 3) == 0) e["title"] = text(in);
    if (in.ConsumeIntegralInRange(0, 5) == 0) e["identifier"] = in.ConsumeBool() ? "MMTimeStampCellView" : "MMTextMessageCellView";
    // Nested braces become a JSON object here, as the inner pair begins with a string: the
    // attribute name is the key and the error code its value. The position below begins with a
    // number and so becomes an array.
    if (in.ConsumeIntegralInRange(0, 6) == 0) e["failingAttributes"] = {{pick(in, kAttributes), pick(in, kErrors)}};
    if (in.ConsumeIntegralInRange(0, 12) == 0) e["multipleReadError"] = pick(in, kErrors);
    if (in.ConsumeIntegralInRange(0, 4) == 0) e["position"] = {in.ConsumeIntegralInRange(-50, 50), 3};
    if (in.ConsumeIntegralInRange(0, 4) == 0) e["size"] = {in.ConsumeIntegralInRange(-5, 50), 7};
    if (in.ConsumeIntegralInRange(0, 6) == 0) e["attributes"] = {{"AXURL", {{"url", text(in)}}}};
    // The tree: a parent among the earlier elements (the focused window for the first).
    if (i > 0) {
      // Choosing among lower indexes keeps the tree free of cycles up to this point, with each
      // element leading back to n0.
      const int parent = chain ? i - 1 : in.ConsumeIntegralInRange(0, i - 1);
      e["parent"] = id(parent);
      children[parent].push_back({{"ref", id(i)}});
    }
    elements[i] = std::move(e);
  }
  // Malformed additions: children that refer anywhere (ancestors, themselves) and parent
  // overrides that loop.
  const int extras = in.ConsumeIntegralInRange(0, 8);
  for (int k = 0; k < extras && count > 0; ++k) {
    const int from = in.ConsumeIntegralInRange(0, count - 1), to = in.ConsumeIntegralInRange(0, count - 1);
    if (in.ConsumeBool()) children[from].push_back({{"ref", id(to)}});
    else elements[from]["parent"] = id(to);
  }
  for (int i = 0; i < count; ++i)
    if (!children[i].empty()) elements[i]["children"] = std::move(children[i]);
  // Set last, so that it also undoes an override of the first element's parent made by the loop of
  // extras.
  elements[0]["parent"] = "win";

  // The elements are defined in a flat list under the store window, and the tree exists through
  // references; win refers to n0 as its child.
  json app = {{"pid", 501},
              {"name", "App"},
              {"windows",
               {{{"id", "win"}, {"title", text(in)}, {"position", {0, 0}}, {"size", {800, 600}}, {"windowNumber", 5},
                 {"children", {{{"ref", id(0)}}}}},
                {{"id", "store"}, {"children", elements}}}}};
  if (in.ConsumeIntegralInRange(0, 5) != 0) app["bundleId"] = pick(in, kBundles);
  if (in.ConsumeIntegralInRange(0, 5) != 0) app["focusedWindow"] = "win";
  // Without a focused window the visible text export falls back to the main window, which may be
  // the flat store, or returns an empty string when there is neither.
  if (in.ConsumeBool()) app["mainWindow"] = in.ConsumeBool() ? "win" : "store";
  if (in.ConsumeIntegralInRange(0, 7) != 0) app["focusedElement"] = id(in.ConsumeIntegralInRange(0, count - 1));
  if (in.ConsumeIntegralInRange(0, 5) == 0) app["attributes"] = {{"AXEnhancedUserInterface", false}};
  if (in.ConsumeBool()) app["settable"] = {"AXEnhancedUserInterface"};

  json scenario = {{"applications", {app}}, {"trusted", in.ConsumeIntegralInRange(0, 9) != 0}};
  if (in.ConsumeIntegralInRange(0, 9) != 0) scenario["frontmost"] = 501;
  if (in.ConsumeIntegralInRange(0, 9) == 0) scenario["hostBundleId"] = pick(in, kBundles);
  if (in.ConsumeBool())
    scenario["accessibility"] = {{"callCost", in.ConsumeIntegralInRange(0, 20) / 1000.0}, {"costMode", "advance"}};
  return scenario;
}

std::string take(char* result) {
  if (result == nullptr) std::abort();  // these exports never return null
  std::string s(result);
  freeString(result);
  return s;
}

// These repeat the constants in related_content.cpp byte for byte, spaces included, and must
// change with them; an error not matched here would be checked for content strings and abort.
bool isFixedError(const std::string& s) {
  return s == R"({"error": "Accessibility permission not granted"})" ||
         s == R"({"error": "Failed to get focused element"})" ||
         s == R"({"error": "Failed to serialize result"})" || s == R"({"error": "Timeout occurred", "timeout": true})";
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // When the input runs out, the provider returns the low end of each range, so short inputs still
  // give a complete scenario.
  FuzzedDataProvider in(data, size);
  json scenario = scenarioFrom(in);
  // A refused scenario ends the run quietly, as there is no desktop to question. The replace
  // handler keeps dump from throwing on ill-formed UTF-8.
  if (!platform::sim::loadScenario(scenario.dump(-1, ' ', false, json::error_handler_t::replace))) return 0;

  const int32_t maxLength = in.ConsumeIntegralInRange<int32_t>(-10, 30000);
  const int32_t before = in.ConsumeIntegralInRange<int32_t>(-10, 30000);
  const int32_t after = in.ConsumeIntegralInRange<int32_t>(-10, 30000);
  const int32_t timeoutMs = in.ConsumeIntegralInRange<int32_t>(-5, 500);

  if (char* appInfo = getFocusedAppInfo()) {
    check(common::json::parse(appInfo).has_value());
    freeString(appInfo);
  }
  check(common::json::parse(take(getFocusedElementInfo())).has_value());

  // A non-blank piece has at least one character and brings at most one newline, so twice the
  // limit is enough: a, b, c under a limit of 3 join to at most 5 characters, and a limit of 0 or
  // less must give an empty string.
  const std::string visible = take(getFocusedVisibleText(maxLength, timeoutMs));
  check(common::text::isValidUtf8(visible));
  // The limit bounds the characters collected; the join adds at most one newline per piece.
  check(common::text::characterCount(visible) <= static_cast<std::size_t>(std::max<int32_t>(maxLength, 0)) * 2);

  const std::string related = take(getFocusedElementRelatedContent(before, after, timeoutMs));
  if (!isFixedError(related)) {
    auto object = common::json::parse(related);
    check(object && object->is_object() && (*object)["beforeContent"].is_string() &&
          (*object)["afterContent"].is_string());
    const std::string b = (*object)["beforeContent"], a = (*object)["afterContent"];
    // Budgets bound the characters placed; the newlines between pieces come on top.
    check(common::text::characterCount(b) <= static_cast<std::size_t>(std::max<int32_t>(before, 0)) * 2);
    check(common::text::characterCount(a) <= static_cast<std::size_t>(std::max<int32_t>(after, 0)) * 2);
  }

  // The bounds are the lowest and highest EnhancedInterfaceResult; a new code outside them needs
  // this check widened.
  const int32_t code = setFocusedWindowEnhancedUserInterface();
  check(code <= 0 && code >= -4);
  return 0;
}
