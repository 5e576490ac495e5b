// Event services of the simulated desktop: events and event sources, taps, posting, and
// the window-server controls of <platform/sim/desktop.h>. The window server itself is in
// window_server.cpp.
#include <platform/events.h>
#include <platform/sim/desktop.h>
#include <platform/sim/faults.h>

#include "sim_internal.h"
#include "window_server.h"

namespace platform::simulated::events {

using namespace platform::events;

namespace {

using sim::ws::TapState;
using sim::ws::WindowServer;

// The handle a tap's owner holds.
class SimEventTap final : public EventTap {
 public:
  explicit SimEventTap(std::shared_ptr<TapState> state) : state_(std::move(state)) {}
  const std::shared_ptr<TapState>& state() const { return state_; }

 private:
  // Held as a shared_ptr because sourceFor takes the shared_ptr itself; the other window-server
  // calls get a plain reference to the state.
  std::shared_ptr<TapState> state_;
};

// Null when the tap is of another class. The callers below then do nothing, or return false or
// null. The result points into the handle, so use it only while the tap is alive.
const std::shared_ptr<TapState>* stateOf(const EventTap& tap) {
  const auto* ours = dynamic_cast<const SimEventTap*>(&tap);
  return ours ? &ours->state() : nullptr;
}

// Asking also counts: each call advances the Events counter, even with no fault armed. Where a
// function makes this call therefore decides which operation an armed fault hits.
bool failsNow() { return sim::faults::shouldFail(sim::faults::Category::Events); }

}  // namespace

std::shared_ptr<EventSource> createEventSource(int /*stateId*/) {
  if (failsNow()) return nullptr;
  return std::make_shared<EventSource>();
}

// A null source is accepted and gives user data 0. The event starts without modifier flags, so a
// caller that wants a chord has to set them afterwards.
std::unique_ptr<Event> createKeyboardEvent(const EventSource* source, uint16_t keyCode, bool keyDown) {
  if (failsNow()) return nullptr;
  auto event = std::make_unique<Event>();
  event->type = keyDown ? kEventKeyDown : kEventKeyUp;
  event->keyCode = keyCode;
  event->flags = 0;
  event->sourceUserData = source ? source->userData : 0;
  event->synthetic = true;
  return event;
}

// A null event is ignored. Posting does not ask failsNow, so it neither fails by injection here
// nor shifts the count for the other services.
void post(int tapLocation, const Event* event) {
  if (!event) return;
  sim::ensureScenarioFromEnvironment();
  WindowServer::shared().post(tapLocation, *event);
}

// Null has two causes: an injected fault, which stops before the window server is asked, or the
// server giving no state for the tap.
std::shared_ptr<EventTap> tapCreate(int location, int placement, int options, uint64_t eventsOfInterest,
                                    TapCallback callback, void* userInfo) {
  sim::ensureScenarioFromEnvironment();
  if (failsNow()) return nullptr;
  auto state = WindowServer::shared().createTap(location, placement, options, eventsOfInterest, callback, userInfo);
  if (!state) return nullptr;
  return std::make_shared<SimEventTap>(std::move(state));
}

void tapEnable(EventTap& tap, bool enable) {
  if (const auto* state = stateOf(tap)) WindowServer::shared().enable(**state, enable);
}

bool tapIsEnabled(const EventTap& tap) {
  const auto* state = stateOf(tap);
  return state && WindowServer::shared().isEnabled(**state);
}

std::shared_ptr<RunLoopSource> createRunLoopSource(EventTap& tap, int /*order*/) {
  const auto* state = stateOf(tap);
  // The order matters: a foreign tap returns null before failsNow runs, so it does not use up a
  // counted call.
  if (!state || failsNow()) return nullptr;
  return WindowServer::shared().sourceFor(*state);
}

// The simulated window server sees every key before any application: nothing to hold back.
bool tapSetSwallowCandidates(EventTap&, const std::vector<std::vector<uint16_t>>&) { return true; }

void invalidate(EventTap& tap) {
  if (const auto* state = stateOf(tap)) WindowServer::shared().invalidate(**state);
}

}  // namespace platform::simulated::events

namespace platform::sim {

using ws::WindowServer;

// The focused application's reaction lives with the applications; until they are linked
// in, typed keys reach nobody.
__attribute__((weak)) void deliverToFocusedApplication(const events::Event&) {}

// The backend check comes first, so without the simulated backend no scenario is loaded and the
// result is false.
bool pressKey(int keyCode, bool down) {
  if (!simulatedBackendChosen()) return false;
  ensureScenarioFromEnvironment();
  return WindowServer::shared().pressKey(keyCode, down, 0);
}

// Sends the press and then the release, both with the same extra flags. The results of the two
// calls are dropped.
void tapKey(int keyCode, uint64_t extraFlags) {
  if (!simulatedBackendChosen()) return;
  ensureScenarioFromEnvironment();
  WindowServer::shared().pressKey(keyCode, true, extraFlags);
  WindowServer::shared().pressKey(keyCode, false, extraFlags);
}

// On the main thread this goes through runMainUntilIdle; any other thread only waits.
// waitEventsDelivered uses the plain wait on whichever thread calls it.
bool runUntilEventsDelivered(double timeoutSeconds) {
  if (!isMainThread()) return WindowServer::shared().waitIdle(timeoutSeconds);
  return WindowServer::shared().runMainUntilIdle(timeoutSeconds);
}

bool waitEventsDelivered(double timeoutSeconds) { return WindowServer::shared().waitIdle(timeoutSeconds); }

std::vector<events::Event> postedEvents() {
  ensureScenarioFromEnvironment();
  return WindowServer::shared().postedEvents();
}

void clearPostedEvents() { WindowServer::shared().clearPostedEvents(); }

int enabledTapCount() { return WindowServer::shared().tapCount(true); }

int tapCount() { return WindowServer::shared().tapCount(false); }

void disableTapsByUserInput() { WindowServer::shared().disableTapsByUserInput(); }

// The scenario is ensured first, so that its first load does not come after the value set here;
// setRefuseTaps keeps the same order.
void setTapTimeout(double seconds) {
  ensureScenarioFromEnvironment();
  WindowServer::shared().setTapTimeout(seconds);
}

void setRefuseTaps(bool refuse) {
  ensureScenarioFromEnvironment();
  WindowServer::shared().setRefuseTaps(refuse);
}

}  // namespace platform::sim
