// Visible text of the focused window: the join rule, the walk's limits (characters, depth,
// time), browsers reduced to their page, and the window fallback.
#include "desktop_fixture.h"

#include <dovrane.h>
#include <character_count.h>
#include <timeout_check.h>
#include <visible_text.h>

#include <common/text.h>

#include <gtest/gtest.h>

namespace {

using namespace dovrane_test;
using dovrane::TextPiece;

// Once the text is copied, the returned buffer goes back through freeString. A null result fails
// the test but does not stop it, so it is read as an empty string.
std::string visibleText(int32_t maxLength, int32_t timeoutMs) {
  char* result = getFocusedVisibleText(maxLength, timeoutMs);
  EXPECT_NE(result, nullptr);
  std::string text = result ? result : "";
  freeString(result);
  return text;
}

struct JoinCase {
  const char* name;
  std::vector<TextPiece> pieces;
  std::string expected;
};

class SmartJoin : public testing::TestWithParam<JoinCase> {};

TEST_P(SmartJoin, JoinsAsExpected) { EXPECT_EQ(dovrane::smartJoinTexts(GetParam().pieces), GetParam().expected); }

// Two static pieces in a row are joined with nothing between them; other pairs get a line break.
// Blank pieces add no text but still end a run, so "A", "   ", "B", all static, give "A\nB" and
// not "AB". Blanks before the first text leave no line break, and the kept texts are not trimmed.
const JoinCase kJoinCases[] = {
    {"empty_list", {}, ""},
    {"static_texts_glue", {{"Hello", true}, {"world", true}}, "Helloworld"},
    {"trailing_space_is_kept", {{"Hello ", true}, {"world", true}}, "Hello world"},
    {"non_static_then_static_new_line", {{"Title", false}, {"Body", true}}, "Title\nBody"},
    {"static_then_non_static_new_line", {{"Body", true}, {"Field", false}}, "Body\nField"},
    {"two_non_static_new_line", {{"A", false}, {"B", false}}, "A\nB"},
    {"empty_piece_breaks_the_run", {{"A", true}, {"", false}, {"B", true}}, "A\nB"},
    {"blank_static_piece_breaks_the_run", {{"A", true}, {"   ", true}, {"B", true}}, "A\nB"},
    {"leading_blank_is_dropped", {{"   ", true}, {"A", true}}, "A"},
    {"leading_empty_then_static", {{"", false}, {"A", true}, {"B", true}}, "AB"},
    {"texts_stay_untrimmed", {{" A ", false}, {"\nB", false}}, " A \n\nB"},
    {"only_blanks", {{" ", true}, {"\n", false}}, ""},
};

INSTANTIATE_TEST_SUITE_P(Rules, SmartJoin, testing::ValuesIn(kJoinCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VisibleText, PiecesInPreOrderJoined) {
  json window = {{"title", "Doc"},
                 {"children",
                  {group({staticText("A"), group({staticText("B"), staticText("C")})}),
                   {{"role", "AXTextField"}, {"value", "D"}},
                   {{"role", "AXButton"}, {"title", "not text"}}}}};
  loadDesktop(oneWindowDesktop(window));
  // "B" and "C" are neighbours and glue together, while the inner group between "A" and "B" breaks
  // the run with an empty piece of its own.
  EXPECT_EQ(visibleText(1000, 0), "A\nBC\nD");
}

// One user-perceived character that is two code points and three bytes.
const std::string kAccentedE = "e\xcc\x81";

TEST(VisibleText, LimitCutsTheSecondOfTwo6000CharacterTexts) {
  const std::string first = repeat(kAccentedE, 6000), second = repeat("\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 6000);
  loadDesktop(oneWindowDesktop({{"children", {staticText(first), staticText(second)}}}));

  std::vector<std::string> lines;
  std::string text;
  lines = stdoutLinesOf([&] { text = visibleText(10000, 0); });
  // The first text uses 6000 of the 10000, which leaves 4000 for the second. Both are static, so
  // no line break adds to the length.
  EXPECT_EQ(text, first + common::text::firstCharacters(second, 4000));
  EXPECT_EQ(common::text::characterCount(text), 10000u);
  EXPECT_EQ(lines, std::vector<std::string>{"DEBUG: Collected 10000 characters, final text length: 10000, limit: 10000"});

  // The walk itself: the second piece is cut, the count ends at the limit, nothing after it.
  std::vector<TextPiece> pieces;
  // The running count is passed in and updated by the walk: it starts at 0 here and grows by what
  // the walk takes.
  int64_t length = 0;
  std::function<bool()> never = [] { return false; };
  dovrane::collectVisibleTexts(platform::sim::elementWithId("win"), pieces, 10000, length, never);
  EXPECT_EQ(length, 10000);
  // The first piece is the empty one the window itself adds, then comes the full text, then the
  // cut one.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], (TextPiece{"", false}));
  EXPECT_EQ(pieces[2].text, common::text::firstCharacters(second, 4000));
}

TEST(VisibleText, TextFillingTheLimitExactlyEndsTheWalk) {
  loadDesktop(oneWindowDesktop({{"children", {staticText("abc"), staticText("def")}}}));
  // "abc" fills a limit of 3 exactly, so nothing of "def" may follow; with 4, one character is
  // left for it, "d".
  EXPECT_EQ(visibleText(3, 0), "abc");
  EXPECT_EQ(visibleText(4, 0), "abcd");
}

TEST(VisibleText, ZeroLimitGivesEmptyTextAndTwoLines) {
  loadDesktop(oneWindowDesktop({{"children", {staticText("abc")}}}));
  std::string text = "unset";
  auto lines = stdoutLinesOf([&] { text = visibleText(0, 0); });
  EXPECT_EQ(text, "");
  // A zero limit is reported but does not skip the closing summary line, so two lines are
  // expected.
  EXPECT_EQ(lines, (std::vector<std::string>{"DEBUG: Invalid maxLength: 0",
                                             "DEBUG: Collected 0 characters, final text length: 0, limit: 0"}));
}

TEST(VisibleText, BrowserIsReducedToItsWebArea) {
  json chrome = {{"title", "Example"},
                 {"children",
                  {group({staticText("Tab one"), staticText("Tab two")}),
                   group({{{"role", "AXTextField"}, {"value", "https://example.com/"}},
                          {{"role", "AXWebArea"}, {"children", {staticText("Page heading"), staticText(" and body")}}}})}}};
  // The bundle id alone makes the difference between this load and the next one; the window is the
  // same in both.
  loadDesktop(oneWindowDesktop(chrome, "", {{"bundleId", "com.google.Chrome"}}));
  EXPECT_EQ(visibleText(1000, 0), "Page heading and body");

  // The same window in an application that is not a browser: all of it.
  loadDesktop(oneWindowDesktop(chrome));
  EXPECT_EQ(visibleText(1000, 0), "Tab oneTab two\nhttps://example.com/\nPage heading and body");

  // A browser window without a page: all of it.
  loadDesktop(oneWindowDesktop({{"children", {staticText("Settings")}}}, "", {{"bundleId", "com.apple.Safari"}}));
  EXPECT_EQ(visibleText(1000, 0), "Settings");
}

TEST(VisibleText, MainWindowStandsInForAMissingFocusedWindow) {
  json scenario = oneWindowDesktop({{"id", "main"}, {"children", {staticText("main text")}}}, "", {{"focusedWindow", nullptr}});
  loadDesktop(scenario);
  EXPECT_EQ(visibleText(100, 0), "main text");

  // With neither a focused nor a main window the text is empty and nothing is printed, not even
  // the summary line.
  scenario["applications"][0]["mainWindow"] = nullptr;
  loadDesktop(scenario);
  std::string text = "unset";
  auto lines = stdoutLinesOf([&] { text = visibleText(100, 0); });
  EXPECT_EQ(text, "");
  EXPECT_TRUE(lines.empty());
}

TEST(VisibleText, RefusalsWriteTheirLines) {
  loadDesktop(oneWindowDesktop({{"children", {staticText("x")}}}, "", {}, {{"trusted", false}}));
  std::string text = "unset";
  auto lines = stdoutLinesOf([&] { text = visibleText(100, 0); });
  EXPECT_EQ(text, "");
  EXPECT_EQ(lines, std::vector<std::string>{"Error: Accessibility permission not granted"});

  // An empty scenario has no frontmost application. The process counts as trusted unless the
  // scenario says otherwise, so this gets past the permission check and fails at the lookup of the
  // application.
  loadDesktop(json::object());
  lines = stdoutLinesOf([&] { text = visibleText(100, 0); });
  EXPECT_EQ(text, "");
  EXPECT_EQ(lines, std::vector<std::string>{"Error: Could not get frontmost application"});
}

TEST(VisibleText, StopsAtDepthFifty) {
  // Static texts "d1" .. "d60" nested one in the other below the window (depth 0).
  json inner = staticText("d60");
  // Built from the inside out: each round wraps what exists so far, so "d1" ends up directly below
  // the window.
  for (int d = 59; d >= 1; --d) {
    json e = staticText("d" + std::to_string(d));
    e["children"] = {inner};
    inner = e;
  }
  loadDesktop(oneWindowDesktop({{"children", {inner}}}));
  std::string text;
  auto lines = stdoutLinesOf([&] { text = visibleText(100000, 0); });
  std::string expected;
  // The number in each text is its depth. The walk stops at depth 50, so "d49" is the last text
  // taken, and the texts glue together because they are static.
  for (int d = 1; d <= 49; ++d) expected += "d" + std::to_string(d);
  EXPECT_EQ(text, expected);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "DEBUG: collectVisibleTexts reached max depth 50, stopping recursion");
}

TEST(VisibleText, InvalidWalkArgumentsWriteTheirLines) {
  loadDesktop(oneWindowDesktop({{"children", {staticText("x")}}}));
  std::vector<TextPiece> pieces;
  int64_t length = 0;
  std::function<bool()> never = [] { return false; };
  auto win = platform::sim::elementWithId("win");
  auto lines = stdoutLinesOf([&] {
    // The last two arguments are the current depth and the greatest depth, left to their defaults
    // elsewhere. Each of the three calls breaks one rule: a depth below 0, a greatest depth of 0,
    // a negative length.
    dovrane::collectVisibleTexts(win, pieces, 10, length, never, -1, 50);
    dovrane::collectVisibleTexts(win, pieces, 10, length, never, 0, 0);
    dovrane::collectVisibleTexts(win, pieces, -5, length, never, 0, 50);
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"DEBUG: Invalid currentDepth: -1", "DEBUG: Invalid maxDepth: 0",
                                             "DEBUG: Invalid maxLength: -5"}));
  EXPECT_TRUE(pieces.empty());
}

// A window of `n` static texts "t0" ... where every accessibility call costs 10 ms of
// platform time.
json slowWindowDesktop(int n) {
  json children = json::array();
  // The trailing space keeps the texts apart, because static pieces are joined without a
  // separator.
  for (int i = 0; i < n; ++i) children.push_back(staticText("t" + std::to_string(i) + " "));
  return oneWindowDesktop({{"children", children}}, "", {},
                          {{"accessibility", {{"callCost", 0.01}, {"costMode", "advance"}}}});
}

TEST(VisibleText, TimeoutEndsTheWalkWithWhatWasCollected) {
  loadDesktop(slowWindowDesktop(100));
  std::string text;
  auto lines = stdoutLinesOf([&] { text = visibleText(100000, 200); });
  // Three calls per element at 10 ms each: a handful of texts fit into 200 ms.
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.rfind("t0 t1 ", 0), 0u) << text;
  // The first ten texts take 3 bytes each and the later ones 4, so 60 bytes would hold at least 17
  // texts, far more than the six or seven that 200 ms allow at 30 ms per element.
  EXPECT_LT(text.size(), 60u) << text;
  ASSERT_GE(lines.size(), 2u);
  // The last line is the summary, so the loop leaves it out. Writing i + 1 on the left avoids
  // subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("DEBUG: getFocusedVisibleTextSync timeout after 0.2", 0), 0u) << lines[i];
    EXPECT_EQ(lines[i].substr(lines[i].size() - 8), " seconds");
  }
  EXPECT_EQ(lines.back().rfind("DEBUG: Collected ", 0), 0u);
}

