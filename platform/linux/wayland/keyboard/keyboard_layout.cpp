// The seat's keymap as the current input source (see keyboard_layout.h).
#include "keyboard_layout.h"

#include "common/keymap_source.h"
#include "seat_keymap.h"

namespace platform::linuxdesk::wayland::layout {

namespace {
keymap_source::Cache gSources;
}  // namespace

std::shared_ptr<const InputSource> copyCurrentKeyboardInputSource() {
  auto snapshot = currentSeatKeymap();
  if (!snapshot) return nullptr;
  return gSources.sourceFor(snapshot->version, snapshot->layoutName, snapshot->keymap.get(), snapshot->group);
}

}  // namespace platform::linuxdesk::wayland::layout
