// The shortcut JSON of updateTargetShortcuts: what replaces the targets, and what is
// refused whole with the previous targets left in force.
#include "shortcut_json.h"
#include "test_support.h"

#include <optional>

namespace tamsel::testing {
namespace {

using Names = std::vector<std::vector<std::string>>;

class ShortcutJson : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    // Must follow the base SetUp, whose reset empties the target list; in the other order each
    // test would start with no targets.
    detector().updateTargetShortcuts(kPrevious);
  }
  // Not empty, so a refusal that wiped the list cannot pass for one that left it alone.
  inline static const Names kPrevious{{"LeftCmd", "Space"}};
};

// The brackets balance, so depth 2 gives "[[]]": well-formed JSON that can be refused only for its
// nesting.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct RejectCase {
  const char* label;
  std::optional<std::string> text;  // none: a null pointer
};

TEST_F(ShortcutJson, BadInputLeavesTheTargetsUnchanged) {
  // Each good shortcut ends in a comma and the bad one closes the array, so the whole text is
  // valid JSON. Only the number 1 at the very end spoils it, which would expose a parser that
  // applies shortcuts as it reads them.
  std::string manyThenBad = "[";
  for (int i = 0; i < 20000; ++i) manyThenBad += R"(["LeftCmd","Space"],)";
  manyThenBad += R"(["Fn", 1]])";

  const RejectCase cases[] = {
      {"null", std::nullopt},
      {"invalid UTF-8", std::string("[[\"Left\xff\"]]")},
      {"truncated UTF-8", std::string("[[\"\xc3\"]]")},
      {"encoded surrogate", std::string("[[\"\xed\xa0\x80\"]]")},
      {"empty text", ""},
      {"not JSON", "LeftCmd+Space"},
      {"unterminated", R"([["LeftCmd","Space"])"},
      {"trailing text", R"([["Fn"]] [])"},
      {"top-level string", R"("LeftCmd")"},
      {"top-level number", "42"},
      {"top-level null", "null"},
      {"object", R"({"shortcut": ["LeftCmd", "Space"]})"},
      {"number among names", R"([["LeftCmd", 49]])"},
      {"null among names", R"([["LeftCmd", null]])"},
      {"array of strings", R"(["LeftCmd", "Space"])"},
      {"mixed outer array", R"([["LeftCmd"], "Space"])"},
      {"nested too deep in a shortcut", R"([[["LeftCmd"]]])"},
      {"object among shortcuts", R"([{"a": "b"}])"},
      {"lone surrogate escape", R"([["\ud800"]])"},
      {"100,000 levels of nesting", nested(100000)},
      {"20,000 good shortcuts then a bad one", manyThenBad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    updateTargetShortcuts(c.text ? c.text->c_str() : nullptr);
    EXPECT_EQ(detector().targetShortcuts(), kPrevious);
    // Shows that the text itself was refused, not accepted with a result that happens to match the
    // old targets.
    EXPECT_FALSE(parseShortcutJson(c.text ? c.text->c_str() : nullptr).has_value());
  }
}

struct AcceptCase {
  const char* label;
  std::string text;
  Names targets;
};

TEST_F(ShortcutJson, GoodInputReplacesTheTargets) {
  const AcceptCase cases[] = {
      {"two shortcuts", R"([["LeftCmd","Space"],["Fn"]])", {{"LeftCmd", "Space"}, {"Fn"}}},
      {"empty array removes every target", "[]", {}},
      {"empty shortcuts are dropped", R"([[], [""], ["", ""], ["Fn", "Fn"]])", {{"Fn"}}},
      {"white space around", " \n[ [ \"Fn\" ] ]\t", {{"Fn"}}},
      {"unicode names and escapes", R"([["LeftCmd","\u00df"],["RightCmd","é"]])", {{"LeftCmd", "ß"}, {"RightCmd", "é"}}},
      {"a name no key has is kept", R"([["Hyper","Space"]])", {{"Hyper", "Space"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Restored for each case, so that "[]" has a target to remove and no case inherits the result
    // of the one before.
    detector().updateTargetShortcuts(kPrevious);
    updateTargetShortcuts(c.text.c_str());
    EXPECT_EQ(detector().targetShortcuts(), c.targets);
  }
}

TEST_F(ShortcutJson, VeryLargeArraysAreAcceptedWhole) {
  std::string many = "[";
  // The names K0 to K19999 all differ, so the 20,000 shortcuts stay distinct and the last one
  // makes 20,001.
  for (int i = 0; i < 20000; ++i) many += R"(["LeftCmd","K)" + std::to_string(i) + R"("],)";
  many += R"(["RightCmd","Space"]])";
  updateTargetShortcuts(many.c_str());
  EXPECT_EQ(detector().targetShortcuts().size(), 20001u);

  std::string wide = R"([[)";
  // Now one shortcut with 20,000 different names plus "Fn"; its size, 20,001, is then the single
  // allowed count.
  for (int i = 0; i < 20000; ++i) wide += R"("N)" + std::to_string(i) + R"(",)";
  wide += R"("Fn"]])";
  updateTargetShortcuts(wide.c_str());
  ASSERT_EQ(detector().targetShortcuts().size(), 1u);
  EXPECT_EQ(detector().targetShortcuts()[0].size(), 20001u);
  EXPECT_EQ(detector().allowedCounts(), std::vector<size_t>{20001});
}

TEST_F(ShortcutJson, HeldKeysSurviveNewTargets) {
  detector().handleKeyDown(55);
  updateTargetShortcuts(R"([["Fn"]])");
  EXPECT_EQ(detector().pressingKeycodes(), std::vector<int32_t>{55});
  // The reverse direction: clearing the held keys must leave the new targets in place.
  resetPressingKeycodes();
  EXPECT_TRUE(detector().pressingKeycodes().empty());
  EXPECT_EQ(detector().targetShortcuts(), (Names{{"Fn"}}));
}

}  // namespace
}  // namespace tamsel::testing
