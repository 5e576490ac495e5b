// Window server: event taps and posted events. (Placeholder until the window server lands.)
#include <platform/events.h>
#include <platform/sim/desktop.h>

#include "sim_internal.h"

namespace platform::events {

int64_t getIntegerValueField(const Event* event, int field) {
  if (!event) return 0;
  if (field == kFieldKeyboardEventKeycode) return event->keyCode;
  if (field == kFieldEventSourceUserData) return event->sourceUserData;
  return 0;
}
void setIntegerValueField(Event* event, int field, int64_t value) {
  if (!event) return;
  if (field == kFieldKeyboardEventKeycode) event->keyCode = value;
  if (field == kFieldEventSourceUserData) event->sourceUserData = value;
}
uint64_t getFlags(const Event* event) { return event ? event->flags : 0; }
void setFlags(Event* event, uint64_t flags) {
  if (event) event->flags = flags;
}
std::shared_ptr<EventSource> createEventSource(int) { return nullptr; }
std::unique_ptr<Event> createKeyboardEvent(const EventSource*, uint16_t, bool) { return nullptr; }
void post(int, const Event*) {}
std::shared_ptr<EventTap> tapCreate(int, int, int, uint64_t, TapCallback, void*) { return nullptr; }
void tapEnable(EventTap&, bool) {}
bool tapIsEnabled(const EventTap&) { return false; }
std::shared_ptr<RunLoopSource> createRunLoopSource(EventTap&, int) { return nullptr; }
void invalidate(EventTap&) {}

}  // namespace platform::events

namespace platform::sim {
bool pressKey(int, bool) { return false; }
void tapKey(int, uint64_t) {}
bool runUntilEventsDelivered(double) { return true; }
bool waitEventsDelivered(double) { return true; }
std::vector<events::Event> postedEvents() { return {}; }
void clearPostedEvents() {}
int enabledTapCount() { return 0; }
int tapCount() { return 0; }
void disableTapsByUserInput() {}
void setTapTimeout(double) {}
void setRefuseTaps(bool) {}
}  // namespace platform::sim
