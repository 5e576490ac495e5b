// The general pasteboard of the simulated desktop: ordered items with ordered types, data
// that the owning application provides only when first asked, and data that cannot be
// read. Contents this program wrote are served to applications on demand, and each fetch
// counts as a read (the read receipt). One lock guards it; every operation may be made to
// fail by fault injection.
#include <platform/pasteboard.h>
#include <platform/sim/faults.h>

#include "scenario_reader.h"
#include "sim_internal.h"
#include "snapshot_parts.h"

#include <common/text.h>

#include <algorithm>
#include <mutex>

namespace platform::simulated::pasteboard {

using namespace platform::pasteboard;

namespace {

namespace r = sim::reader;
using sim::faults::Category;

// Asked before the board lock is taken, in the board's methods and in ListedItem alike, so fault
// injection does not run under that lock.
bool fails() { return sim::faults::shouldFail(Category::Pasteboard); }

// One type of an item on the pasteboard.
struct TypeEntry {
  std::string type;
  std::optional<std::string> data;  // none: not yet provided (lazy) or unreadable
  std::string promised;             // what a lazy provider will produce
  // Stays true after the data has been provided. Whether the provider is still to be asked is told
  // by data being empty.
  bool lazy = false;
  bool unreadable = false;
  long requests = 0;  // times the provider was asked
};

struct BoardItem {
  std::vector<TypeEntry> types;
};

// Reads one type of an item, asking a lazy provider the first time. Board lock held.
std::optional<std::string> readEntry(TypeEntry& entry) {
  // Tested first, so an unreadable entry gives nothing and counts no request.
  if (entry.unreadable) return std::nullopt;
  // The first read stores the promised bytes in data, so later reads skip this block: requests
  // goes from 0 to 1 and stays there, however often the entry is read.
  if (entry.lazy && !entry.data) {
    ++entry.requests;
    entry.data = entry.promised;
  }
  return entry.data;
}

// Declared ahead because ListedItem keeps no data of its own and asks the board, whose class in
// turn needs ListedItem to be complete.
class Board;
Board& board();

// An item made by this program with newItem(); the program's own until written.
class OwnItem final : public Item {
 public:
  std::vector<std::string> types() const override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [type, _] : entries_) names.push_back(type);
    return names;
  }
  std::optional<std::string> dataForType(const std::string& type) const override {
    std::lock_guard lock(mutex_);
    for (const auto& [t, data] : entries_)
      if (t == type) return data;
    return std::nullopt;
  }
  bool setDataForType(const std::string& data, const std::string& type) override {
    std::lock_guard lock(mutex_);
    // An existing type is overwritten where it stands, so setting it again does not change the
    // order that types() reports. A new type goes to the end.
    for (auto& [t, d] : entries_) {
      if (t == type) {
        d = data;
        return true;
      }
    }
    entries_.emplace_back(type, data);
    return true;
  }
  bool setStringForType(const std::string& text, const std::string& type) override {
    return setDataForType(text, type);
  }
  // Returns a copy made under the item's lock. What writeObjects() puts on the board is therefore
  // detached, and later changes to this item do not reach the pasteboard.
  std::vector<std::pair<std::string, std::string>> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> entries_;
};

// An item as listed by pasteboardItems(): valid while the pasteboard keeps its contents.
class ListedItem final : public Item {
 public:
  // Shares the board's item and remembers the change count at listing. An item listed at count 4
  // answers until the count becomes 5; after that its types are empty and its data is none,
  // although the shared pointer keeps the old item in memory.
  ListedItem(std::shared_ptr<BoardItem> item, long changeCount) : item_(std::move(item)), changeCount_(changeCount) {}
  std::vector<std::string> types() const override;
  std::optional<std::string> dataForType(const std::string& type) const override;
  // Items on the pasteboard are not changed in place.
  bool setDataForType(const std::string&, const std::string&) override { return false; }
  bool setStringForType(const std::string&, const std::string&) override { return false; }
  const std::shared_ptr<BoardItem>& item() const { return item_; }
  long changeCount() const { return changeCount_; }

 private:
  std::shared_ptr<BoardItem> item_;
  long changeCount_;
};

