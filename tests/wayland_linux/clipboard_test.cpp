// The Wayland clipboard (wlr data-control) against the real compositor of the run (sway or KWin), with
// wl-clipboard's wl-copy and wl-paste as the other clients: what they copy we list and
// read type by type; what we write they list and read, each read counted as the receipt;
// large data streams while other reads go on; stopped owners and changing selections are
// bounded.
#include "wayland/datacontrol/clipboard.h"
#include "wayland/common/mime_types.h"
#include "wayland_desktop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace {

namespace wl = platform::linuxdesk::wayland;
namespace pb = platform::pasteboard;
using dn_test::capture;
using dn_test::shell;

using dn_test::TempFile;
using dn_test::wlCopy;
using dn_test::wlPaste;

std::shared_ptr<pb::Item> onlyItem() {
  auto items = wl::pasteboard::generalPasteboard().pasteboardItems();
  if (!items || items->size() != 1) return nullptr;
  return items->front();
}

std::string binary(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return bytes;
}

class WaylandClipboard : public ::testing::Test {
 protected:
  void SetUp() override { DN_REQUIRE_WAYLAND_DESKTOP(); }
  void TearDown() override {
    wl::pasteboard::generalPasteboard().clearContents();
    shell("timeout 5 wl-copy --clear >/dev/null 2>&1");
  }
  pb::Pasteboard& board = wl::pasteboard::generalPasteboard();
};

TEST_F(WaylandClipboard, ReadsWhatAnotherClientCopiedTypeByType) {
  struct Row {
    const char* mime;
    const char* type;
    std::string bytes;
  };
  for (const Row& row : {Row{"text/plain", pb::kTypeString, "d\xc3\xa9j\xc3\xa0 vu\n"},
                         Row{"text/html", pb::kTypeHTML, "<b>bold</b>"},
                         Row{"image/png", pb::kTypePNG, binary(300000)},
                         Row{"application/x-dn-test", "application/x-dn-test", std::string("a\0b", 3)}}) {
    SCOPED_TRACE(row.mime);
    const long before = board.changeCount();
    wlCopy(row.bytes, row.mime);
    EXPECT_GT(board.changeCount(), before);
    auto item = onlyItem();
    ASSERT_NE(item, nullptr);
    const auto types = item->types();
    EXPECT_NE(std::find(types.begin(), types.end(), row.type), types.end()) << ::testing::PrintToString(types);
    EXPECT_EQ(item->dataForType(row.type), row.bytes);
    EXPECT_EQ(item->dataForType("application/x-absent"), std::nullopt);
  }
}

TEST_F(WaylandClipboard, WritesSeveralTypesOthersReadEachReadCounted) {
  const std::string png = binary(70000);
  auto item = wl::pasteboard::newItem();
  item->setStringForType("h\xc3\xa9llo", pb::kTypeString);
  item->setDataForType("<i>h</i>", pb::kTypeHTML);
  item->setDataForType(png, pb::kTypePNG);
  item->setDataForType("", wl::kTransientType);
  ASSERT_TRUE(board.writeObjects({item}));
  const std::string types = capture("timeout 5 wl-paste --list-types");
  for (const char* mime : {"text/plain;charset=utf-8", "UTF8_STRING", "text/html", "image/png", "x-kde-passwordManagerHint"})
    EXPECT_NE(types.find(mime), std::string::npos) << mime << " in " << types;
  const long readsBefore = *board.contentsReadCount();
  EXPECT_EQ(wlPaste("text/plain;charset=utf-8"), "h\xc3\xa9llo");
  EXPECT_EQ(wlPaste("text/html"), "<i>h</i>");
  EXPECT_EQ(wlPaste("image/png"), png);
  EXPECT_EQ(wlPaste("x-kde-passwordManagerHint"), "secret");
  // Three reads of the contents; the hint is not a read of them.
  EXPECT_EQ(*board.contentsReadCount() - readsBefore, 3);
  // Ours, listed without asking the compositor for the bytes.
  auto listed = onlyItem();
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->dataForType(pb::kTypePNG), png);
  // Another client takes the selection: ours is gone, theirs is listed.
  wlCopy("theirs", "text/plain");
  listed = onlyItem();
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->dataForType(pb::kTypeString), "theirs");
  // Cleared: the clipboard is empty.
  board.setStringForType("mine", pb::kTypeString);
  EXPECT_EQ(wlPaste("text/plain"), "mine");
  const long count = board.clearContents();
  auto empty = board.pasteboardItems();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(board.changeCount(), count);
}

// The user's clipboard saved from another client and put back byte for byte.
TEST_F(WaylandClipboard, SnapshotAndRestoreAreByteForByte) {
  const std::string original = binary(2 << 20);
  wlCopy(original, "application/x-dn-blob");
  auto saved = onlyItem();
  ASSERT_NE(saved, nullptr);
  auto copy = wl::pasteboard::newItem();
  for (const std::string& type : saved->types())
    if (auto bytes = saved->dataForType(type)) copy->setDataForType(*bytes, type);
  board.setStringForType("dictated", pb::kTypeString);
  EXPECT_EQ(wlPaste("text/plain"), "dictated");
  ASSERT_TRUE(board.writeObjects({copy}));
  EXPECT_EQ(wlPaste("application/x-dn-blob"), original);
}

