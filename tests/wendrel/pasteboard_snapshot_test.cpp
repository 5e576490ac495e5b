// Snapshots of the general pasteboard and their restore, on the simulated pasteboard.
#include "desktop_fixture.h"

#include "pasteboard_snapshot.h"

namespace wendrel_test {
namespace {

using wendrel::restorePasteboard;
using wendrel::savePasteboard;

// Checks savePasteboard and restorePasteboard as a pair: a test loads items, takes a snapshot,
// changes the board so that leftovers cannot pass for restored data, then restores and compares. A
// snapshot is a list of items, holding their type names in order and the data by type. Unreadable
// data leaves a gap in its item but keeps the item, and an empty snapshot restores to no change at
// all.
class SnapshotTest : public DesktopTest {
 protected:
  // Vectors, not braces: a braced single json would be copied rather than made a list.
  void loadPasteboard(const std::vector<json>& items) { load({{"pasteboard", {{"items", items}}}}); }
};

// Taking a vector keeps "types" a list even when it has a single entry.
json item(const std::vector<json>& types) { return {{"types", types}}; }
json text(const std::string& type, const std::string& bytes) { return {{"type", type}, {"text", bytes}}; }

TEST_F(SnapshotTest, TypeThatCannotBeReadIsLeftOutOfTheRestoredItem) {
  // The unreadable type sits in the middle, so a gap that shifted or cut off its neighbours would
  // show.
  loadPasteboard({item({text("a", "A"), {{"type", "b"}, {"unreadable", true}}, text("c", "C")})});
  const wendrel::PasteboardSnapshot snapshot = savePasteboard();
  ASSERT_EQ(snapshot.size(), 1u);
  // The name "b" is kept although its data is missing, so code that walks the types must expect a
  // type without data.
  EXPECT_EQ(snapshot[0].types, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(snapshot[0].data.count("b"), 0u);

  platform::pasteboard::generalPasteboard().clearContents();
  restorePasteboard(snapshot);
  EXPECT_EQ(observePasteboard(), (ObservedPasteboard{{{"a", "A"}, {"c", "C"}}}));
}

TEST_F(SnapshotTest, ItemsComeBackInOrderEachWithItsOwnTypes) {
  // Type "y" occurs in two items with different data, so mixing up the items would change the
  // result.
  loadPasteboard({item({text("x", "1"), text("y", "2")}), item({text("y", "3")}),
                  item({{{"type", "bin"}, {"base64", "AAEC/w=="}}})});
  const wendrel::PasteboardSnapshot snapshot = savePasteboard();
  // The board is not cleared here; the restore has to remove this string by itself.
  platform::pasteboard::generalPasteboard().setStringForType("other", platform::pasteboard::kTypeString);
  restorePasteboard(snapshot);
  // The explicit length of 4 is needed because the bytes start with a zero, where a plain C string
  // would end.
  EXPECT_EQ(observePasteboard(),
            (ObservedPasteboard{{{"x", "1"}, {"y", "2"}}, {{"y", "3"}}, {{"bin", std::string("\0\1\2\xff", 4)}}}));
}

TEST_F(SnapshotTest, LazyDataIsFetchedWhenTheSnapshotIsTaken) {
  loadPasteboard({item({{{"type", "lazy"}, {"text", "on demand"}, {"lazy", true}}})});
  const wendrel::PasteboardSnapshot snapshot = savePasteboard();
  // Read before the clear below, while the item that carries the request count is still on the
  // board.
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
  // An unchanged count proves that the restore neither cleared nor wrote; comparing the contents
  // alone would miss a rewrite of the same string.
  const long changes = platform::pasteboard::generalPasteboard().changeCount();
  restorePasteboard(snapshot);
  EXPECT_EQ(platform::pasteboard::generalPasteboard().changeCount(), changes);
  EXPECT_EQ(observePasteboard(), (ObservedPasteboard{{{platform::pasteboard::kTypeString, "later"}}}));
}

TEST_F(SnapshotTest, ItemWithoutReadableDataStillTakesItsPlace) {
  loadPasteboard({item({{{"type", "gone"}, {"unreadable", true}}}), item({text("kept", "k")})});
  const wendrel::PasteboardSnapshot snapshot = savePasteboard();
  restorePasteboard(snapshot);
  // The first item comes back empty instead of vanishing, so "kept" is still the second of two.
  EXPECT_EQ(observePasteboard(), (ObservedPasteboard{{}, {{"kept", "k"}}}));
}

TEST_F(SnapshotTest, TransientMarkerIsNeitherDroppedNorAdded) {
  EXPECT_EQ(wendrel::transient(), "org.nspasteboard.TransientType");
  EXPECT_EQ(&wendrel::transient(), &wendrel::transient()) << "made once and shared";
  // The marker's data is empty but readable, so it is restored, unlike data that cannot be read.
  // The second item has no marker and must not gain one.
  loadPasteboard({item({text("public.utf8-plain-text", "ours"), text("org.nspasteboard.TransientType", "")}),
                  item({text("public.utf8-plain-text", "theirs")})});
  const wendrel::PasteboardSnapshot snapshot = savePasteboard();
  platform::pasteboard::generalPasteboard().clearContents();
  restorePasteboard(snapshot);
  EXPECT_EQ(observePasteboard(), (ObservedPasteboard{{{"public.utf8-plain-text", "ours"},
                                                      {"org.nspasteboard.TransientType", ""}},
                                                     {{"public.utf8-plain-text", "theirs"}}}));
}

// A pasteboard call that fails once is tried again; one that keeps failing is given up.
TEST_F(SnapshotTest, RefusedCallsAreTriedOnceMore) {
  using platform::sim::faults::Category;
  namespace faults = platform::sim::faults;
  const ObservedPasteboard user{{{"a", "A"}, {"b", "B"}}};
  struct Case {
    const char* name;
    long n;           // snapshot calls: 1 lists the items, 2 and 3 read "a" and "b"
    bool persistent;
    ObservedPasteboard snapshotRestored;
  };
  // A single refusal is made good by the second try and the snapshot is complete. A lasting one
  // costs what was asked for: the data of "b", or the whole list.
  for (const Case& c : {Case{"listing fails once", 1, false, user}, Case{"a read fails once", 2, false, user},
                        Case{"b read fails once", 3, false, user},
                        Case{"b cannot be read at all", 3, true, {{{"a", "A"}}}},
                        Case{"items cannot be listed at all", 1, true, {}}}) {
    SCOPED_TRACE(c.name);
    loadPasteboard({item({text("a", "A"), text("b", "B")})});
    faults::failNth(Category::Pasteboard, c.n, c.persistent);
    const wendrel::PasteboardSnapshot snapshot = savePasteboard();
    // Lifted before the restore, so the fault affects the snapshot alone.
    faults::clear();
    // The value comes first, the type second: this adds type "x" to the item already there.
    platform::pasteboard::generalPasteboard().setStringForType("borrowed", "x");
    restorePasteboard(snapshot);
    // An empty entry in the table stands for an empty snapshot: the restore does nothing, and the
    // borrowed "x" stays beside the user's types.
    EXPECT_EQ(observePasteboard(), c.snapshotRestored.empty() ? (ObservedPasteboard{{{"a", "A"}, {"b", "B"}, {"x", "borrowed"}}})
                                                              : c.snapshotRestored);
  }
  // The restore: a clear or a write the pasteboard refuses once still leaves the user's items
  // alone on it.
  for (long n : {1, 2}) {
    SCOPED_TRACE(n == 1 ? "clear refused once" : "write refused once");
    loadPasteboard({item({text("a", "A"), text("b", "B")})});
    const wendrel::PasteboardSnapshot snapshot = savePasteboard();
    platform::pasteboard::generalPasteboard().setStringForType("borrowed", "x");
    // Armed after the snapshot and the borrowed write, so 1 and 2 are the restore's own clear and
    // write.
    faults::failNth(Category::Pasteboard, n, false);
    restorePasteboard(snapshot);
    faults::clear();
    EXPECT_EQ(observePasteboard(), user);
  }
}

}  // namespace
}  // namespace wendrel_test
