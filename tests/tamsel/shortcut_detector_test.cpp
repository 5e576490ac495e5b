// The held-key state and shortcut matching.
#include "test_support.h"

#include <platform/clock.h>

namespace tamsel::testing {
namespace {

using Names = std::vector<std::vector<std::string>>;

// The detector is driven directly, without a monitor or a tap. It keeps held codes in press order
// with a time for each. A match needs as many held codes as some target has names, at least one
// key that is not a letter or top-row digit, and a set of names equal to a target. Layout names
// are compared first, then US-QWERTY names.
class Detector : public TamselTest {
 protected:
  ShortcutDetector d;

  void press(std::initializer_list<int32_t> codes) {
    for (int32_t c : codes) d.handleKeyDown(c);
  }
  std::vector<int32_t> held() const { return d.pressingKeycodes(); }
};

TEST_F(Detector, TargetsDropEmptyListsAndCollapseDuplicates) {
  // Each target is reduced to its distinct names first. {"", ""} becomes {""} and is dropped like
  // the empty list, and {"Fn", "Fn"} becomes {"Fn"}. {"Fn", ""} keeps two names, so the allowed
  // counts are 1 and 2.
  d.updateTargetShortcuts({{"", ""}, {}, {"Fn", "Fn"}, {"Fn", ""}});
  EXPECT_EQ(d.targetShortcuts(), (Names{{"Fn"}, {"Fn", ""}}));
  EXPECT_EQ(d.allowedCounts(), (std::vector<size_t>{1, 2}));

  // The {"Fn", ""} target can never match: no key is named "".
  d.updateTargetShortcuts({{"Fn", ""}});
  // Both codes are named Fn. Two held codes satisfy the count of 2, yet their names form only
  // {"Fn"}.
  press({63, 179});
  EXPECT_FALSE(d.isShortcutMatch());
}

TEST_F(Detector, NamesCompareCanonicallyAndCaseSensitively) {
  // The first two spellings are canonically equal and collapse into one name; the lower-case
  // letter stays separate, which leaves two.
  d.updateTargetShortcuts({{"\u00C9", "E\u0301", "e\u0301"}});  // É precomposed and decomposed, é
  EXPECT_EQ(d.targetShortcuts(), (Names{{"\u00C9", "e\u0301"}}));

  setLayout("de");
  d.updateTargetShortcuts({{"LeftCmd", "O\u0308"}});  // Ö decomposed; key 41 types ö on de
  press({55, 41});
  EXPECT_TRUE(d.isShortcutMatch());
  d.updateTargetShortcuts({{"LeftCmd", "\u00F6"}});  // lower-case ö is another name
  EXPECT_FALSE(d.isShortcutMatch());
}

TEST_F(Detector, ReplacingTargetsKeepsHeldKeysAndResetKeepsTargets) {
  press({55, 49});
  // The keys went down before any target existed. The match is worked out from the current state
  // when asked, so it holds without another key event.
  d.updateTargetShortcuts({{"LeftCmd", "Space"}});
  EXPECT_EQ(held(), (std::vector<int32_t>{55, 49}));
  EXPECT_TRUE(d.isShortcutMatch());
  d.resetPressingKeycodes();
  EXPECT_TRUE(held().empty());
  EXPECT_TRUE(d.keyPressedTimes().empty());
  EXPECT_EQ(d.targetShortcuts().size(), 1u);
}

TEST_F(Detector, ChordMatchesWhileCompleteOnly) {
  d.updateTargetShortcuts({{"LeftCmd", "Space"}});
  press({55});
  EXPECT_FALSE(d.isShortcutMatch());
  press({49});
  EXPECT_TRUE(d.isShortcutMatch());
  d.handleKeyUp(49);
  EXPECT_FALSE(d.isShortcutMatch());
  EXPECT_EQ(held(), (std::vector<int32_t>{55}));
}

struct MatchCase {
  const char* label;
  Names targets;
  std::vector<int32_t> held;
  bool match;
};

// The count is taken over codes but the comparison over names. Codes 63 and 179 count as two,
// which {"LeftCmd", "Space"} allows, while their single name Fn equals the first target, so they
// match. With {"Fn"} as the only target a count of two is not allowed and the same keys fail.
TEST_F(Detector, MatchingRules) {
  const MatchCase cases[] = {
      {"no targets", {}, {55, 49}, false},
      {"count not allowed", {{"LeftCmd", "Space"}}, {55, 49, 0}, false},
      {"letters alone never match", {{"A", "S"}}, {0, 1}, false},
      {"letters and top-row digits alone", {{"A", "1"}}, {0, 18}, false},
      {"a letter with a modifier", {{"LeftCmd", "A"}}, {55, 0}, true},
      {"held order is irrelevant", {{"Space", "LeftCmd"}}, {49, 55}, true},
      {"second target matches", {{"Fn"}, {"LeftCmd", "Space"}}, {55, 49}, true},
      {"both fn codes count twice but name once", {{"Fn"}, {"LeftCmd", "Space"}}, {63, 179}, true},
      {"both fn codes with only a one-key target", {{"Fn"}}, {63, 179}, false},
      {"keypad key alone", {{"Numpad5"}}, {87}, true},
      {"unknown key by its name", {{"LeftCmd", "unknown-300"}}, {55, 300}, true},
      {"negative key by its name", {{"LeftCmd", "unknown--7"}}, {55, -7}, true},
      {"a name no key has", {{"LeftCmd", "Hyper"}}, {55, 49}, false},
      {"subset is not a match", {{"LeftCmd", "Space", "Fn"}}, {55, 49}, false},
  };
  setLayout("us");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new detector for each case, so that keys held in one case cannot add to the count of the
    // next.
    ShortcutDetector fresh;
    fresh.updateTargetShortcuts(c.targets);
    for (int32_t code : c.held) fresh.handleKeyDown(code);
    EXPECT_EQ(fresh.isShortcutMatch(), c.match);
  }
}

TEST_F(Detector, LayoutNamesFirstThenUsQwertyNames) {
  setLayout("de");  // key 44 types "-", key 27 types "ß"; nothing types "/"
  // In the last case key 27 has no US-QWERTY name, so the US set is only {"LeftCmd"} and equals
  // the first target. The two-name target is there to allow a count of two. In the case before it
  // the US set is {"RightCmd"}, which no target equals.
  const MatchCase cases[] = {
      {"layout name", {{"LeftCmd", "-"}}, {55, 44}, true},
      {"US-QWERTY name of the same key", {{"LeftCmd", "/"}}, {55, 44}, true},
      {"sharp s upper-cased", {{"LeftCmd", "SS"}}, {55, 27}, true},
      {"key 27 has no US-QWERTY name on de", {{"LeftCmd", "-"}, {"RightCmd", "-"}}, {54, 27}, false},
      {"a key without US name drops out of the US set", {{"LeftCmd"}, {"Fn", "Fn2"}}, {55, 27}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ShortcutDetector fresh;
    fresh.updateTargetShortcuts(c.targets);
    for (int32_t code : c.held) fresh.handleKeyDown(code);
    EXPECT_EQ(fresh.isShortcutMatch(), c.match);
  }
  // The match follows the layout in force when it is asked.
  d.updateTargetShortcuts({{"LeftCmd", "-"}});
  press({55, 44});
  EXPECT_TRUE(d.isShortcutMatch());
  // Key 44 now types "/", so neither of its names is "-" any more, though the held keys have not
  // changed.
  setLayout("us");
  EXPECT_FALSE(d.isShortcutMatch());
}

TEST_F(Detector, AutoRepeatKeepsOneEntryStampedAtTheLatestPress) {
  press({49});
  platform::clock::advance(1);
  press({49});
  platform::clock::advance(1);
  // Read just before the last press, so a time left over from either earlier press would be
  // smaller and fail.
  const double before = platform::clock::now();
  press({49});
  EXPECT_EQ(held(), (std::vector<int32_t>{49}));
  ASSERT_TRUE(d.getKeyPressedTime(49));
  EXPECT_GE(*d.getKeyPressedTime(49), before);
  platform::clock::advance(3);
  // The tolerance leaves room for time that passes beyond the simulated three seconds.
  EXPECT_NEAR(*d.getKeyPressDuration(49), 3.0, 0.5);
  EXPECT_FALSE(d.getKeyPressedTime(50));
  EXPECT_FALSE(d.getKeyPressDuration(50));
}

TEST_F(Detector, ReleasingAKeyNotHeldChangesNothing) {
  press({55, 49});
  const auto times = d.keyPressedTimes();
  d.handleKeyUp(0);
  d.handleKeyUp(-1);
  EXPECT_EQ(held(), (std::vector<int32_t>{55, 49}));
  EXPECT_EQ(d.keyPressedTimes(), times);
}

struct ReleaseCase {
  const char* label;
  std::vector<int32_t> pressed;
  int32_t released;
  std::vector<int32_t> remaining;
};

// With Fn held, a Mac keyboard reports the left arrow as Home, so an arrow pressed before Fn can
// be released under the other code. The release of a navigation key that is not held itself
// therefore ends its arrow: 115 ends 123, 116 ends 126, 119 ends 124 and 121 ends 125. If the
// navigation key is held, only its own entry goes.
TEST_F(Detector, NavigationKeyReleaseEndsItsArrow) {
  const ReleaseCase cases[] = {
      {"home releases left", {123}, 115, {}},
      {"page up releases up", {126}, 116, {}},
      {"end releases right", {124}, 119, {}},
      {"page down releases down", {125}, 121, {}},
      {"held home leaves the arrow", {123, 115}, 115, {123}},
      {"home does not release another arrow", {124}, 115, {124}},
      {"left arrow's release is its own", {123, 115}, 123, {115}},
      {"order of the rest is kept", {55, 123, 49}, 115, {55, 49}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ShortcutDetector fresh;
    for (int32_t code : c.pressed) fresh.handleKeyDown(code);
    fresh.handleKeyUp(c.released);
    EXPECT_EQ(fresh.pressingKeycodes(), c.remaining);
    EXPECT_EQ(fresh.keyPressedTimes().size(), c.remaining.size());
  }
}

TEST_F(Detector, StaleKeysDropAtTheNextPressUnlessModifierOrTargeted) {
  d.updateTargetShortcuts({{"RightCmd", "Space"}});
  press({0, 56, 49, 48});  // A, left Shift, Space (in a target), Tab
  platform::clock::advance(9.9);
  press({1});  // not yet stale
  EXPECT_EQ(held(), (std::vector<int32_t>{0, 56, 49, 48, 1}));
  platform::clock::advance(0.2);
  d.handleKeyUp(7);  // releases never clean up
  EXPECT_EQ(held().size(), 5u);
  press({2});
  EXPECT_EQ(held(), (std::vector<int32_t>{56, 49, 1, 2}));
  EXPECT_EQ(d.keyPressedTimes().count(0), 0u);
  EXPECT_EQ(d.keyPressedTimes().count(48), 0u);
}

TEST_F(Detector, ManyTargetsStillMatch) {
  Names targets;
  for (int i = 0; i < 10000; ++i) targets.push_back({"LeftCmd", "name" + std::to_string(i)});
  // The matching target comes last, after ten thousand others with the same number of names, so
  // the count alone rules none of them out.
  targets.push_back({"RightCmd", "Space"});
  d.updateTargetShortcuts(targets);
  EXPECT_EQ(d.targetShortcuts().size(), 10001u);
  press({54, 49});
  EXPECT_TRUE(d.isShortcutMatch());
  d.handleKeyUp(54);
  // LeftCmd is in ten thousand targets, but none of them pairs it with Space; one shared name is
  // not enough.
  press({55});
  EXPECT_FALSE(d.isShortcutMatch());
}

TEST_F(Detector, FixedKeySets) {
  for (int32_t code : {55, 54, 56, 60, 58, 61, 59, 62, 63, 179}) EXPECT_TRUE(ShortcutDetector::isModifierKey(code));
  for (int32_t code : {57, 49, -1, 0}) EXPECT_FALSE(ShortcutDetector::isModifierKey(code));
  int alphaNumeric = 0;
  // The scan runs past both ends of the table, so a stray code outside it would raise the sum. 36
  // is 26 letters and 10 top-row digits.
  for (int32_t code = -5; code < 300; ++code) alphaNumeric += ShortcutDetector::isAlphaNumericKeyCode(code);
  EXPECT_EQ(alphaNumeric, 36);
  EXPECT_FALSE(ShortcutDetector::isAlphaNumericKeyCode(10));  // Section
  EXPECT_FALSE(ShortcutDetector::isAlphaNumericKeyCode(24));  // =
}

}  // namespace
}  // namespace tamsel::testing