// 50 MB streamed to one reader that takes it slowly while another reads a small type at once.
TEST_F(WaylandClipboard, LargeDataStreamsWithoutHoldingOtherReads) {
  const std::string big = binary(50 << 20);
  auto item = wl::pasteboard::newItem();
  item->setDataForType(big, "application/x-dn-big");
  item->setStringForType("small", pb::kTypeString);
  ASSERT_TRUE(board.writeObjects({item}));
  TempFile out("");
  // The slow reader: wl-paste into a pipe that is drained only 2 s later.
  const long reads = *board.contentsReadCount();
  shell("(timeout 60 wl-paste --type application/x-dn-big | (sleep 2; cat > '" + out.path + "')) &");
  ASSERT_TRUE(dn_test::waitFor([&] { return *board.contentsReadCount() > reads; }, std::chrono::seconds(10)));
  // While the big read waits on its reader, the small one is served.
  EXPECT_EQ(wlPaste("text/plain"), "small");
  EXPECT_LT(std::filesystem::file_size(out.path), big.size());
  EXPECT_TRUE(dn_test::waitFor([&] { return std::filesystem::file_size(out.path) == big.size(); }, std::chrono::seconds(30)));
  std::ifstream in(out.path, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(got == big) << got.size();
}

// An owner that never writes (stopped) costs one silence bound per type, then the type
// is unreadable; the listing itself still comes.
TEST_F(WaylandClipboard, AStoppedOwnerIsBoundedBySilence) {
  const pid_t owner = wlCopy("never sent", "text/plain", true);
  ASSERT_GT(owner, 0);
  auto item = onlyItem();
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(::kill(owner, SIGSTOP), 0);
  std::optional<std::string> bytes;
  const double seconds = dn_test::secondsFor([&] { bytes = item->dataForType(pb::kTypeString); });
  ::kill(owner, SIGCONT);
  EXPECT_EQ(bytes, std::nullopt);
  // One silence bound, not one per MIME name it offers for the text (five).
  EXPECT_LT(seconds, 3.0);
  // Running again, it is read.
  auto again = onlyItem();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->dataForType(pb::kTypeString), "never sent");
  ::kill(owner, SIGTERM);
}

// No compositor here keeps a selection whose owner has gone (KWin without klipper, sway
// without a clipboard manager): once wl-copy exits the clipboard is empty, and says so at
// once rather than failing. (KWin sends a new data-control device no selection event at all
// while the selection is empty; sway sends a null one.)
TEST_F(WaylandClipboard, AnOwnerThatExitsLeavesItEmpty) {
  const pid_t owner = wlCopy("short-lived", "text/plain", true);
  ASSERT_GT(owner, 0);
  ASSERT_NE(onlyItem(), nullptr);
  ASSERT_EQ(::kill(owner, SIGTERM), 0);
  EXPECT_TRUE(dn_test::waitFor(
      [&] {
        auto items = board.pasteboardItems();
        return items && items->empty();
      },
      std::chrono::seconds(5)));
}

// A selection that changes between the listing and the read: the old item's types are
// unreadable, never the new selection's bytes under the old types.
TEST_F(WaylandClipboard, ASelectionThatChangesLeavesTheOldItemUnreadable) {
  wlCopy("first", "text/plain");
  auto first = onlyItem();
  ASSERT_NE(first, nullptr);
  wlCopy("second", "text/html");
  EXPECT_EQ(first->dataForType(pb::kTypeString), std::nullopt);
  auto second = onlyItem();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->dataForType(pb::kTypeHTML), "second");
}

// A compositor that hangs (stopped): every call returns within its bound and fails, none
// answers as if the clipboard were empty; once it runs again, the clipboard works.
TEST_F(WaylandClipboard, AHungCompositorFailsWithinTheBound) {
  board.setStringForType("before", pb::kTypeString);
  {
    dn_test::ServicePaused paused(dn_test::compositorService());
    std::optional<std::vector<std::shared_ptr<pb::Item>>> items;
    bool wrote = true;
    const double seconds = dn_test::secondsFor([&] {
      items = board.pasteboardItems();
      wrote = board.setStringForType("during", pb::kTypeString);
    });
    EXPECT_EQ(items, std::nullopt);
    EXPECT_FALSE(wrote);
    EXPECT_LT(seconds, 10.0);
  }
  // The write that failed while it hung never lands later.
  EXPECT_EQ(wlPaste("text/plain"), "before");
  EXPECT_TRUE(dn_test::waitFor([&] { return board.setStringForType("after", pb::kTypeString); }, std::chrono::seconds(10)));
  EXPECT_EQ(wlPaste("text/plain"), "after");
}

// The compositor killed while we own the selection and a reader waits on a large type:
// the calls fail at once instead of waiting, nothing hangs, and once a compositor is back
// on the same socket the clipboard reconnects.
TEST_F(WaylandClipboard, AKilledCompositorFailsAtOnceAndReconnects) {
  auto item = wl::pasteboard::newItem();
  item->setDataForType(binary(20 << 20), "application/x-dn-big");
  ASSERT_TRUE(board.writeObjects({item}));
  shell("(timeout 30 wl-paste --type application/x-dn-big | (sleep 1; cat >/dev/null)) &");
  ASSERT_TRUE(dn_test::ctl("kill", dn_test::compositorService()));
  std::optional<std::vector<std::shared_ptr<pb::Item>>> items{std::vector<std::shared_ptr<pb::Item>>{}};
  bool wrote = true;
  const double seconds = dn_test::secondsFor([&] {
    // The first call may still meet the old connection; it breaks then, within the bound.
    items = board.pasteboardItems();
    items = board.pasteboardItems();
    wrote = board.setStringForType("no compositor", pb::kTypeString);
  });
  EXPECT_EQ(items, std::nullopt);
  EXPECT_FALSE(wrote);
  EXPECT_LT(seconds, 5.0);
  ASSERT_TRUE(dn_test::ctl("start", dn_test::compositorService()));
  EXPECT_TRUE(dn_test::waitFor([&] { return board.setStringForType("back", pb::kTypeString); }, std::chrono::seconds(10)));
  EXPECT_EQ(wlPaste("text/plain"), "back");
}

}  // namespace
