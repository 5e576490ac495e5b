// Contract of the general pasteboard as the simulated desktop keeps it.
#include "desktop_fixture.h"

#include <platform/pasteboard.h>

#include <nlohmann/json.hpp>

#include <thread>

namespace {

using namespace platform::pasteboard;
using desktop_test::DesktopTest;
using platform::sim::faults::Category;

// Item 1: text, PNG bytes, lazily provided data, unreadable data. Item 2: HTML.
const char* kBoard = R"({"pasteboard": {"items": [
  {"types": [{"type": "public.utf8-plain-text", "text": "hello"},
             {"type": "public.png", "base64": "iVBORw0KGgo="},
             {"type": "com.example.lazy", "text": "made on demand", "lazy": true},
             {"type": "com.example.broken", "unreadable": true}]},
  {"types": [{"type": "public.html", "text": "<b>hi</b>"}]}
]}})";

// A listing that fails looks like an empty board here. Tests that must tell the two apart call
// pasteboardItems() themselves.
std::vector<std::shared_ptr<Item>> items() { return generalPasteboard().pasteboardItems().value_or(std::vector<std::shared_ptr<Item>>{}); }

// Takes a new snapshot on every call, so counters such as "requests" show their value at that
// moment.
nlohmann::json snapshotBoard() { return nlohmann::json::parse(platform::sim::snapshotJson())["pasteboard"]; }

class PasteboardTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    load(kBoard);
  }
};

TEST_F(PasteboardTest, ItemsKeepTheirOrderAndTheirTypesOrder) {
  auto listed = items();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]->types(), (std::vector<std::string>{"public.utf8-plain-text", "public.png", "com.example.lazy",
                                                          "com.example.broken"}));
  EXPECT_EQ(listed[1]->types(), std::vector<std::string>{"public.html"});
  // The length is given explicitly because the data is binary; the 12 base64 characters with one
  // padding sign decode to these 8 bytes.
  EXPECT_EQ(listed[0]->dataForType("public.png"), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(generalPasteboard().stringForType(kTypeString), "hello");
}

TEST_F(PasteboardTest, LazyDataIsProvidedWhenFirstAskedAndUnreadableDataNever) {
  auto first = items().at(0);
  // Index 2 is the lazy type of the first item. Its counter goes from 0 to 1 over two reads, so
  // the second read is answered with the data already provided.
  EXPECT_EQ(snapshotBoard()["items"][0]["types"][2]["requests"], 0);
  EXPECT_EQ(first->dataForType("com.example.lazy"), "made on demand");
  EXPECT_EQ(first->dataForType("com.example.lazy"), "made on demand");
  EXPECT_EQ(snapshotBoard()["items"][0]["types"][2]["requests"], 1);
  // Unreadable data and a type that is not there give the same nullopt; types() is what tells them
  // apart, since it still lists the unreadable one.
  EXPECT_EQ(first->dataForType("com.example.broken"), std::nullopt);
  EXPECT_EQ(first->dataForType("com.example.absent"), std::nullopt);
}

TEST_F(PasteboardTest, SnapshotAndRestoreRoundTrip) {
  // What a clipboard-preserving program does: read everything, clear, write it back.
  std::vector<std::vector<std::pair<std::string, std::string>>> saved;
  for (const auto& item : items()) {
    auto& record = saved.emplace_back();
    // Reading a type also makes lazy data materialise, which has to happen before the clear below
    // makes these items stale. A type without readable data is left out, so the first item's four
    // types become three records.
    for (const auto& type : item->types())
      if (auto data = item->dataForType(type)) record.emplace_back(type, *data);
  }
  const long before = generalPasteboard().changeCount();
  // clearContents returns the new change count, one higher than before.
  EXPECT_EQ(generalPasteboard().clearContents(), before + 1);
  EXPECT_TRUE(items().empty());

  std::vector<std::shared_ptr<Item>> restored;
  for (const auto& record : saved) {
    auto item = newItem();
    for (const auto& [type, data] : record) item->setDataForType(data, type);
    restored.push_back(item);
  }
  ASSERT_TRUE(generalPasteboard().writeObjects(restored));
  auto listed = items();
  ASSERT_EQ(listed.size(), 2u);
  // The order survives, and the lazy type comes back as ordinary data. The unreadable type is gone
  // because nothing was saved for it.
  EXPECT_EQ(listed[0]->types(), (std::vector<std::string>{"public.utf8-plain-text", "public.png", "com.example.lazy"}));
  EXPECT_EQ(listed[1]->dataForType("public.html"), "<b>hi</b>");
}

