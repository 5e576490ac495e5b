// The live X keymap as the current input source (see keyboard_layout.h).
#include "keyboard_layout.h"

#include "common/keymap_source.h"
#include "keymap.h"

namespace platform::linuxdesk::layout {

namespace x11 = platform::linuxdesk::x11;

namespace {
keymap_source::Cache gSources;
}  // namespace

std::shared_ptr<const InputSource> copyCurrentKeyboardInputSource() {
  x11::Lease lease;
  auto snapshot = x11::currentKeymap(lease);
  if (!snapshot) return nullptr;
  return gSources.sourceFor(snapshot->version, snapshot->layoutName, snapshot->keymap.get(), snapshot->group);
}

}  // namespace platform::linuxdesk::layout
