// What the keyboard-layout mechanisms (x11/, wayland/keyboard/) share: the current input
// source of a live xkb keymap and group, built once per keymap snapshot (its version) into
// the key tables both desktops translate with (platform/src/keys/key_tables.h), and the
// interface's calls on such sources. Any thread.
#pragma once

#include <platform/keyboard_layout.h>

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform::linuxdesk::keymap_source {

using platform::layout::InputSource;
using platform::layout::KeyLayoutData;

// The source of the latest snapshot one mechanism reads: the same object while `version`
// stays, a new one ("xkb:" + layoutName, the tables of `keymap` in `group`) when it changes.
class Cache {
 public:
  std::shared_ptr<const InputSource> sourceFor(uint64_t version, const std::string& layoutName, xkb_keymap* keymap,
                                               xkb_layout_index_t group);

 private:
  std::mutex mutex_;
  uint64_t version_ = 0;
  std::shared_ptr<const InputSource> source_;
};

// The key tables of a source a Cache built; null for any other source.
std::shared_ptr<const KeyLayoutData> unicodeKeyLayoutData(const InputSource& source);
uint32_t keyboardType();
int32_t keyTranslate(const KeyLayoutData& layout, uint16_t keyCode, uint16_t keyAction, uint32_t modifierKeyState,
                     uint32_t keyboardType, uint32_t options, uint32_t* deadKeyState, size_t maxLength,
                     size_t* actualLength, char16_t* unicodeString);

}  // namespace platform::linuxdesk::keymap_source
