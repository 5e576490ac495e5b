// libwendrel's roads that borrow the user's pasteboard or post keys, under pasteboard and
// event faults: insertion of plain and rich text, the selection read by a simulated copy,
// and deletion. Whatever single call fails (or every call from then on), each export
// returns a documented result, the copy calls back exactly once on the main thread, and
// the user's clipboard holds the user's items again once the road is over.
#include "sweep.h"

#include <wendrel.h>

#include <common/text.h>
#include <platform/sim/desktop.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace reliability {
namespace {

// TextEdit with a focused text field, "Hello world" with "world" selected, and the user's
// two-item clipboard.
json editorDesktop() {
  json field = {{"id", "field"}, {"role", "AXTextField"}, {"value", "Hello world"}, {"selection", {6, 5}}};
  json window = {{"id", "window"}, {"title", "Untitled"}, {"children", json::array({field})}};
  json app = {{"pid", 501},
              {"name", "TextEdit"},
              {"bundleId", "com.apple.TextEdit"},
              {"windows", json::array({window})},
              {"focusedWindow", "window"},
              {"focusedElement", "field"}};
  return {{"applications", json::array({app})}, {"frontmost", 501}, {"pasteboard", userPasteboard()}};
}

void prepareEditor() { loadDesktop(editorDesktop()); }

std::string focusedValue() {
  auto text = platform::sim::focusedText();
  return text ? text->value : std::string("<no focused text>");
}

Deliveries<std::optional<std::string>>& copied() {
  static Deliveries<std::optional<std::string>> d;
  return d;
}
void onCopied(char* text) { copied().add(takeString(text)); }

// Judges what the user is left with once the road is over: with no fault or a single
// failed call, the user's clipboard byte for byte, and in the document either the dictated
// text or nothing, never the user's clipboard. When every call from some point on fails, the
// pasteboard takes no write at all any more, so nothing can put the user's clipboard back:
// only the document is judged then.
void judgeLeftovers(const std::string& road, const FaultPoint& point, bool inserts) {
  const ObservedPasteboard now = observePasteboard();
  const std::string document = focusedValue();
  std::string broken;
  if (!point.persistent && now != userPasteboardObserved()) broken += "the user's clipboard now holds " + describe(now);
  if (inserts && document != "Hello dictated words" && document != "Hello world") {
    broken += (broken.empty() ? "" : "; ") + std::string("the document reads \"") + document + "\"";
  }
  EXPECT_TRUE(broken.empty()) << road << ": " << broken;
  if (point.clean() && inserts) { EXPECT_EQ(document, "Hello dictated words"); }
}

// An insertion answers 1 once its text is on the pasteboard, or 0 when a fault kept the
// text off it; then nothing may be pasted at all.
Road insertionRoad(const char* name, Category category, std::function<int32_t()> insert) {
  auto result = std::make_shared<int32_t>(-1);
  return {name, category, prepareEditor, [insert, result](const FaultPoint&) { *result = insert(); },
          [name, result](const FaultPoint& point) {
            EXPECT_TRUE(*result == 1 || (*result == 0 && !point.clean())) << "result " << *result;
            if (*result == 0) { EXPECT_EQ(focusedValue(), "Hello world") << "pasted after answering 0"; }
            judgeLeftovers(name, point, true);
          }};
}

Road insertTextRoad(Category category) {
  return insertionRoad("insertText", category, [] { return insertText("dictated words"); });
}

Road insertRichTextRoad(Category category) {
  return insertionRoad("insertRichText", category,
                       [] { return insertRichText("<b>dictated</b> words", "dictated words"); });
}

Road copyRoad(Category category) {
  return {"getSelectedTextBySimulateCopyAsync", category,
          [] {
            prepareEditor();
            copied().clear();
          },
          [](const FaultPoint&) { getSelectedTextBySimulateCopyAsync(onCopied); },
          [](const FaultPoint& point) {
            ASSERT_EQ(copied().count(), 1u) << "the copy must call back exactly once";
            EXPECT_TRUE(copied().allOnMainThread());
            const auto text = copied().values().front();
            ASSERT_TRUE(text.has_value()) << "the copied text is never null";
            EXPECT_TRUE(common::text::isValidUtf8(*text));
            // Only the selection can come back, or nothing when the copy failed.
            EXPECT_TRUE(text->empty() || *text == "world") << *text;
            if (point.clean()) { EXPECT_EQ(*text, "world"); }
            judgeLeftovers("getSelectedTextBySimulateCopyAsync", point, false);
          }};
}

Road deleteRoad() {
  return {"deleteBackward", Category::Events, prepareEditor,
          [](const FaultPoint& point) {
            // The event source is the road's first event call; only its failure gives -2.
            EXPECT_EQ(deleteBackward(3), point.n == 1 ? -2 : 0);
          },
          [](const FaultPoint& point) {
            // A key event that cannot be made is skipped: the first press takes the
            // selection, each further one a character, and never more than three go.
            const std::string value = focusedValue();
            EXPECT_TRUE(value == "Hello world" || value == "Hello " || value == "Hello" || value == "Hell") << value;
            if (point.clean()) { EXPECT_EQ(value, "Hell"); }
          }};
}

class TextInputFaults : public SweepTest {};

TEST_F(TextInputFaults, PasteboardFaultsNeverCostTheUserTheirClipboard) {
  for (const Road& road : {insertTextRoad(Category::Pasteboard), insertRichTextRoad(Category::Pasteboard),
                           copyRoad(Category::Pasteboard)}) {
    SCOPED_TRACE(road.name);
    EXPECT_GT(sweep(road), 0);
  }
}

TEST_F(TextInputFaults, EventFaultsStillGiveTheClipboardBack) {
  for (const Road& road :
       {insertTextRoad(Category::Events), insertRichTextRoad(Category::Events), copyRoad(Category::Events)}) {
    SCOPED_TRACE(road.name);
    EXPECT_GT(sweep(road), 0);
  }
}

TEST_F(TextInputFaults, DeletionUnderEventFaults) { EXPECT_GT(sweep(deleteRoad()), 0); }

}  // namespace
}  // namespace reliability
