// User-perceived characters: Unicode's grapheme break conformance file, cutting, and the
// UTF-16 bridge.
#include <common/text.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace text = common::text;

namespace {

// One line of GraphemeBreakTest.txt: the text and the byte offsets of its boundaries
// (0 and the end included).
struct BreakCase {
  int line = 0;
  std::string text;
  std::vector<std::size_t> boundaries;
};

std::string utf8Of(char32_t c) { return text::fromUtf16(std::u16string(
    c > 0xFFFF ? std::u16string{char16_t(0xD800 + ((c - 0x10000) >> 10)),
                                char16_t(0xDC00 + ((c - 0x10000) & 0x3FF))}
               : std::u16string{char16_t(c)})); }

std::vector<BreakCase> loadConformanceFile() {
  std::ifstream in(DN_GRAPHEME_BREAK_TEST);
  std::vector<BreakCase> cases;
  if (!in) return cases;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string field;
    BreakCase c;
    c.line = number;
    while (fields >> field) {
      if (field == "\xC3\xB7") {  // ÷
        c.boundaries.push_back(c.text.size());
      } else if (field != "\xC3\x97") {  // ×
        c.text += utf8Of(static_cast<char32_t>(std::stoul(field, nullptr, 16)));
      }
    }
    if (!c.boundaries.empty()) cases.push_back(std::move(c));
  }
  return cases;
}

const std::vector<BreakCase>& conformanceCases() {
  static const std::vector<BreakCase> cases = loadConformanceFile();
  return cases;
}

// Every way the library finds boundaries must agree with the expected ones.
void expectBoundaries(const std::string& s, const std::vector<std::size_t>& expected, int line) {
  SCOPED_TRACE("GraphemeBreakTest.txt line " + std::to_string(line));
  const std::size_t count = expected.size() - 1;
  ASSERT_EQ(text::characterCount(s), count);

  std::vector<std::size_t> walked{0};
  text::CharacterWalker walker(s);
  while (auto b = walker.next()) walked.push_back(*b);
  ASSERT_EQ(walked, expected);

  // Backward cutting runs its own boundary search; check it at every count.
  for (std::size_t k = 0; k <= count + 1; ++k) {
    std::size_t from = k > count ? 0 : expected[count - k];
    ASSERT_EQ(text::lastCharacters(s, k), s.substr(from)) << "last " << k;
  }
  for (std::size_t k = 0; k <= count; ++k) {
    ASSERT_EQ(text::firstCharacters(s, k), s.substr(0, expected[k])) << "first " << k;
  }
}

TEST(GraphemeConformance, FileIsPresent) {
  ASSERT_GT(conformanceCases().size(), 500u)
      << "cannot read " << DN_GRAPHEME_BREAK_TEST << " (install the Debian package unicode-data)";
}

TEST(GraphemeConformance, EveryLineOnItsOwn) {
  for (const BreakCase& c : conformanceCases()) expectBoundaries(c.text, c.boundaries, c.line);
}

// The same lines between runs of ASCII: the walk switches between its ASCII stepping and
// ICU on both sides. A line feed always ends a character and a carriage return always
// starts one, so the expected boundaries just shift.
TEST(GraphemeConformance, EveryLineBetweenAsciiRuns) {
  const std::string before = std::string(20, 'x') + "\n";
  const std::string after = "\r" + std::string(20, 'y');
  for (const BreakCase& c : conformanceCases()) {
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i <= before.size(); ++i) expected.push_back(i);
    for (std::size_t k = 1; k < c.boundaries.size(); ++k) expected.push_back(before.size() + c.boundaries[k]);
    std::size_t end = before.size() + c.text.size();
    for (std::size_t i = 1; i <= after.size(); ++i) expected.push_back(end + i);
    expectBoundaries(before + c.text + after, expected, c.line);
  }
}

// All lines joined into one long text: the sequential steps of one iterator over it. A tab
// is a control character, a character of its own whatever surrounds it (unlike a line feed,
// which would join a preceding carriage return).
TEST(GraphemeConformance, AllLinesAsOneText) {
  std::string all;
  std::vector<std::size_t> expected{0};
  for (const BreakCase& c : conformanceCases()) {
    std::size_t base = all.size();
    for (std::size_t k = 1; k < c.boundaries.size(); ++k) expected.push_back(base + c.boundaries[k]);
    all += c.text + "\t";
    expected.push_back(all.size());
  }
  std::vector<std::size_t> walked{0};
  text::CharacterWalker walker(all);
  while (auto b = walker.next()) walked.push_back(*b);
  ASSERT_EQ(walked, expected);
  EXPECT_EQ(text::characterCount(all), expected.size() - 1);
  std::size_t half = (expected.size() - 1) / 2;
  EXPECT_EQ(text::lastCharacters(all, half), all.substr(expected[expected.size() - 1 - half]));
}

// Emoji with modifiers and joiners, flags, combining marks, Hangul and CJK.
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kThumbDark = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBF";
const std::string kFlagFr = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
const std::string kEAcute = "e\xCC\x81";
const std::string kHan = "\xE6\xBC\xA2";
const std::string kMixed = "a" + kFamily + kEAcute + kFlagFr + "\r\n" + kHan + kThumbDark + "z";
// Characters: a, family, é, flag, CRLF, 漢, thumb, z.

