// The live X keymap as the current input source (see keyboard_layout.h).
#include "keyboard_layout.h"

#include <mutex>
#include <string>

#include "keymap.h"
#include "keys/key_tables.h"

namespace platform::linuxdesk::layout {

namespace keys = platform::keys;
namespace x11 = platform::linuxdesk::x11;

namespace {

class X11InputSource final : public InputSource {
 public:
  X11InputSource(std::string id, std::shared_ptr<const KeyLayoutData> data) : id_(std::move(id)), data_(std::move(data)) {}
  std::string id() const override { return id_; }
  const std::shared_ptr<const KeyLayoutData>& data() const { return data_; }

 private:
  std::string id_;
  std::shared_ptr<const KeyLayoutData> data_;
};

// The source of the keymap snapshot it was built from, built again when the snapshot changes.
std::mutex gSourceMutex;
uint64_t gSourceVersion = 0;
std::shared_ptr<const InputSource> gSource;

std::shared_ptr<const InputSource> liveSource() {
  x11::Lease lease;
  auto snapshot = x11::currentKeymap(lease);
  if (!snapshot) return nullptr;
  std::lock_guard lock(gSourceMutex);
  if (!gSource || gSourceVersion != snapshot->version) {
    gSource = std::make_shared<X11InputSource>("xkb:" + snapshot->layoutName,
                                               keys::keyLayoutDataFor(snapshot->keymap.get(), snapshot->group));
    gSourceVersion = snapshot->version;
  }
  return gSource;
}

}  // namespace

std::shared_ptr<const InputSource> copyCurrentKeyboardInputSource() { return liveSource(); }

std::shared_ptr<const KeyLayoutData> unicodeKeyLayoutData(const InputSource& source) {
  const auto* ours = dynamic_cast<const X11InputSource*>(&source);
  return ours ? ours->data() : nullptr;
}

uint32_t keyboardType() { return keys::keyboardType(); }

int32_t keyTranslate(const KeyLayoutData& layout, uint16_t keyCode, uint16_t keyAction, uint32_t modifierKeyState,
                     uint32_t keyboardType, uint32_t options, uint32_t* deadKeyState, size_t maxLength,
                     size_t* actualLength, char16_t* unicodeString) {
  return keys::keyTranslate(layout, keyCode, keyAction, modifierKeyState, keyboardType, options, deadKeyState,
                           maxLength, actualLength, unicodeString);
}

}  // namespace platform::linuxdesk::layout
