// UTF-8 validation and repair, and the UTF-16 bridge.
#include <common/text.h>

#include <gtest/gtest.h>

#include <string>

namespace text = common::text;

namespace {

// One row drives validation, repair and the copying check, so valid and repaired must agree: a
// valid row repeats its bytes unchanged.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string repaired;  // with U+FFFD per maximal ill-formed subsequence
};

// Must stay above the table, which concatenates it while being initialized; objects in one source
// file are initialized in order of definition.
const std::string kFffd = "\xEF\xBF\xBD";

// The number of replacements depends on how far a sequence could still have been valid. E2 82 is a
// proper start of a three-byte sequence, so it gives one. ED A0 80 gives three: after ED only 80
// to 9F may follow, so ED fails alone, and A0 and 80 are then stray continuation bytes.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", true, ""},
    {"ascii", "hello", true, "hello"},
    {"two_byte", "\xC3\xA9", true, "\xC3\xA9"},
    {"three_byte", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
    {"four_byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
    {"highest_code_point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"last_before_surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
    {"first_after_surrogates", "\xEE\x80\x80", true, "\xEE\x80\x80"},
    {"overlong_slash_two_bytes", "\xC0\xAF", false, kFffd + kFffd},
    {"overlong_nul_c1", "\xC1\x80", false, kFffd + kFffd},
    {"overlong_three_bytes", "\xE0\x80\xAF", false, kFffd + kFffd + kFffd},
    {"overlong_four_bytes", "\xF0\x80\x80\xAF", false, kFffd + kFffd + kFffd + kFffd},
    {"surrogate_high", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
    {"surrogate_low", "\xED\xBF\xBF", false, kFffd + kFffd + kFffd},
    {"above_10ffff", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
    {"lead_f5", "\xF5\x80\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
    {"lone_continuation", "a\x80z", false, "a" + kFffd + "z"},
    {"truncated_at_end", "ab\xE2\x82", false, "ab" + kFffd},
    {"truncated_before_ascii", "\xF0\x9F\x98" "x", false, kFffd + "x"},
    {"ff_byte", "\xFF", false, kFffd},
    {"valid_after_invalid", "\xC3\xC3\xA9", false, kFffd + "\xC3\xA9"},
};

// Prints the row's name, as its bytes may not be printable.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Validation : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validation, ValidatesAndRepairs) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(text::isValidUtf8(c.bytes), c.valid);
  EXPECT_EQ(text::repairedUtf8(c.bytes), c.repaired);
  // Repair has to be complete: its own output must pass validation.
  EXPECT_TRUE(text::isValidUtf8(text::repairedUtf8(c.bytes)));
  // Passing a C string works here because no row contains a NUL, which would end the text early.
  auto copy = text::validUtf8(c.bytes.c_str());
  EXPECT_EQ(copy.has_value(), c.valid);
  if (copy) {
    EXPECT_EQ(*copy, c.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8Validation, testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Null gives no value, unlike the empty string, which is valid and gives an empty copy.
TEST(Utf8, NullCStringIsInvalid) { EXPECT_FALSE(text::validUtf8(nullptr).has_value()); }

TEST(Utf8, DecodeReportsValueAndLength) {
  auto d = text::decodeUtf8("\xF0\x9F\x98\x80rest");
  EXPECT_EQ(d.value, 0x1F600u);
  // Only the four bytes of the first code point are counted, not the text after it.
  EXPECT_EQ(d.length, 4u);
  EXPECT_TRUE(d.wellFormed);
  // Empty input reports length 0, so a loop that advances by the length must test for the end
  // first.
  EXPECT_EQ(text::decodeUtf8("").length, 0u);
}

TEST(Utf16, RoundTripsAndCounts) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const std::u16string u = u"a\u00E9\u20AC\U0001F600";
  EXPECT_EQ(text::toUtf16(s), u);
  EXPECT_EQ(text::fromUtf16(u), s);
  // One unit each for the first three characters and a surrogate pair for the last: 1 + 1 + 1 + 2
  // = 5, from 10 bytes of UTF-8.
  EXPECT_EQ(text::utf16Length(s), 5u);
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacement) {
  std::u16string lone = u"x";
  // Appended as numbers because a universal character name may not denote a surrogate. The y
  // between the two halves keeps them from forming a valid pair.
  lone.push_back(char16_t(0xD83D));
  lone.push_back(u'y');
  lone.push_back(char16_t(0xDE00));
  EXPECT_EQ(text::fromUtf16(lone), "x" + kFffd + "y" + kFffd);
  // A high surrogate as the last unit has nothing after it, so the conversion must check the end
  // before looking for the other half.
  std::u16string trailingHigh(1, char16_t(0xD800));
  EXPECT_EQ(text::fromUtf16(trailingHigh), kFffd);
}

}  // namespace
