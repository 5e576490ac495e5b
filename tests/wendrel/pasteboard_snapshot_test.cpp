// Snapshots of the general pasteboard and their restore, on the simulated pasteboard.
#include "desktop_fixture.h"

#include "pasteboard_snapshot.h"

namespace wendrel_test {
namespace {

using wendrel::restorePasteboard;
using wendrel::savePasteboard;

class SnapshotTest : public DesktopTest {
 protected:
  // Vectors, not braces: a braced single json would be copied rather than made a list.
  void loadPasteboard(const std::vector<json>& items) { load({{"pasteboard", {{"items", items}}}}); }
};

json item(const std::vector<json>& types) { return {{"types", types}}; }
json text(const std::string& type, const std::string& bytes) { return {{"type", type}, {"text", bytes}}; }

TEST_F(SnapshotTest, TypeThatCannotBeReadIsLeftOutOfTheRestoredItem) {
  loadPasteboard({item({text("a", "A"), {{"type", "b"}, {"unreadable", true}}, text("c", "C")})});
  const wendrel::PasteboardSnapshot snapshot = savePasteboard();
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0].types, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(snapshot[0].data.count("b"), 0u);

  platform::pasteboard::generalPasteboard().clearContents();
  restorePasteboard(snapshot);
  EXPECT_EQ(observePasteboard(), (ObservedPasteboard{{{"a", "A"}, {"c", "C"}}}));
}

TEST_F(SnapshotTest, ItemsComeBackInOrderEachWithItsOwnTypes) {
  loadPasteboard({item({text("x", "1"), text("y", "2")}), item({text("y", "3")}),
                  item({{{"type", "bin"}, {"base64", "AAEC/w=="}}})});
  const wendrel::PasteboardSnapshot snapshot = savePasteboard();
  platform::pasteboard::generalPasteboard().setStringForType("other", platform::pasteboard::kTypeString);
  restorePasteboard(snapshot);
  EXPECT_EQ(observePasteboard(),
            (ObservedPasteboard{{{"x", "1"}, {"y", "2"}}, {{"y", "3"}}, {{"bin", std::string("\0\1\2\xff", 4)}}}));
}

TEST_F(SnapshotTest, LazyDataIsFetchedWhenTheSnapshotIsTaken) {
  loadPasteboard({item({{{"type", "lazy"}, {"text", "on demand"}, {"lazy", true}}})});
  const wendrel::PasteboardSnapshot snapshot = savePasteboard();
  const json board = json::parse(platform::sim::snapshotJson())["pasteboard"];
  EXPECT_EQ(board["items"][0]["types"][0]["requests"], 1) << "asked once, at snapshot time";

  platform::pasteboard::generalPasteboard().clearContents();  // the provider's promise is gone
  restorePasteboard(snapshot);
  EXPECT_EQ(observePasteboard(), (ObservedPasteboard{{{"lazy", "on demand"}}}));
}

TEST_F(SnapshotTest, EmptyPasteboardGivesAnEmptySnapshotWhoseRestoreChangesNothing) {
  load(json::object());
  const wendrel::PasteboardSnapshot snapshot = savePasteboard();
  EXPECT_TRUE(snapshot.empty());
  platform::pasteboard::generalPasteboard().setStringForType("later", platform::pasteboard::kTypeString);
  const long changes = platform::pasteboard::generalPasteboard().changeCount();
  restorePasteboard(snapshot);
  EXPECT_EQ(platform::pasteboard::generalPasteboard().changeCount(), changes);
  EXPECT_EQ(observePasteboard(), (ObservedPasteboard{{{platform::pasteboard::kTypeString, "later"}}}));
}

TEST_F(SnapshotTest, ItemWithoutReadableDataStillTakesItsPlace) {
  loadPasteboard({item({{{"type", "gone"}, {"unreadable", true}}}), item({text("kept", "k")})});
  const wendrel::PasteboardSnapshot snapshot = savePasteboard();
  restorePasteboard(snapshot);
  EXPECT_EQ(observePasteboard(), (ObservedPasteboard{{}, {{"kept", "k"}}}));
}

TEST_F(SnapshotTest, TransientMarkerIsNeitherDroppedNorAdded) {
  EXPECT_EQ(wendrel::transient(), "org.nspasteboard.TransientType");
  EXPECT_EQ(&wendrel::transient(), &wendrel::transient()) << "made once and shared";
  loadPasteboard({item({text("public.utf8-plain-text", "ours"), text("org.nspasteboard.TransientType", "")}),
                  item({text("public.utf8-plain-text", "theirs")})});
  const wendrel::PasteboardSnapshot snapshot = savePasteboard();
  platform::pasteboard::generalPasteboard().clearContents();
  restorePasteboard(snapshot);
  EXPECT_EQ(observePasteboard(), (ObservedPasteboard{{{"public.utf8-plain-text", "ours"},
                                                      {"org.nspasteboard.TransientType", ""}},
                                                     {{"public.utf8-plain-text", "theirs"}}}));
}

TEST_F(SnapshotTest, PasteboardThatCannotListItsItemsGivesAnEmptySnapshot) {
  loadPasteboard({item({text("a", "A")})});
  platform::sim::faults::failNth(platform::sim::faults::Category::Pasteboard, 1, false);
  EXPECT_TRUE(savePasteboard().empty());
}

}  // namespace
}  // namespace wendrel_test