class Board final : public Pasteboard {
 public:
  std::optional<std::vector<std::shared_ptr<Item>>> pasteboardItems() override {
    sim::ensureScenarioFromEnvironment();
    if (fails()) return std::nullopt;
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Item>> listed;
    // The wrappers point at the live items instead of copying them, so a lazy type read through
    // one is also provided for every other reader.
    for (const auto& item : items_) listed.push_back(std::make_shared<ListedItem>(item, changeCount_));
    return listed;
  }

  long clearContents() override { return prepareForNewContentsWithOptions(0); }

  // Starts new contents and returns their change count. An injected failure keeps the contents and
  // returns the old count: from 4, success gives 5 and failure gives 4.
  long prepareForNewContentsWithOptions(unsigned long options) override {
    sim::ensureScenarioFromEnvironment();
    const bool failed = fails();
    std::lock_guard lock(mutex_);
    if (failed) return changeCount_;
    items_.clear();
    ours_ = false;
    options_ = options;
    // This increment is what invalidates the items listed earlier. Writing does not increment, so
    // items listed between the clear and the write stay readable.
    return ++changeCount_;
  }

  // Works in two passes. The first copies the program's own and foreign items without the board
  // lock, since their methods take other locks or run unknown code that may call the pasteboard.
  // The second fills in listed items under the lock, which guards their types, and then appends
  // everything.
  bool writeObjects(const std::vector<std::shared_ptr<Item>>& items) override {
    sim::ensureScenarioFromEnvironment();
    if (fails()) return false;
    std::vector<std::shared_ptr<BoardItem>> copies;
    std::vector<const ListedItem*> listed;
    for (const auto& item : items) {
      // A null item refuses the whole call, and nothing has reached the board yet.
      if (!item) return false;
      auto copy = std::make_shared<BoardItem>();
      if (auto* own = dynamic_cast<const OwnItem*>(item.get())) {
        for (auto& [type, data] : own->entries()) copy->types.push_back({type, data, {}, false, false, 0});
      } else if (!dynamic_cast<const ListedItem*>(item.get())) {
        // Someone else's implementation of an item: take what it can give.
        for (const auto& type : item->types()) {
          auto data = item->dataForType(type);
          // A type that the foreign item announces but gives no data for is kept as unreadable, so
          // it still shows up among the types.
          copy->types.push_back({type, data, {}, false, !data, 0});
        }
      }
      copies.push_back(std::move(copy));
    }
    std::lock_guard lock(mutex_);
    // copies has one element for each of items, in the same order, which lets the index pair them.
    // The change count is not compared, so a program can list items, clear the pasteboard and
    // write them back. The entries are copied, so a lazy type not yet provided is asked for
    // separately in the new item.
    for (std::size_t i = 0; i < items.size(); ++i) {
      // An item taken from the pasteboard keeps its types, laziness included.
      if (auto* l = dynamic_cast<const ListedItem*>(items[i].get())) copies[i]->types = l->item()->types;
    }
    // Appends to what is there; replacing the contents takes a clear first. An empty list also
    // succeeds and marks the contents as this program's.
    items_.insert(items_.end(), copies.begin(), copies.end());
    ours_ = true;
    return true;
  }

  bool setStringForType(const std::string& text, const std::string& type) override { return setDataForType(text, type); }

  bool setDataForType(const std::string& data, const std::string& type) override {
    sim::ensureScenarioFromEnvironment();
    if (fails()) return false;
    std::lock_guard lock(mutex_);
    // Data goes to the first item, which is created if the board is empty, so this works straight
    // after a clear.
    if (items_.empty()) items_.push_back(std::make_shared<BoardItem>());
    auto& types = items_.front()->types;
    // Replacing the whole entry also drops a promise, an unreadable mark and the request count,
    // while the type keeps its place in the order.
    auto it = std::find_if(types.begin(), types.end(), [&](const TypeEntry& e) { return e.type == type; });
    if (it == types.end()) types.push_back({type, data, {}, false, false, 0});
    else *it = {type, data, {}, false, false, 0};
    ours_ = true;
    return true;
  }

