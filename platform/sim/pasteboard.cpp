// General pasteboard. (Placeholder until the pasteboard lands.)
#include <platform/pasteboard.h>

namespace platform::pasteboard {
namespace {
class NullItem final : public Item {
 public:
  std::vector<std::string> types() const override { return {}; }
  std::optional<std::string> dataForType(const std::string&) const override { return std::nullopt; }
  bool setDataForType(const std::string&, const std::string&) override { return false; }
  bool setStringForType(const std::string&, const std::string&) override { return false; }
};
class NullPasteboard final : public Pasteboard {
 public:
  std::optional<std::vector<std::shared_ptr<Item>>> pasteboardItems() override { return std::nullopt; }
  long clearContents() override { return 0; }
  bool writeObjects(const std::vector<std::shared_ptr<Item>>&) override { return false; }
  long prepareForNewContentsWithOptions(unsigned long) override { return 0; }
  bool setStringForType(const std::string&, const std::string&) override { return false; }
  bool setDataForType(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> stringForType(const std::string&) override { return std::nullopt; }
  long changeCount() override { return 0; }
};
}  // namespace
std::shared_ptr<Item> newItem() { return std::make_shared<NullItem>(); }
Pasteboard& generalPasteboard() {
  static auto* p = new NullPasteboard;
  return *p;
}
}  // namespace platform::pasteboard
