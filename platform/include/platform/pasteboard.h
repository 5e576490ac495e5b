// The general pasteboard: an ordered list of items, each with ordered types and bytes.
// An application may provide an item's data only when asked, and some data cannot be read.
#pragma once

#include <platform/api.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::pasteboard {

inline constexpr const char* kTypeString = "public.utf8-plain-text";
inline constexpr const char* kTypeHTML = "public.html";
inline constexpr const char* kTypeRTF = "public.rtf";
inline constexpr const char* kTypePNG = "public.png";
inline constexpr const char* kTypeURL = "public.url";

// One pasteboard item. Items made with `newItem` are the program's own until written.
class PLATFORM_API Item {
 public:
  virtual ~Item() = default;
  virtual std::vector<std::string> types() const = 0;
  // The bytes of one type; none when the type is absent or its data cannot be read.
  virtual std::optional<std::string> dataForType(const std::string& type) const = 0;
  virtual bool setDataForType(const std::string& data, const std::string& type) = 0;
  virtual bool setStringForType(const std::string& text, const std::string& type) = 0;
};

PLATFORM_API std::shared_ptr<Item> newItem();

class PLATFORM_API Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // The items in order, or none when the pasteboard cannot list them.
  virtual std::optional<std::vector<std::shared_ptr<Item>>> pasteboardItems() = 0;
  // Removes every item; returns the new change count.
  virtual long clearContents() = 0;
  // Places the items, in order, in one step. False when the write fails.
  virtual bool writeObjects(const std::vector<std::shared_ptr<Item>>& items) = 0;
  // Clears the pasteboard for new contents (options as the platform's flags); returns the change count.
  virtual long prepareForNewContentsWithOptions(unsigned long options) = 0;
  // Sets data of one type on the first item, creating it when needed.
  virtual bool setStringForType(const std::string& text, const std::string& type) = 0;
  virtual bool setDataForType(const std::string& data, const std::string& type) = 0;
  // The first item's text of that type (UTF-8), or none.
  virtual std::optional<std::string> stringForType(const std::string& type) = 0;
  virtual long changeCount() = 0;
  // The read receipt: how many requests for data of our own contents applications have made
  // so far in this process (a paste reads the text it pastes). None when the pasteboard
  // cannot tell; then a caller can only wait a fixed time.
  virtual std::optional<long> contentsReadCount() { return std::nullopt; }
};

PLATFORM_API Pasteboard& generalPasteboard();

}  // namespace platform::pasteboard