  std::optional<std::string> stringForType(const std::string& type) override {
    sim::ensureScenarioFromEnvironment();
    if (fails()) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    for (auto& entry : items_.front()->types) {
      if (entry.type != type) continue;
      // Reading comes before the UTF-8 check, so a lazy provider is asked even if its bytes turn
      // out not to be text and the answer is none.
      auto data = readEntry(entry);
      if (data && common::text::isValidUtf8(*data)) return data;
      return std::nullopt;
    }
    return std::nullopt;
  }

  long changeCount() override {
    sim::ensureScenarioFromEnvironment();
    std::lock_guard lock(mutex_);
    return changeCount_;
  }

  std::optional<long> contentsReadCount() override {
    sim::ensureScenarioFromEnvironment();
    std::lock_guard lock(mutex_);
    return contentsReads_;
  }

  // An application's fetch: the program's own reads are not receipts.
  std::optional<std::string> applicationRead(const std::string& type) {
    if (fails()) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    for (auto& entry : items_.front()->types) {
      if (entry.type != type) continue;
      auto data = readEntry(entry);
      // A fetch that yields no valid text returns before the count, so only a delivered string is
      // a receipt. Two successful fetches of our text add 2; a fetch of an absent type adds
      // nothing.
      if (!data || !common::text::isValidUtf8(*data)) return std::nullopt;
      if (ours_) ++contentsReads_;
      return data;
    }
    return std::nullopt;
  }

  // Data of a listed item, while the pasteboard still holds that content.
  std::optional<std::string> read(const ListedItem& item, const std::string& type) {
    std::lock_guard lock(mutex_);
    // The count is compared under the same lock as the read, so the contents cannot be replaced
    // between the check and the answer.
    if (item.changeCount() != changeCount_) return std::nullopt;
    for (auto& entry : item.item()->types)
      if (entry.type == type) return readEntry(entry);
    return std::nullopt;
  }

  // Lists names without asking lazy providers, so looking at the types leaves the request counts
  // unchanged.
  std::vector<std::string> typesOf(const ListedItem& item) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    if (item.changeCount() != changeCount_) return names;
    for (const auto& entry : item.item()->types) names.push_back(entry.type);
    return names;
  }

  // The count rises even when the new list is empty, so items listed before a scenario is applied
  // stop answering.
  void replace(std::vector<std::shared_ptr<BoardItem>> items) {
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
    ours_ = false;  // a scenario's items belong to another application
    options_ = 0;
    ++changeCount_;
  }

  nlohmann::ordered_json snapshot() {
    std::lock_guard lock(mutex_);
    auto items = nlohmann::ordered_json::array();
    for (const auto& item : items_) {
      auto types = nlohmann::ordered_json::array();
      for (const auto& entry : item->types) {
        nlohmann::ordered_json t;
        t["type"] = entry.type;
        // Shows what a lazy type would produce without calling readEntry(), so taking a snapshot
        // neither provides the data nor adds a request. The two branches differ in type, so this
        // binds to a temporary optional, which lives as long as the reference.
        const std::optional<std::string>& bytes = entry.lazy && !entry.data ? entry.promised : entry.data;
        // Must be tested first, because an unreadable entry has no bytes to dereference. Bytes
        // that are not valid UTF-8 go out as base64, since JSON strings must be Unicode text.
        if (entry.unreadable) t["unreadable"] = true;
        else if (common::text::isValidUtf8(*bytes)) t["text"] = *bytes;
        else t["base64"] = r::encodeBase64(*bytes);
        if (entry.lazy) {
          t["lazy"] = true;
          t["requests"] = entry.requests;
        }
        types.push_back(std::move(t));
      }
      items.push_back({{"types", std::move(types)}});
    }
    nlohmann::ordered_json out;
    out["changeCount"] = changeCount_;
    if (options_ != 0) out["options"] = options_;
    out["items"] = std::move(items);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<BoardItem>> items_;
  long changeCount_ = 0;
  unsigned long options_ = 0;
  bool ours_ = false;       // the contents were written by this program
  long contentsReads_ = 0;  // applications' fetches of our contents, for the process's life
};

Board& board() {
  static auto* b = new Board;  // never destroyed: other threads may still use it at exit
  return *b;
}

std::vector<std::string> ListedItem::types() const { return board().typesOf(*this); }

