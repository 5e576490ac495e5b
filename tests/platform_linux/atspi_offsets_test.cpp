// Code points (AT-SPI's offsets) to UTF-16 units (the interface's) and back, over text an
// application may give: astral characters, offsets past either end, a unit inside a
// surrogate pair, and stray bytes that are no UTF-8 sequence.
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

}  // namespace
