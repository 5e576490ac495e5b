// What the clipboard mechanisms share about the program's own items: an item built with
// newItem (types and bytes, kept until written, the bytes shared with what is served, so a
// large clipboard is never copied), and the merge of several written items into the one
// item a Linux clipboard has (the first item's types first; a later item adds only types
// not yet there).
#pragma once

#include <platform/pasteboard.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::linuxdesk::clip {

// Pasteboard types with their bytes, in order.
struct Contents {
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> entries;
};

class OwnItem final : public platform::pasteboard::Item {
 public:
  explicit OwnItem(Contents contents = {}) : contents_(std::move(contents)) {}
  std::vector<std::string> types() const override;
  std::optional<std::string> dataForType(const std::string& type) const override;
  bool setDataForType(const std::string& data, const std::string& type) override;
  bool setStringForType(const std::string& text, const std::string& type) override {
    return setDataForType(text, type);
  }
  const Contents& contents() const { return contents_; }

 private:
  Contents contents_;
};

// The types and bytes of `items`, merged; our own items' bytes are shared, not copied.
Contents merged(const std::vector<std::shared_ptr<platform::pasteboard::Item>>& items);

}  // namespace platform::linuxdesk::clip
