// Contract rows for the general pasteboard: what a program writes it reads back, type by
// type and byte for byte; a clear empties it and moves the change count; absent types read
// as none. On the real desktop the pasteboard is the X11 CLIPBOARD selection, or on a
// Wayland session the data-control selection (on GNOME, mutter's remote-desktop session's).
#include "contract.h"

#include <platform/pasteboard.h>

namespace {

namespace pb = platform::pasteboard;

// Writes items to the general pasteboard and reads them back, both through the item list and
// through the board's own lookups. itemWith() builds one item from pairs of type and bytes, adding
// them in the order given. The cases share a single pasteboard, so each one empties or prepares it
// before writing and relies on nothing left by another.
std::shared_ptr<pb::Item> itemWith(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto item = pb::newItem();
  for (const auto& [type, bytes] : entries) EXPECT_TRUE(item->setDataForType(bytes, type)) << type;
  return item;
}

// The binary entries carry explicit lengths because they contain zero bytes: built from the bare
// literal, the PNG string would stop after its first 8 bytes instead of holding 16, and the custom
// one would be empty. The plain text must stay first, as a case compares the board's string with
// kEntries[0].
const std::vector<std::pair<std::string, std::string>> kEntries{
    {pb::kTypeString, "dictated text, caf\xc3\xa9 \xf0\x9f\x8e\x99"},
    {pb::kTypeHTML, "<b>dictated</b>"},
    {pb::kTypePNG, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
    {"com.example.custom", std::string("\0\1\2\3", 4)}};

const std::vector<dn::contract::Case> kPasteboardCases = {
    {"WrittenItemReadsBackTypeByType",
     [] {
       pb::Pasteboard& board = pb::generalPasteboard();
       board.clearContents();
       ASSERT_TRUE(board.writeObjects({itemWith(kEntries)}));
       auto items = board.pasteboardItems();
       ASSERT_TRUE(items);
       ASSERT_EQ(items->size(), 1u);
       std::vector<std::string> types;
       for (const auto& e : kEntries) types.push_back(e.first);
       // Compares whole vectors, so the order of the types counts as well as their presence.
       EXPECT_EQ(items->front()->types(), types);
       for (const auto& [type, bytes] : kEntries) EXPECT_EQ(items->front()->dataForType(type), bytes) << type;
       EXPECT_EQ(board.stringForType(pb::kTypeString), kEntries[0].second);
       // A type that was not written reads as no value, which differs from an empty string.
       EXPECT_FALSE(items->front()->dataForType(pb::kTypeRTF));
       EXPECT_FALSE(board.stringForType(pb::kTypeRTF));
     }},
    {"ClearEmptiesAndMovesTheChangeCount",
     [] {
       pb::Pasteboard& board = pb::generalPasteboard();
       board.clearContents();
       ASSERT_TRUE(board.writeObjects({itemWith(kEntries)}));
       const long before = board.changeCount();
       EXPECT_EQ(board.changeCount(), before);  // reading it changes nothing
       const long cleared = board.clearContents();
       EXPECT_GT(cleared, before);
       EXPECT_EQ(board.changeCount(), cleared);
       auto items = board.pasteboardItems();
       ASSERT_TRUE(items);
       // GNOME's clipboard manager keeps one type of each selection and owns the clipboard
       // with it when the owner lets go: there a clear leaves that copy, which clients
       // paste and the pasteboard then lists (docs/wayland.md, GNOME).
       if (!items->empty() && dn::contract::mechanismOf("clipboard").rfind("org.gnome.Mutter", 0) == 0) {
         EXPECT_EQ(board.stringForType(pb::kTypeString), kEntries[0].second);
         EXPECT_FALSE(board.stringForType(pb::kTypeHTML));
         return;
       }
       EXPECT_TRUE(items->empty());
       EXPECT_FALSE(board.stringForType(pb::kTypeString));
     }},
    {"SetStringAfterClearMakesTheItem",
     [] {
       pb::Pasteboard& board = pb::generalPasteboard();
       board.prepareForNewContentsWithOptions(0);
       // No item is written beforehand, so the first set has to create one. The second adds
       // another type beside it, and the reads below show that the first type survived.
       ASSERT_TRUE(board.setStringForType("first", pb::kTypeString));
       ASSERT_TRUE(board.setDataForType("<i>first</i>", pb::kTypeHTML));
       EXPECT_EQ(board.stringForType(pb::kTypeString), "first");
       EXPECT_EQ(board.stringForType(pb::kTypeHTML), "<i>first</i>");
     }},
    {"SeveralItemsKeepTheirOrder",
     [] {
       DN_BACKEND_DIFFERS("linux", "an X11 or Wayland selection holds one item: several written items merge into it");
       pb::Pasteboard& board = pb::generalPasteboard();
       board.clearContents();
       ASSERT_TRUE(board.writeObjects({itemWith({{pb::kTypeString, "one"}}), itemWith({{pb::kTypeString, "two"}})}));
       auto items = board.pasteboardItems();
       ASSERT_TRUE(items);
       ASSERT_EQ(items->size(), 2u);
       EXPECT_EQ(items->at(1)->dataForType(pb::kTypeString), "two");
     }},
};

}  // namespace

namespace dn::contract {
DN_CONTRACT_TABLE(Pasteboard, kPasteboardCases);
}  // namespace dn::contract
