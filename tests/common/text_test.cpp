// Whitespace trimming, case mapping and canonical equivalence.
#include <common/text.h>

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>
#include <unordered_set>

namespace text = common::text;

namespace {

// One row shared by the trimming and case tables: the input and the exact bytes expected back.
struct Pair {
  const char* name;
  std::string input;
  std::string expected;
};

// Shows the row's name in failure output; the inputs hold control characters and ill-formed bytes.
void PrintTo(const Pair& c, std::ostream* os) { *os << c.name; }

// ---- Trimming ----

const Pair kTrimCases[] = {
    {"empty", "", ""},
    {"only_spaces", "   ", ""},
    {"spaces_around", "  two words  ", "two words"},
    {"newlines", "\n\r\nline\r\n", "line"},
    {"vertical_tab_form_feed_nel", "\x0B\x0C\xC2\x85x\xC2\x85", "x"},
    {"no_break_space", "\xC2\xA0x\xC2\xA0", "x"},
    {"ogham_space", "\xE1\x9A\x80x", "x"},
    {"en_quad_to_hair_space", "\xE2\x80\x80\xE2\x80\x8Ax", "x"},
    {"line_and_paragraph_separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
    {"narrow_and_ideographic_spaces", "\xE2\x80\xAFx\xE3\x80\x80", "x"},
    {"inner_whitespace_kept", " a \n b ", "a \n b"},
    {"tab_is_not_in_the_set", " \tx\t\n", "\tx\t"},
    {"zero_width_space_is_not_in_the_set", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
    {"trims_code_points_not_characters", " \xCC\x81x ", "\xCC\x81x"},
    {"stops_at_ill_formed_bytes", " \xFF \xE2\x80 ", "\xFF \xE2\x80"},
};

class Trim : public testing::TestWithParam<Pair> {};

TEST_P(Trim, RemovesTheWhitespaceAndNewlineSetFromBothEnds) {
  const Pair& c = GetParam();
  // Trimming goes by code point: in " \xCC\x81x " the leading space is removed although the accent
  // after it combines with it into one character. At the other end, the cut-off bytes E2 80 begin
  // several whitespace characters but are not one, so they stop the trimming and are kept.
  EXPECT_EQ(text::trimmed(c.input), c.expected);
  // Blank means that trimming leaves nothing, so the empty string counts as blank while a lone
  // tab, which is outside the set, would not.
  EXPECT_EQ(text::isBlank(c.input), c.expected.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, Trim, testing::ValuesIn(kTrimCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrimSet, MatchesGeneralCategoryZPlusTheListedControls) {
  // Holds both ends of the run U+2000 to U+200A; the zero width space U+200B, just past it, is in
  // the refused list below.
  for (char32_t c : {0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au,
                     0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u}) {
    EXPECT_TRUE(text::isWhitespaceOrNewline(c)) << std::hex << static_cast<unsigned>(c);
  }
  // The tab is refused although the neighbouring line controls are accepted. The last value lies
  // beyond the Unicode range and must simply give false.
  for (char32_t c : {0x00u, 0x09u, 0x1Cu, 0x1Fu, 0x41u, 0x180Eu, 0x200Bu, 0xFEFFu, 0x110000u}) {
    EXPECT_FALSE(text::isWhitespaceOrNewline(c)) << std::hex << static_cast<unsigned>(c);
  }
}

// ---- Case mapping ----

const Pair kUpperCases[] = {
    {"ascii", "shift a1!", "SHIFT A1!"},
    {"sharp_s_becomes_two_letters", "stra\xC3\x9F" "e", "STRASSE"},
    {"ligature_expands", "\xEF\xAC\x81", "FI"},
    {"dotless_and_dotted_i_root_rules", "i\xC4\xB1", "II"},
    {"greek_with_accent", "\xCE\xAC", "\xCE\x86"},
    {"unchanged_signs", "/[]\xE2\x82\xAC", "/[]\xE2\x82\xAC"},
    {"empty", "", ""},
};

// Lower-casing depends on context and can change the length: a capital sigma at the end of a word
// becomes the final form U+03C2 rather than U+03C3, and U+0130 becomes two code points, i and a
// combining dot.
const Pair kLowerCases[] = {
    {"ascii", "Shift A1!", "shift a1!"},
    {"capital_dotted_i_keeps_its_dot", "\xC4\xB0", "i\xCC\x87"},
    {"final_sigma", "\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},
    {"cyrillic", "\xD0\x96", "\xD0\xB6"},
    {"empty", "", ""},
};

// Two separate fixtures, because a table is attached to a whole suite: with a shared one, each row
// would run through both mappings.
class Upper : public testing::TestWithParam<Pair> {};
class Lower : public testing::TestWithParam<Pair> {};

// The result may be longer or shorter in characters than the input, as when one sharp s gives SS,
// so a mapping done code point by code point in place cannot pass.
TEST_P(Upper, FullLocaleIndependentMapping) { EXPECT_EQ(text::uppercased(GetParam().input), GetParam().expected); }
TEST_P(Lower, FullLocaleIndependentMapping) { EXPECT_EQ(text::lowercased(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, Upper, testing::ValuesIn(kUpperCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Table, Lower, testing::ValuesIn(kLowerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaseMapping, IgnoresTheProcessLocale) {
  // Copied into a string, so the name no longer depends on storage that ICU owns once the default
  // changes.
  const std::string saved = uloc_getDefault();
  // ICU functions do nothing when handed a failed status, so it has to start as U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(text::uppercased("i\xC3\xA9"), "I\xC3\x89");  // not U+0130
  EXPECT_EQ(text::lowercased("I\xC3\x89"), "i\xC3\xA9");  // not U+0131
  // The default locale is shared by the process, so it is put back for the tests that follow. The
  // checks above use EXPECT, which lets a failure still reach this line.
  uloc_setDefault(saved.c_str(), &status);
}

TEST(CaseMapping, IllFormedInputIsHandledSafely) {
  for (std::string s : {"\xFF" "abc\xC3", "\xC3\x9F\xE2\x82", "\xED\xA0\x80\xC3\xA9"}) {
    // Only the growth is bounded, not the exact bytes. Replacing a stray byte with U+FFFD turns
    // one byte into three, which stays within the factor of four.
    EXPECT_LE(text::uppercased(s).size(), 4 * s.size());
    EXPECT_LE(text::lowercased(s).size(), 4 * s.size());
  }
}

// ---- Canonical equivalence ----

struct Equivalence {
  const char* name;
  std::string a;
  std::string b;
  bool equivalent;
};

// The reordered row has a dot above (U+0307) and a dot below (U+0323) on one letter: they do not
// interact, so their order carries no meaning. The ligature row is the opposite case, a
// compatibility mapping that must not count as equal.
const Equivalence kEquivalences[] = {
    {"identical", "Shift", "Shift", true},
    {"precomposed_and_decomposed", "\xC3\xA9", "e\xCC\x81", true},
    {"angstrom_sign_and_a_ring", "\xE2\x84\xAB", "\xC3\x85", true},
    {"combining_marks_reordered", "q\xCC\x87\xCC\xA3", "q\xCC\xA3\xCC\x87", true},
    {"hangul_syllable_and_jamo", "\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", true},
    {"case_matters", "A", "a", false},
    {"compatibility_is_not_canonical", "\xEF\xAC\x81", "fi", false},
    {"different_marks", "\xC3\xA9", "\xC3\xA8", false},
    {"empty_and_mark", "", "\xCC\x81", false},
};

void PrintTo(const Equivalence& c, std::ostream* os) { *os << c.name; }

class Canonical : public testing::TestWithParam<Equivalence> {};

TEST_P(Canonical, ComparesAndKeysByEquivalence) {
  const Equivalence& c = GetParam();
  // Asked both ways round, since equality has to be symmetric.
  EXPECT_EQ(text::canonicallyEqual(c.a, c.b), c.equivalent);
  EXPECT_EQ(text::canonicallyEqual(c.b, c.a), c.equivalent);
  // Keys must match exactly when the texts are equivalent; otherwise a lookup by key would
  // disagree with canonicallyEqual.
  EXPECT_EQ(text::canonicalKey(c.a) == text::canonicalKey(c.b), c.equivalent);
}

INSTANTIATE_TEST_SUITE_P(Table, Canonical, testing::ValuesIn(kEquivalences),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CanonicalKey, IsNfcAndServesAsSetKey) {
  EXPECT_EQ(text::canonicalKey("e\xCC\x81"), "\xC3\xA9");
  // Stored names and looked-up names both have to go through canonicalKey, because the set itself
  // compares bytes. The key keeps case, so "e" does not find "E".
  std::unordered_set<std::string> names{text::canonicalKey("\xC3\xA9"), text::canonicalKey("E")};
  EXPECT_TRUE(names.count(text::canonicalKey("e\xCC\x81")));
  EXPECT_FALSE(names.count(text::canonicalKey("e")));
}

}  // namespace
