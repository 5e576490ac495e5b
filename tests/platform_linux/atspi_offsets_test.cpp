// Code points (AT-SPI's offsets) to UTF-16 units (the interface's) and back, over text an
// application may give: astral characters, offsets past either end, a unit inside a
// surrogate pair, and stray bytes that are no UTF-8 sequence; and the offsets of toolkits that
// count otherwise (Qt 5's UTF-16 units, Gecko's padded text).
#include <atspi/text_offsets.h>

#include <gtest/gtest.h>

namespace {

using namespace platform::linuxdesk::ax;

TEST(AtspiTextOffsets, CodePointsToUtf16Units) {
  const std::string text = "a\u00e9\u4e2d\U0001F44Db";  // 1 + 1 + 1 + 2 + 1 units
  struct Row {
    int64_t points, units;
  };
  for (const Row row : {Row{0, 0}, Row{1, 1}, Row{3, 3}, Row{4, 5}, Row{5, 6}, Row{99, 6}, Row{-3, 0}}) {
    EXPECT_EQ(utf16FromCodePoints(text, row.points), row.units) << row.points;
  }
}

TEST(AtspiTextOffsets, Utf16UnitsToCodePoints) {
  const std::string text = "a\U0001F44Db";  // units: a=1, emoji=2, b=1
  struct Row {
    int64_t units;
    bool roundUp;
    int64_t points;
  };
  for (const Row row : {Row{0, false, 0}, Row{1, false, 1}, Row{2, false, 1}, Row{2, true, 2}, Row{3, false, 2},
                        Row{4, true, 3}, Row{40, true, 3}, Row{-1, true, 0}}) {
    EXPECT_EQ(codePointsFromUtf16(text, row.units, row.roundUp), row.points) << row.units << row.roundUp;
  }
}

TEST(AtspiTextOffsets, StrayBytesCountOneEachAndNeverOverrun) {
  const std::string text = "\xff\x80z\xe4\xb8";  // two stray bytes, z, a cut three-byte sequence
  EXPECT_EQ(utf16FromCodePoints(text, 10), 4);
  EXPECT_EQ(byteOfCodePoint(text, 3), 3u);
  EXPECT_EQ(byteOfCodePoint(text, 10), text.size());
  EXPECT_EQ(codePointsFromUtf16(text, 10, true), 4);
}

TEST(AtspiTextOffsets, GeckoPaddingGoesOnlyAfterAstralCharacters) {
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(stripAstralPadding("a\U0001F44D" + bom + "\U0001F3FD" + bom + "b"), "a\U0001F44D\U0001F3FDb");
  // The text's own U+FEFF (not after an astral character) stays, as does a second one.
  EXPECT_EQ(stripAstralPadding(bom + "x" + bom), bom + "x" + bom);
  EXPECT_EQ(stripAstralPadding("\U0001F600" + bom + bom), "\U0001F600" + bom);
  // A cut sequence at the end never overruns.
  EXPECT_EQ(stripAstralPadding("z\xF0\x9F"), "z\xF0\x9F");
}

TEST(AtspiTextOffsets, ApplicationOffsetsByWhatTheyCount) {
  const std::string text = "\U0001F600\U0001F600ab";  // 4 code points, 6 UTF-16 units
  struct Row {
    OffsetUnits units;
    int64_t native, utf16;
  };
  // Reads: an application's offset to UTF-16 units (clamped; inside a pair held before it).
  for (const Row row : {Row{OffsetUnits::CodePoints, 3, 5}, Row{OffsetUnits::CodePoints, 9, 6},
                        Row{OffsetUnits::Utf16, 5, 5}, Row{OffsetUnits::Utf16, 3, 2}, Row{OffsetUnits::Utf16, 60, 6},
                        Row{OffsetUnits::PaddedUtf16, 4, 4}, Row{OffsetUnits::PaddedUtf16, 1, 0}}) {
    EXPECT_EQ(utf16FromNative(text, row.native, row.units), row.utf16) << int(row.units) << " " << row.native;
  }
  // Writes: UTF-16 units to the application's offset, a unit inside a pair rounded.
  EXPECT_EQ(nativeFromUtf16(text, 5, false, OffsetUnits::CodePoints), 3);
  EXPECT_EQ(nativeFromUtf16(text, 5, false, OffsetUnits::Utf16), 5);
  EXPECT_EQ(nativeFromUtf16(text, 3, false, OffsetUnits::Utf16), 2);
  EXPECT_EQ(nativeFromUtf16(text, 3, true, OffsetUnits::PaddedUtf16), 4);
  EXPECT_EQ(nativeFromUtf16(text, 99, true, OffsetUnits::Utf16), 6);
}

}  // namespace
