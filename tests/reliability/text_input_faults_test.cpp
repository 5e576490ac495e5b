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

// Single faults under which the library does not yet keep its promise: the user's clipboard
// is lost or damaged, or the application is sent the user's clipboard instead of the
// dictated text. Each row is still run: while the fault still shows it is reported as known,
// and once it no longer shows the test fails, so that the row is taken out of this table.
struct KnownDefect {
  const char* road;
  long n;  // the Nth pasteboard call of the road, failing alone
  const char* what;
};

constexpr const char* kSnapshotRead =
    "a failed read while the snapshot is taken: the snapshot lacks the item list (or one type's bytes), so the "
    "restore gives back nothing (or the item without that type)";
constexpr const char* kRestoreClear =
    "the restore's clearContents fails and is not checked: the user's items are appended behind the borrowed item";
constexpr const char* kRestoreWrite =
    "the restore's writeObjects fails and is not checked: the pasteboard, cleared just before, stays empty";
constexpr const char* kPrepare =
    "prepareForNewContents fails and is not checked: the dictated item lands behind the user's items, and "
    "Command-V pastes the user's clipboard into the document";

const KnownDefect kKnownDefects[] = {
    {"insertText", 1, kSnapshotRead},     {"insertText", 2, kSnapshotRead},     {"insertText", 3, kSnapshotRead},
    {"insertText", 4, kSnapshotRead},     {"insertText", 5, kSnapshotRead},     {"insertText", 6, kSnapshotRead},
    {"insertText", 7, kPrepare},          {"insertText", 10, kRestoreClear},    {"insertText", 11, kRestoreWrite},
    {"insertRichText", 1, kSnapshotRead}, {"insertRichText", 2, kSnapshotRead}, {"insertRichText", 3, kSnapshotRead},
    {"insertRichText", 4, kSnapshotRead}, {"insertRichText", 5, kSnapshotRead}, {"insertRichText", 6, kSnapshotRead},
    {"insertRichText", 7, kPrepare},      {"insertRichText", 10, kRestoreClear}, {"insertRichText", 11, kRestoreWrite},
    {"getSelectedTextBySimulateCopyAsync", 1, kSnapshotRead},
    {"getSelectedTextBySimulateCopyAsync", 2, kSnapshotRead},
    {"getSelectedTextBySimulateCopyAsync", 3, kSnapshotRead},
    {"getSelectedTextBySimulateCopyAsync", 4, kSnapshotRead},
    {"getSelectedTextBySimulateCopyAsync", 5, kSnapshotRead},
    {"getSelectedTextBySimulateCopyAsync", 6, kSnapshotRead},
    {"getSelectedTextBySimulateCopyAsync", 11, kRestoreClear},
    {"getSelectedTextBySimulateCopyAsync", 12, kRestoreWrite},
};

const KnownDefect* knownDefect(const std::string& road, const FaultPoint& point) {
  if (point.category != Category::Pasteboard || point.persistent) return nullptr;
  for (const auto& d : kKnownDefects)
    if (road == d.road && point.n == d.n) return &d;
  return nullptr;
}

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
  if (const KnownDefect* known = knownDefect(road, point)) {
    if (broken.empty()) {
      ADD_FAILURE() << "this no longer happens, take the row out of kKnownDefects: " << known->what;
    } else {
      std::fprintf(stderr, "[ known    ] %s, %s: %s (%s)\n", road.c_str(), point.describe().c_str(), known->what,
                   broken.c_str());
    }
    return;
  }
  EXPECT_TRUE(broken.empty()) << broken;
  if (point.clean() && inserts) { EXPECT_EQ(document, "Hello dictated words"); }
}

Road insertTextRoad(Category category) {
  return {"insertText", category, prepareEditor,
          [](const FaultPoint&) { EXPECT_EQ(insertText("dictated words"), 1); },
          [](const FaultPoint& point) { judgeLeftovers("insertText", point, true); }};
}

Road insertRichTextRoad(Category category) {
  return {"insertRichText", category, prepareEditor,
          [](const FaultPoint&) { EXPECT_EQ(insertRichText("<b>dictated</b> words", "dictated words"), 1); },
          [](const FaultPoint& point) { judgeLeftovers("insertRichText", point, true); }};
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
