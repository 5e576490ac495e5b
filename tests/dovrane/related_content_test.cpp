// Text before and after the focused element: budgets, cuts, order in both directions, the
// time-up object, and the fixed error objects.
#include "desktop_fixture.h"

#include <dovrane.h>
#include <related_content.h>

#include <common/text.h>
#include <platform/clock.h>

#include <gtest/gtest.h>

namespace {

using namespace dovrane_test;

// The exported call returns a raw buffer, which is copied into a std::string and then given back
// through freeString. EXPECT_NE records a null result without stopping the test, so the copy below
// still guards against null and falls back to an empty string.
std::string relatedContent(int32_t before, int32_t after, int32_t timeoutMs) {
  char* result = getFocusedElementRelatedContent(before, after, timeoutMs);
  EXPECT_NE(result, nullptr);
  std::string text = result ? result : "";
  freeString(result);
  return text;
}

// The element with the focus in these scenarios. Its value turns up in none of the expected
// results, so comparing a whole result also checks that the element's own text is left out.
json field() { return {{"id", "field"}, {"role", "AXTextField"}, {"value", "my own text"}}; }

// window: [ "Intro" (5), group: [ "0123456789" (10), field, "After text" ], "Tail" ]
json formDesktop() {
  return oneWindowDesktop(
      {{"children", {staticText("Intro"), group({staticText("0123456789"), field(), staticText("After text")}),
                     staticText("Tail")}}},
      "field");
}

struct ContentCase {
  const char* name;
  int32_t before, after;
  std::string beforeContent, afterContent;
};

class FormContent : public testing::TestWithParam<ContentCase> {};

TEST_P(FormContent, BudgetsAndOrder) {
  const auto& c = GetParam();
  loadDesktop(formDesktop());
  const std::string result = relatedContent(c.before, c.after, 0);
  EXPECT_EQ(json::parse(result), (json{{"beforeContent", c.beforeContent}, {"afterContent", c.afterContent}})) << result;
}

// Budgets count the characters of the texts, not the line breaks between them. With 12 before,
// "0123456789" is nearest and uses 10, so "Intro" gives its last 2 characters, "ro". With 13
// after, "After text" uses 10 and "Tail" gives its first 3, "Tai". Negative budgets give the same
// result as zero.
const ContentCase kFormCases[] = {
    {"everything", 100, 100, "Intro\n0123456789", "After text\nTail"},
    {"before_cut_keeps_the_nearest_characters", 12, 0, "ro\n0123456789", ""},
    {"before_budget_ends_within_the_sibling", 4, 0, "6789", ""},
    {"before_budget_exactly_one_text", 10, 0, "0123456789", ""},
    {"after_cut_keeps_the_first_characters", 0, 13, "", "After text\nTai"},
    {"zero_budgets", 0, 0, "", ""},
    {"negative_budgets", -5, -1, "", ""},
};

// The case name becomes part of the test name, where GoogleTest accepts letters, digits and
// underscores, so names must keep to these and stay unique.
INSTANTIATE_TEST_SUITE_P(Budgets, FormContent, testing::ValuesIn(kFormCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RelatedContent, ResultIsCompactJson) {
  loadDesktop(formDesktop());
  EXPECT_EQ(relatedContent(100, 100, 0), R"({"beforeContent":"Intro\n0123456789","afterContent":"After text\nTail"})");
}

TEST(RelatedContent, ZeroBudgetsVisitNoElement) {
  loadDesktop(formDesktop());
  const long before = platform::sim::accessibilityCallCount();
  EXPECT_EQ(relatedContent(0, 0, 0), R"({"beforeContent":"","afterContent":""})");
  EXPECT_EQ(platform::sim::accessibilityCallCount() - before, 1);  // the focused element only
}

TEST(RelatedContent, TotalsEndAtTheBudget) {
  loadDesktop(formDesktop());
  std::function<bool()> never = [] { return false; };
  dovrane::ContentWalk walk(dovrane::CollectionDirection::before, 12, never);
  dovrane::collectContentBefore(platform::sim::elementWithId("field"), walk);
  // "0123456789" adds 10 and the cut "Intro" adds 2. The content itself is 13 characters long,
  // because the joining line break is not charged to the budget.
  EXPECT_EQ(walk.collectedChars, 12);
  EXPECT_EQ(walk.content.str(), "ro\n0123456789");
}

TEST(RelatedContent, LongFollowingTextGivesItsFirstCharacters) {
  const std::string text = repeat("abcdefghij", 30);
  loadDesktop(oneWindowDesktop({{"children", {field(), staticText(text)}}}, "field"));
  EXPECT_EQ(json::parse(relatedContent(0, 50, 0))["afterContent"], text.substr(0, 50));
}

TEST(RelatedContent, CutsCountUserPerceivedCharacters) {
  // Thumbs up with a skin tone (two code points), a flag (two), e with a combining accent.
  const std::string thumbs = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", flag = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa",
                    accented = "e\xcc\x81";
  // Four perceived characters in seven code points and 20 bytes. Counting bytes or code points
  // would split one of them: 2 from the end must give the accented e and "x", and 3 from the start
  // everything but the "x".
  const std::string text = thumbs + flag + accented + "x";
  loadDesktop(oneWindowDesktop({{"children", {staticText(text), field(), staticText(text)}}}, "field"));
  auto result = json::parse(relatedContent(2, 3, 0));
  EXPECT_EQ(result["beforeContent"], accented + "x");
  EXPECT_EQ(result["afterContent"], thumbs + flag + accented);
}

struct OrderCase {
  const char* name;
  json sibling;
  std::string before, after;
};

class SubtreeOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(SubtreeOrder, TextsInReadingOrder) {
  const auto& c = GetParam();
  // The same subtree stands on both sides of the field, so one read shows how it is ordered before
  // and after the focus.
  loadDesktop(oneWindowDesktop({{"children", {c.sibling, field(), c.sibling}}}, "field"));
  auto result = json::parse(relatedContent(1000, 1000, 0));
  EXPECT_EQ(result["beforeContent"], c.before);
  EXPECT_EQ(result["afterContent"], c.after);
}

json withChildren(json e, json children) {
  e["children"] = std::move(children);
  return e;
}

// Going outwards from the field, an element's own text comes before that of its children on either
// side. In "nested", the before side read backwards is D, G, C, B, A, and the after side is A, G,
// B, C, D. Blank texts and the button leave no empty line behind.
const OrderCase kOrderCases[] = {
    {"children_without_own_text", group({staticText("A"), staticText("B")}), "A\nB", "A\nB"},
    {"own_text_comes_last_before_first_after", withChildren(staticText("G"), {staticText("A"), staticText("B")}),
     "A\nB\nG", "G\nA\nB"},
    {"nested", group({staticText("A"), withChildren(staticText("G"), {staticText("B"), group({staticText("C")})}), staticText("D")}),
     "A\nB\nC\nG\nD", "A\nG\nB\nC\nD"},
    {"blank_and_non_text_elements_add_nothing",
     group({staticText("   "), {{"role", "AXButton"}, {"title", "OK"}}, staticText("A")}), "A", "A"},
};

INSTANTIATE_TEST_SUITE_P(Order, SubtreeOrder, testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RelatedContent, SiblingsNearestFirstAtEveryLevel) {
  // Before-budget 4 takes "C" and "B" and then "A"'s last characters from the level above.
  json scenario = oneWindowDesktop(
      {{"children", {staticText("xxA"), group({staticText("B"), staticText("C"), field(), staticText("D")}), staticText("E")}}},
      "field");
  loadDesktop(scenario);
  // "C" and "B" use 2 of the 4, so "xxA" gives its last 2 characters. After the field, "D" uses 1
  // of the 2 and "E", one level up, the other.
  EXPECT_EQ(json::parse(relatedContent(4, 2, 0)), (json{{"beforeContent", "xA\nB\nC"}, {"afterContent", "D\nE"}}));
}

// Reads the application answers with an error (kAXErrorFailure, kAXErrorAttributeUnsupported)
// give nothing, and the walk goes on.
TEST(RelatedContent, FailingReadsAreSkipped) {
  json broken = group({staticText("hidden")});
  broken["failingAttributes"] = {{"AXChildren", -25200}};
  json unreadable = staticText("unreadable");
  unreadable["multipleReadError"] = -25205;
  loadDesktop(oneWindowDesktop({{"children", {staticText("A"), broken, unreadable, field(), staticText("B")}}}, "field"));
  EXPECT_EQ(json::parse(relatedContent(100, 100, 0)), (json{{"beforeContent", "A"}, {"afterContent", "B"}}));
}

TEST(RelatedContent, ParentWhoseChildrenCannotBeReadPassesToItsParent) {
  json middle = group({staticText("not reachable"), field()});
  middle["failingAttributes"] = {{"AXChildren", -25200}};
  loadDesktop(oneWindowDesktop({{"children", {staticText("A"), middle, staticText("B")}}}, "field"));
  EXPECT_EQ(json::parse(relatedContent(100, 100, 0)), (json{{"beforeContent", "A"}, {"afterContent", "B"}}));
}

// A read the application does not answer (kAXErrorCannotComplete) cuts the walk short: the
// result says time up with what was gathered before it, on either side, with no timeout set.
TEST(RelatedContent, AnUnansweredReadEndsTheWalkWithTheTimeUpObject) {
  struct Case {
    const char* name;
    bool beforeSide;  // the silent element stands before the field, else after it
    bool multiRead;   // its text read goes unanswered, else its children read
  };
  for (const Case& c : {Case{"children before", true, false}, Case{"text before", true, true},
                        Case{"children after", false, false}, Case{"text after", false, true}}) {
    SCOPED_TRACE(c.name);
    json silent = group({staticText("never read")});
    if (c.multiRead) {
      silent = staticText("never read");
      silent["multipleReadError"] = -25204;
    } else {
      silent["failingAttributes"] = {{"AXChildren", -25204}};
    }
    json children = c.beforeSide ? json::array({staticText("far"), silent, staticText("A"), field(), staticText("B")})
                                 : json::array({staticText("A"), field(), staticText("B"), silent, staticText("far")});
    loadDesktop(oneWindowDesktop({{"children", children}}, "field"));
    std::string result;
    auto lines = stdoutLinesOf([&] { result = relatedContent(100, 100, 0); });
    EXPECT_EQ(json::parse(result),
              (json{{"beforeContent", "A"}, {"afterContent", ""}, {"timeout", true}}));
    EXPECT_TRUE(lines.empty()) << lines.front();  // no deadline struck: no DEBUG line
  }
}

TEST(RelatedContent, NoPermissionGivesTheFixedErrorObject) {
  // The third argument changes the application and the fourth the scenario as a whole, so an empty
  // {} is needed to get to the "trusted" entry.
  loadDesktop(oneWindowDesktop({{"children", {field()}}}, "field", {}, {{"trusted", false}}));
  std::string result;
  auto lines = stdoutLinesOf([&] { result = relatedContent(10, 10, 0); });
  EXPECT_EQ(result, R"({"error": "Accessibility permission not granted"})");
  EXPECT_EQ(lines, std::vector<std::string>{"Error: Accessibility permission not granted"});
}

TEST(RelatedContent, NoFocusedElementGivesTheFixedErrorObject) {
  loadDesktop(oneWindowDesktop({{"children", {field()}}}));
  std::string result;
  auto lines = stdoutLinesOf([&] { result = relatedContent(10, 10, 0); });
  EXPECT_EQ(result, R"({"error": "Failed to get focused element"})");
  EXPECT_EQ(lines, std::vector<std::string>{"Failed to get focused element or error occurred. Error code: -25212"});
}

// The form above where every accessibility call costs 10 ms of platform time.
json slowFormDesktop(int texts) {
  json before = json::array(), after = json::array();
  for (int i = 0; i < texts; ++i) {
    before.push_back(staticText("b" + std::to_string(i)));
    after.push_back(staticText("a" + std::to_string(i)));
  }
  // The before texts keep their order, which puts the "b" with the highest number and "a0" next to
  // the field.
  json children = before;
  children.push_back(field());
  for (auto& a : after) children.push_back(a);
  return oneWindowDesktop({{"children", children}}, "field", {},
                          {{"accessibility", {{"callCost", 0.01}, {"costMode", "advance"}}}});
}

TEST(RelatedContent, TimeUpAfterTheBeforeWalkGivesTheTimeUpObject) {
  // With at least one call of 10 ms for each of 100 texts, a side needs a second or more, so the
  // 150 ms run out in the before walk.
  loadDesktop(slowFormDesktop(100));
  std::string result;
  auto lines = stdoutLinesOf([&] { result = relatedContent(100000, 100000, 150); });
  auto object = json::parse(result);
  EXPECT_EQ(object["timeout"], true);
  EXPECT_EQ(object["afterContent"], "");
  // Nearest texts first: what was gathered is the end of the before side, in order.
  const std::string before = object["beforeContent"];
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(before.substr(before.size() - 3), "b99") << before;
  EXPECT_EQ(before.find("b0\n"), std::string::npos) << before;
  EXPECT_EQ(result, R"({"beforeContent":)" + json(before).dump() + R"(,"afterContent":"","timeout":true})");
  ASSERT_GE(lines.size(), 2u);  // the walk's own check and the check after it
  for (const auto& line : lines) {
    // rfind with position 0 is a starts-with test. The prefix leaves the further digits open,
    // because the exact elapsed time depends on how many calls were made.
    EXPECT_EQ(line.rfind("DEBUG: getFocusedElementRelatedContentSync timeout after 0.1", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 8), " seconds");
  }
}

TEST(RelatedContent, TimeUpDuringTheAfterWalkOnlyEndsIt) {
  loadDesktop(slowFormDesktop(100));
  // A before budget of 0 leaves the time to the after walk. Running out there keeps the ordinary
  // object with the texts gathered so far and adds no "timeout" entry.
  auto object = json::parse(relatedContent(0, 100000, 150));
  EXPECT_FALSE(object.contains("timeout"));
  const std::string after = object["afterContent"];
  EXPECT_EQ(after.rfind("a0\na1\n", 0), 0u) << after;
  EXPECT_EQ(after.find("a99"), std::string::npos) << after;
}

TEST(RelatedContent, ZeroTimeoutNeverExpires) {
  loadDesktop(slowFormDesktop(100));
  const double start = platform::clock::absoluteTime();
  auto object = json::parse(relatedContent(100000, 100000, 0));
  EXPECT_GT(platform::clock::absoluteTime() - start, 1.0);  // far beyond any small timeout
  EXPECT_FALSE(object.contains("timeout"));
  // "b0" is the farthest text before the field and "a99" the farthest after it, so finding them at
  // the two ends shows that neither walk was cut short.
  EXPECT_EQ(std::string(object["beforeContent"]).rfind("b0\n", 0), 0u);
  EXPECT_EQ(std::string(object["afterContent"]).substr(std::string(object["afterContent"]).size() - 3), "a99");
}

}  // namespace