TEST(VisibleText, ZeroTimeoutNeverExpires) {
  loadDesktop(slowWindowDesktop(100));
  const std::string text = visibleText(100000, 0);
  // "t99 " is four bytes long and must be the very end of the text, which shows that the walk got
  // to the last element.
  EXPECT_EQ(text.rfind("t99 "), text.size() - 4);
}

struct SecondsCase {
  double seconds;
  const char* text;
};

TEST(TimeoutLine, SecondsInShortestRoundTripForm) {
  // 0.1 + 0.2 needs 17 digits to read back as the same double, whole numbers keep a ".0", and
  // small values change to exponent form somewhere between 0.0001 and 0.00001.
  for (auto [seconds, text] : {SecondsCase{0.25, "0.25"}, SecondsCase{2, "2.0"}, SecondsCase{0.1 + 0.2, "0.30000000000000004"},
                               SecondsCase{1e-05, "1e-05"}, SecondsCase{0.0001, "0.0001"}, SecondsCase{12.5, "12.5"},
                               SecondsCase{0, "0.0"}})
    EXPECT_EQ(dovrane::formatSeconds(seconds), text);
}

TEST(CharacterCount, AsciiShortcutAgreesWithSegmentation) {
  // A carriage return followed by a line feed is one perceived character, so even plain ASCII
  // cannot be counted by its bytes. The reversed pair "\n\r" and the lone "\r" check that nothing
  // but this exact order is merged.
  for (const std::string text : {"", "abc", "a\r\nb", "\r\n\r\n", "\r", "\n\r", "a\r\r\nb\r", "tab\there",
                                 "e\xcc\x81\r\n", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa x"})
    EXPECT_EQ(dovrane::characterCountOf(text), common::text::characterCount(text)) << text;
  EXPECT_EQ(dovrane::characterCountOf("a\r\nb"), 3u);
}

}  // namespace
