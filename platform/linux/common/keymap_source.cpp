// The input source of a live keymap (see keymap_source.h).
#include "keymap_source.h"

#include "keys/key_tables.h"

namespace platform::linuxdesk::keymap_source {

namespace keys = platform::keys;

namespace {

class KeymapInputSource final : public InputSource {
 public:
  KeymapInputSource(std::string id, std::shared_ptr<const KeyLayoutData> data) : id_(std::move(id)), data_(std::move(data)) {}
  std::string id() const override { return id_; }
  const std::shared_ptr<const KeyLayoutData>& data() const { return data_; }

 private:
  std::string id_;
  std::shared_ptr<const KeyLayoutData> data_;
};

}  // namespace

std::shared_ptr<const InputSource> Cache::sourceFor(uint64_t version, const std::string& layoutName,
                                                    xkb_keymap* keymap, xkb_layout_index_t group) {
  std::lock_guard lock(mutex_);
  if (!source_ || version_ != version) {
    source_ = std::make_shared<KeymapInputSource>("xkb:" + layoutName, keys::keyLayoutDataFor(keymap, group));
    version_ = version;
  }
  return source_;
}

std::shared_ptr<const KeyLayoutData> unicodeKeyLayoutData(const InputSource& source) {
  const auto* ours = dynamic_cast<const KeymapInputSource*>(&source);
  return ours ? ours->data() : nullptr;
}

uint32_t keyboardType() { return keys::keyboardType(); }

int32_t keyTranslate(const KeyLayoutData& layout, uint16_t keyCode, uint16_t keyAction, uint32_t modifierKeyState,
                     uint32_t keyboardType, uint32_t options, uint32_t* deadKeyState, size_t maxLength,
                     size_t* actualLength, char16_t* unicodeString) {
  return keys::keyTranslate(layout, keyCode, keyAction, modifierKeyState, keyboardType, options, deadKeyState,
                           maxLength, actualLength, unicodeString);
}

}  // namespace platform::linuxdesk::keymap_source