TEST_F(PasteboardTest, ListedItemsGoStaleWhenThePasteboardIsCleared) {
  // Held across the clearing on purpose: the object stays usable, but afterwards it reads as empty
  // and refuses to be written.
  auto old = items().at(0);
  generalPasteboard().prepareForNewContentsWithOptions(1);
  EXPECT_EQ(old->dataForType("public.utf8-plain-text"), std::nullopt);
  EXPECT_TRUE(old->types().empty());
  EXPECT_FALSE(old->setStringForType("x", kTypeString));
}

TEST_F(PasteboardTest, WritingOnThePasteboardItself) {
  generalPasteboard().clearContents();
  EXPECT_EQ(generalPasteboard().stringForType(kTypeString), std::nullopt);
  EXPECT_TRUE(generalPasteboard().setStringForType("copied", kTypeString));
  // Empty data is a value in its own right: the type is listed and reads back as "", not as
  // nullopt.
  EXPECT_TRUE(generalPasteboard().setDataForType("", "org.nspasteboard.TransientType"));
  // Setting a type a second time replaces its data in place, so there is still one item and the
  // type keeps its first position.
  EXPECT_TRUE(generalPasteboard().setStringForType("again", kTypeString));
  auto listed = items();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->types(), (std::vector<std::string>{kTypeString, "org.nspasteboard.TransientType"}));
  EXPECT_EQ(generalPasteboard().stringForType(kTypeString), "again");
  EXPECT_EQ(generalPasteboard().stringForType("org.nspasteboard.TransientType"), "");
}

TEST_F(PasteboardTest, FaultsFailOneOperationEach) {
  struct Case {
    const char* name;
    // Except for reading an item's data, each operation uses the fault that the loop below has
    // armed.
    std::function<bool()> failed;  // runs the operation with a fault armed; true when it failed
  };
  const Case cases[] = {
      {"listing items", [] { return !generalPasteboard().pasteboardItems(); }},
      {"reading a string", [] { return !generalPasteboard().stringForType(kTypeString); }},
      {"reading an item's data", [] {
         // Listing the items is itself a pasteboard operation and would use up the armed fault. So
         // the fault is cleared, the item fetched, and a new fault armed that hits the read alone.
         platform::sim::faults::clear();  // list first, then fail the read
         auto item = items().at(0);
         platform::sim::faults::failNth(Category::Pasteboard, 1, false);
         return !item->dataForType(kTypeString);
       }},
      {"writing items", [] { return !generalPasteboard().writeObjects({newItem()}); }},
      {"setting a string", [] { return !generalPasteboard().setStringForType("x", kTypeString); }},
      {"clearing", [] {
         const long count = generalPasteboard().changeCount();
         // A failed clear returns the old count and keeps the items.
         return generalPasteboard().clearContents() == count && !items().empty();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(kBoard);
    // Armed after loading, so the first pasteboard operation of the case is the one that fails.
    // Being the first and not persistent, it must leave the later read to succeed.
    platform::sim::faults::failNth(Category::Pasteboard, 1, false);
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(generalPasteboard().stringForType(kTypeString), "hello");  // nothing written, next call fine
  }
}

TEST_F(PasteboardTest, ConcurrentWritersAndReaders) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        // Threads 1 and 3 write while 0 and 2 read. The readers check no values, since an item can
        // go stale between listing and reading.
        if (t % 2) {
          auto item = newItem();
          item->setStringForType("w" + std::to_string(i), kTypeString);
          generalPasteboard().clearContents();
          generalPasteboard().writeObjects({item});
        } else {
          for (const auto& item : items()) item->dataForType(kTypeString);
          generalPasteboard().stringForType(kTypeString);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Clearing and writing are two separate calls, so the writers can interleave as clear, clear,
  // write, write and leave two items. More is impossible, because each writer clears before every
  // write.
  EXPECT_LE(items().size(), 2u);
}

TEST_F(PasteboardTest, SnapshotShowsTheItems) {
  auto board = snapshotBoard();
  ASSERT_EQ(board["items"].size(), 2u);
  EXPECT_EQ(board["items"][0]["types"][0], (nlohmann::json{{"type", "public.utf8-plain-text"}, {"text", "hello"}}));
  EXPECT_EQ(board["items"][0]["types"][1]["base64"], "iVBORw0KGgo=");
  // Index 3 is the unreadable type, which the snapshot marks instead of leaving it out.
  EXPECT_EQ(board["items"][0]["types"][3]["unreadable"], true);
}

}  // namespace