std::optional<std::string> ListedItem::dataForType(const std::string& type) const {
  // The scenario is applied before read() compares change counts, so an item that it replaces is
  // already reported as stale. read() itself takes the board lock and must be called without it.
  sim::ensureScenarioFromEnvironment();
  if (fails()) return std::nullopt;
  return board().read(*this, type);
}

// ---- scenario ---------------------------------------------------------------------------

std::vector<std::shared_ptr<BoardItem>> parseItems(const nlohmann::json& section) {
  const std::string path = "pasteboard";
  std::vector<std::shared_ptr<BoardItem>> items;
  if (section.is_null()) return items;
  r::requireObject(section, path, {"items"});
  auto list = section.find("items");
  if (list == section.end()) return items;
  const std::string listPath = r::join(path, "items");
  r::requireArray(*list, listPath);
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto& item = (*list)[i];
    const std::string itemPath = r::index(listPath, i);
    r::requireObject(item, itemPath, {"types"});
    auto board = std::make_shared<BoardItem>();
    if (auto types = item.find("types"); types != item.end()) {
      const std::string typesPath = r::join(itemPath, "types");
      r::requireArray(*types, typesPath);
      for (std::size_t j = 0; j < types->size(); ++j) {
        const auto& t = (*types)[j];
        const std::string at = r::index(typesPath, j);
        r::requireObject(t, at, {"type", "text", "base64", "lazy", "unreadable"});
        TypeEntry entry;
        entry.type = r::string(t, "type", at);
        if (entry.type.empty()) r::fail(r::join(at, "type"), "must not be empty");
        // Lookups stop at the first entry of a type, so a second one with the same name could not
        // be reached.
        for (const auto& other : board->types)
          if (other.type == entry.type) r::fail(r::join(at, "type"), "duplicate type \"" + entry.type + "\"");
        entry.lazy = r::boolean(t, "lazy", at, false);
        entry.unreadable = r::boolean(t, "unreadable", at, false);
        const bool hasText = t.contains("text"), hasBase64 = t.contains("base64");
        if (hasText && hasBase64) r::fail(at, "give \"text\" or \"base64\", not both");
        // Optional, so that an empty string given as "text" counts as data of zero length and is
        // told apart from no data at all.
        std::optional<std::string> bytes;
        if (hasText) bytes = r::string(t, "text", at);
        if (hasBase64) bytes = r::decodeBase64(r::string(t, "base64", at), r::join(at, "base64"));
        if (entry.unreadable && entry.lazy) r::fail(at, "data is either \"lazy\" or \"unreadable\"");
        // The dereference below relies on this check and on r::fail not returning. An unreadable
        // type may still carry "text" or "base64"; it is decoded and then dropped.
        if (!entry.unreadable && !bytes) r::fail(at, "missing \"text\" or \"base64\"");
        // A lazy type keeps its bytes as a promise and leaves data empty, which is how readEntry()
        // knows that the provider has not been asked.
        if (entry.lazy) entry.promised = *bytes;
        else if (!entry.unreadable) entry.data = bytes;
        board->types.push_back(std::move(entry));
      }
    }
    items.push_back(std::move(board));
  }
  return items;
}

// Parses at once and leaves the change to the closure, which moves the list into the board and so
// serves for one run. The shared pointer makes that move possible, since a value captured by a
// non-mutable lambda would be const.
[[maybe_unused]] const bool kSection = sim::registerScenarioSection("pasteboard", [](const nlohmann::json& section) {
  auto items = std::make_shared<std::vector<std::shared_ptr<BoardItem>>>(parseItems(section));
  return std::function<void()>([items] { board().replace(std::move(*items)); });
});

}  // namespace

std::shared_ptr<Item> newItem() { return std::make_shared<OwnItem>(); }

Pasteboard& generalPasteboard() { return board(); }

}  // namespace platform::simulated::pasteboard

namespace platform::sim {
nlohmann::ordered_json pasteboardSnapshot() { return platform::simulated::pasteboard::board().snapshot(); }
// Takes the application's path, not stringForType(), so the fetch can count as a read receipt.
std::optional<std::string> applicationReadsPasteboard(const std::string& type) {
  return platform::simulated::pasteboard::board().applicationRead(type);
}
}  // namespace platform::sim
