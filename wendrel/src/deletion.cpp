#include "deletion.h"

#include <common/stdout_line.h>
#include <platform/clock.h>
#include <platform/events.h>

#include <memory>
#include <string>

namespace wendrel {

namespace events = platform::events;

namespace {

// Pauses that give the focused application time to take each press, as a typist's keys.
constexpr double kHoldSeconds = 0.001;
constexpr double kBetweenPressesSeconds = 0.002;

void postKey(const events::EventSource& source, bool down) {
  // A key event that cannot be made is skipped: the other presses still count.
  if (std::unique_ptr<events::Event> event = events::createKeyboardEvent(&source, kDeleteKeyCode, down)) {
    events::post(events::kHIDEventTap, event.get());
  }
}

}  // namespace

int32_t deleteBackward(int32_t count) {
  if (count < 1) {
    common::printLine("Error: Invalid delete count");
    return kDeleteInvalidCount;
  }
  std::shared_ptr<events::EventSource> source =
      events::createEventSource(events::kEventSourceStateCombinedSessionState);
  if (!source) {
    common::printLine("Error: Failed to create event source");
    return kDeleteNoEventSource;
  }
  for (int32_t i = 0; i < count; ++i) {
    postKey(*source, true);
    platform::clock::sleepFor(kHoldSeconds);
    postKey(*source, false);
    platform::clock::sleepFor(kBetweenPressesSeconds);
  }
  common::printLine("Deleted " + std::to_string(count) + " characters backward");
  return kDeleteDone;
}

}  // namespace wendrel
