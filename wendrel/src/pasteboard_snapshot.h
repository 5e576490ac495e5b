// Snapshots of the general pasteboard, taken before the library borrows it for a paste or
// a copy and written back afterwards, so the user's clipboard comes out as it went in.
#pragma once

#include <platform/pasteboard.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace wendrel {

// One pasteboard item as plain values: every type it declared, in its own order, and the
// bytes of each type whose data could be read.
struct ArchivedPasteboardItem {
  std::vector<std::string> types;
  std::unordered_map<std::string, std::string> data;

  ArchivedPasteboardItem() = default;
  // Reads every type's data now, so data an application provides on demand is fetched here.
  explicit ArchivedPasteboardItem(const platform::pasteboard::Item& item);
};

using PasteboardSnapshot = std::vector<ArchivedPasteboardItem>;

// The general pasteboard's items, in order; empty when it has none or cannot list them.
// A read that fails is tried once more; a type whose data still cannot be read is kept in
// `types` without bytes.
PasteboardSnapshot savePasteboard();

// Replaces the general pasteboard's contents with the snapshot's items, in one write. An
// empty snapshot leaves the pasteboard as it is. Types without bytes are left out. A clear
// or write the pasteboard refuses is tried once more.
void restorePasteboard(const PasteboardSnapshot& items);

// Empties the pasteboard (prepareForNewContents with `options`; 0 is a plain clear), trying
// once more when the pasteboard refuses. True when it is empty now.
bool clearPasteboard(platform::pasteboard::Pasteboard& pasteboard, unsigned long options = 0);

// The pasteboard type that marks content as transient, so clipboard-history tools that
// honour it ignore what we put on the pasteboard only for a moment.
const std::string& transient();

}  // namespace wendrel
