// Grapheme exactness through a real toolkit: every test string of Unicode's
// GraphemeBreakTest.txt (Debian's unicode-data) put into a real GtkTextView (zenity
// --text-info --editable) with the caret at the end. getCurrentInputState must count the
// characters the file's own breaks give, on text as the toolkit holds it. A line the
// toolkit stores differently from the file (it never keeps some control characters as
// given) cannot be compared and is counted apart, with the reason.
#include "atspi_app.h"

#include <wendrel.h>

#include <fstream>
#include <sstream>

namespace {

using namespace dn_test;

constexpr const char* kTestFile = "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt";

struct BreakLine {
  int number = 0;
  std::string text;  // UTF-8
  int64_t utf16 = 0;
  std::size_t characters = 0;
};

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// "÷ 0020 × 0308 ÷ # comment": the code points, and one character per "÷" after the first.
std::vector<BreakLine> readBreakTests() {
  std::vector<BreakLine> lines;
  std::ifstream in(kTestFile);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = line.substr(0, line.find('#'));
    if (line.empty()) continue;
    BreakLine test;
    test.number = number;
    std::istringstream fields(line);
    std::string field;
    int breaks = 0;
    while (fields >> field) {
      if (field == "\xC3\xB7") {  // ÷
        ++breaks;
      } else if (field != "\xC3\x97") {  // ×
        const auto c = static_cast<uint32_t>(std::stoul(field, nullptr, 16));
        appendUtf8(test.text, c);
        test.utf16 += c >= 0x10000 ? 2 : 1;
      }
    }
    test.characters = static_cast<std::size_t>(breaks - 1);
    lines.push_back(std::move(test));
  }
  return lines;
}

TEST(AtspiGraphemeBreak, CaretAtTheEndOfEveryTestStringInAGtkTextView) {
  DN_REQUIRE_PRIVATE_DESKTOP();
  const auto tests = readBreakTests();
  ASSERT_GT(tests.size(), 500u) << "unicode-data's " << kTestFile;
  const std::string file = env("DN_DESKTOP_DIR") + "/graphemes-" + std::to_string(::getpid()) + ".txt";
  std::ofstream(file) << "x";
  AtspiApp app({"zenity", "--text-info", "--editable", "--title=Graphemes", "--filename=" + file});
  ASSERT_TRUE(app.ready("AXTextArea"));
  ax::ElementRef view = focusedElement();

  int passed = 0;
  std::vector<std::string> changedByToolkit, wrong;
  for (const BreakLine& test : tests) {
    ASSERT_EQ(ax::setAttributeValue(view, "AXValue", ax::Value(test.text)), ax::kAXErrorSuccess) << test.number;
    ASSERT_EQ(ax::setAttributeValue(view, "AXSelectedTextRange", ax::Value(ax::Range{test.utf16, 0})),
              ax::kAXErrorSuccess);
    const std::string held = readString(view, "AXValue");
    const auto state = parse(take(getCurrentInputState()));
    if (held != test.text) {
      changedByToolkit.push_back(std::to_string(test.number));
      continue;
    }
    const bool exact = state.value("startIndex", -1) == static_cast<int>(test.characters) &&
                       state.value("endIndex", -1) == static_cast<int>(test.characters) &&
                       state.value("beforeText", std::string("<none>")) == test.text &&
                       state.value("afterText", std::string("<none>")).empty();
    if (exact) ++passed;
    else wrong.push_back(std::to_string(test.number) + ": " + state.dump());
  }
  std::string changed;
  for (const auto& n : changedByToolkit) changed += n + " ";
  std::cout << "GraphemeBreakTest through a GtkTextView: " << passed << " of " << tests.size()
            << " lines exact; toolkit changed the text of " << changedByToolkit.size() << " (lines " << changed
            << ")\n";
  RecordProperty("exact", passed);
  RecordProperty("changedByToolkit", static_cast<int>(changedByToolkit.size()));
  // Every line the toolkit holds as given must come out exact.
  for (const auto& w : wrong) ADD_FAILURE() << "line " << w;
}

}  // namespace