TEST(Characters, CountsAndCutsMixedText) {
  EXPECT_EQ(text::characterCount(kMixed), 8u);
  EXPECT_EQ(text::firstCharacters(kMixed, 2), "a" + kFamily);
  EXPECT_EQ(text::lastCharacters(kMixed, 3), kHan + kThumbDark + "z");
  EXPECT_EQ(text::characters(kMixed, 2, 5), kEAcute + kFlagFr + "\r\n");
  EXPECT_EQ(text::characters(kMixed, 6), kThumbDark + "z");
  EXPECT_EQ(text::characters(kMixed, 5, 3), "");
  EXPECT_EQ(text::characters(kMixed, 7, 100), "z");
  EXPECT_EQ(text::byteOffsetOfCharacter(kMixed, 2), 1 + kFamily.size());
  EXPECT_EQ(text::byteOffsetOfCharacter(kMixed, 50), kMixed.size());
  EXPECT_EQ(text::firstCharacters(kMixed, 100), kMixed);
  EXPECT_EQ(text::lastCharacters(kMixed, 100), kMixed);
  EXPECT_EQ(text::firstCharacters(kMixed, 0), "");
  EXPECT_EQ(text::lastCharacters(kMixed, 0), "");
  EXPECT_EQ(text::characterCount(""), 0u);
  EXPECT_EQ(text::lastCharacters("", 3), "");
}

TEST(Characters, RegionalIndicatorsPairFromTheStart) {
  // Seven indicators: three flags and one lone indicator; cutting from the end must keep
  // the pairing that starts at the front.
  const std::string ri = "\xF0\x9F\x87\xA6";  // U+1F1E6
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += ri;
  EXPECT_EQ(text::characterCount(seven), 4u);
  EXPECT_EQ(text::lastCharacters(seven, 1), ri);
  EXPECT_EQ(text::lastCharacters(seven, 2), ri + ri + ri);
}

// Cutting from the end looks only at growing windows at the end of the text; it must agree
// with cutting forward from the start, also where the pairing of flags or a long combining
// sequence reaches back across many windows.
TEST(Characters, LastCharactersAgreesWithForwardCuts) {
  const std::string ri = "\xF0\x9F\x87\xA6";
  std::string flags = std::string(5000, 'x');
  for (int i = 0; i < 1001; ++i) flags += ri;
  flags += "y";
  EXPECT_EQ(text::lastCharacters(flags, 2), ri + "y");
  EXPECT_EQ(text::lastCharacters(flags, 3), ri + ri + ri + "y");

  std::string marks = "ab";
  for (int i = 0; i < 20000; ++i) marks += "\xCC\x81";
  marks += "cd";

  std::string mixed;
  while (mixed.size() < 200000) mixed += kMixed + "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7 ";

  for (const std::string* s : {&flags, &marks, &mixed}) {
    const std::size_t count = text::characterCount(*s);
    for (std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{17}, std::size_t{4000}, count - 1, count}) {
      if (n > count) continue;
      ASSERT_EQ(text::lastCharacters(*s, n), text::characters(*s, count - n)) << "n = " << n;
    }
  }
}

TEST(Characters, Utf16RangesMapToWholeCharacters) {
  // UTF-16 layout of kMixed: a(0) family(1..9) e+acute(9..11) flag(11..15) CRLF(15..17)
  // 漢(17) thumb(18..22) z(22); 23 units.
  ASSERT_EQ(text::utf16Length(kMixed), 23u);
  struct Row {
    const char* name;
    std::size_t start16, end16;
    text::Range expected;
  };
  const Row rows[] = {
      {"caret at start", 0, 0, {0, 0}},
      {"caret between characters", 9, 9, {2, 2}},
      {"whole family", 1, 9, {1, 2}},
      {"start inside family", 4, 9, {1, 2}},
      {"end inside flag", 9, 13, {2, 4}},
      {"caret inside crlf", 16, 16, {4, 5}},
      {"everything", 0, 23, {0, 8}},
      {"beyond the end", 30, 40, {8, 8}},
      {"end before start", 11, 2, {3, 3}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(text::characterRangeFromUtf16(kMixed, row.start16, row.end16), row.expected) << row.name;
  }
  EXPECT_EQ(text::utf16RangeFromCharacters(kMixed, 1, 4), (text::Range{1, 15}));
  EXPECT_EQ(text::utf16RangeFromCharacters(kMixed, 7, 99), (text::Range{22, 23}));
}

// Ill-formed bytes are outside the contract, but must stay in bounds and make progress.
TEST(Characters, IllFormedInputStaysInBounds) {
  const std::string bad[] = {"\xFF", "a\xCC", "\xF0\x9F\x98", "\xCC\x81\x80\x80" "e", "\r\xF0\n\xED\xA0\x80",
                             std::string(40, 'a') + "\xE2\x82" + std::string(40, '\x80')};
  for (const std::string& s : bad) {
    std::size_t count = text::characterCount(s);
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, s.size());
    EXPECT_LE(text::lastCharacters(s, 2).size(), s.size());
    EXPECT_LE(text::firstCharacters(s, 2).size(), s.size());
    (void)text::characterRangeFromUtf16(s, 1, 3);
  }
}

// Walkers on one thread may nest; walkers on different threads run at once.
TEST(Characters, NestedWalkersAndThreads) {
  text::CharacterWalker outer(kMixed);
  ASSERT_TRUE(outer.next());
  EXPECT_EQ(text::characterCount(kMixed), 8u);
  EXPECT_EQ(outer.skip(100), 7u);

  std::vector<std::thread> threads;
  std::vector<std::size_t> counts(4);
  std::string big;
  for (int i = 0; i < 200; ++i) big += kMixed;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) counts[t] = text::characterCount(big) + text::lastCharacters(big, 5).size();
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t c : counts) EXPECT_EQ(c, 1600u + text::lastCharacters(kMixed, 5).size());
}

}  // namespace
