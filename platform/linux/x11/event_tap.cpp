// X11 keyboard taps: XInput2 raw events observed, synchronous passive grabs answered with
// the callback's verdict (see event_tap.h).
#include "event_tap.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>
// xcb's XKB header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "common/event_tap_core.h"
#include "connection.h"
#include "keys/mac_keycodes.h"

namespace platform::linuxdesk::events {

using namespace platform::events;
namespace x11 = platform::linuxdesk::x11;
using Clock = std::chrono::steady_clock;
using x11::XPtr;

namespace {

constexpr unsigned kEvdevToX = 8;

std::optional<uint16_t> macCodeFor(unsigned xKey) {
  for (const auto& row : platform::layout::detail::kMacKeyToEvdev) {
    if (row.evdevCode + kEvdevToX == xKey) return row.macCode;
  }
  return std::nullopt;
}

std::optional<unsigned> xKeyFor(uint16_t macCode) {
  for (const auto& row : platform::layout::detail::kMacKeyToEvdev) {
    if (row.macCode == macCode) return row.evdevCode + kEvdevToX;
  }
  return std::nullopt;
}

using taps::modifierFlag;

// The X modifier mask of a chord's modifier key; nullopt for Caps Lock and Fn, which no
// grab can carry.
std::optional<unsigned> grabMask(uint16_t macCode) {
  switch (modifierFlag(macCode)) {
    case kFlagMaskCommand: return XCB_MOD_MASK_4;
    case kFlagMaskShift: return XCB_MOD_MASK_SHIFT;
    case kFlagMaskAlternate: return XCB_MOD_MASK_1;
    case kFlagMaskControl: return XCB_MOD_MASK_CONTROL;
    default: return std::nullopt;
  }
}

struct Grab {
  unsigned key;
  unsigned modifiers;
  bool operator<(const Grab& o) const { return std::tie(key, modifiers) < std::tie(o.key, o.modifiers); }
};

// Everything a tap's thread, its handle and its run-loop source share.
struct TapCore final : taps::CoreBase {
  std::unique_ptr<x11::Connection> connection;  // read by the tap's thread alone
  bool displayDead = false;
  uint8_t xiOpcode = 0;

  uint64_t nextSequence = 0;
  std::map<unsigned, uint64_t> lastPress;   // X key -> sequence of its latest raw press
  std::map<uint64_t, bool> verdicts;        // sequence -> passed
  struct Frozen {
    unsigned key;
    uint64_t sequence;
    Clock::time_point since;
  };
  std::optional<Frozen> frozen;
  // The key whose passive grab is active. The server gives a grabbing client no raw events
  // while its grab lasts: the grab's core events stand for them until that key goes up.
  std::optional<unsigned> grabbedKey;
  std::set<Grab> grabs;
  // A change of the grabs the tap's thread makes for tapSetSwallowCandidates (the thread is
  // the one reader of its connection).
  struct GrabJob {
    std::vector<std::set<Grab>> chords;  // the grabs of each grabbable chord
    x11::Deadline deadline;
    bool done = false;
    bool ok = false;
  };
  // Chords (by index in the latest candidates) whose grab another client holds.
  std::vector<size_t> refusedChords;
  std::shared_ptr<GrabJob> grabJob;
  std::condition_variable grabDone;
  std::set<uint16_t> held;  // macOS codes of modifier keys down
  bool capsLocked = false;

  uint64_t flagsLocked() const {
    uint64_t flags = capsLocked ? kFlagMaskAlphaShift : 0;
    for (uint16_t code : held) flags |= modifierFlag(code) & ~kFlagMaskAlphaShift;
    return flags;
  }

  // Answers the frozen key (caller holds the mutex).
  void thawLocked(bool pass) {
    if (!frozen) return;
    xcb_allow_events(connection->raw(), pass ? XCB_ALLOW_REPLAY_KEYBOARD : XCB_ALLOW_ASYNC_KEYBOARD,
                     XCB_CURRENT_TIME);
    if (pass) grabbedKey.reset();  // a replayed key ends its grab
    verdicts.erase(verdicts.begin(), verdicts.upper_bound(frozen->sequence));
    frozen.reset();
    xcb_flush(connection->raw());
  }

  void onRawEvent(const xcb_input_raw_key_press_event_t& raw, bool press) {
    std::lock_guard lock(mutex);
    keyLocked(raw.detail, press, (raw.flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0);
  }

  // A core key event: only an active grab of ours sends them (nothing selects them).
  void onCoreEvent(unsigned key, bool press) {
    bool activates = false;
    {
      std::lock_guard lock(mutex);
      if (press && !grabbedKey) {
        grabbedKey = key;
        activates = true;
      } else {
        // Keys the grab diverted from the raw stream: the grabbed key's release (which
        // ends the grab), its repeats, and keys pressed or released while it is held.
        keyLocked(key, press, press && grabbedKey == key);
        if (!press && grabbedKey == key) grabbedKey.reset();
      }
    }
    if (activates) onGrabbedPress(key);
  }

  // Queues one key event for the callback (caller holds the mutex).
  void keyLocked(unsigned xKey, bool press, bool repeat) {
    const auto mac = macCodeFor(xKey);
    if (!mac) return;
    const uint64_t flag = modifierFlag(*mac);
    Event event;
    event.keyCode = *mac;
    event.autoRepeat = repeat;
    if (flag != 0) {
      event.type = kEventFlagsChanged;
      if (*mac == 57) {
        if (press) capsLocked = !capsLocked;
      } else if (press) {
        held.insert(*mac);
      } else {
        held.erase(*mac);
      }
    } else {
      event.type = press ? kEventKeyDown : kEventKeyUp;
    }
    event.flags = flagsLocked();
    if (!enabled) return;
    const uint64_t sequence = ++nextSequence;
    if (press) lastPress[xKey] = sequence;
    queue.push_back({event, sequence});
    signalSource();
  }

  // A grabbed key froze the keyboard: its verdict is that of its raw press.
  void onGrabbedPress(unsigned key) {
    std::lock_guard lock(mutex);
    const auto found = lastPress.find(key);
    frozen = Frozen{key, found == lastPress.end() ? 0 : found->second, Clock::now()};
    if (!enabled || frozen->sequence == 0) thawLocked(true);
  }

  // Thaws on a verdict, or on the timeout with the notice (caller holds the mutex).
  void settleLocked() {
    if (!frozen) return;
    if (!enabled) {
      thawLocked(true);  // a disabled tap judges nothing: the key goes on to its window
      return;
    }
    if (auto verdict = verdicts.find(frozen->sequence); verdict != verdicts.end()) {
      thawLocked(verdict->second);
      return;
    }
    if (Clock::now() - frozen->since >= std::chrono::duration<double>(kVerdictTimeoutSeconds)) {
      thawLocked(true);
      noticeLocked(kEventTapDisabledByTimeout);
    }
  }

  void handle(const xcb_generic_event_t& event) {
    const uint8_t type = event.response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
      const auto& ge = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
      if (ge.extension == xiOpcode &&
          (ge.event_type == XCB_INPUT_RAW_KEY_PRESS || ge.event_type == XCB_INPUT_RAW_KEY_RELEASE))
        onRawEvent(reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event),
                   ge.event_type == XCB_INPUT_RAW_KEY_PRESS);
    } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      onCoreEvent(reinterpret_cast<const xcb_key_press_event_t&>(event).detail, type == XCB_KEY_PRESS);
    }
  }

  // Makes the grabs of a job (on the tap's thread; the caller holds the mutex). A chord
  // another client holds in any of its variants keeps none of its grabs and is observed
  // only; the others are grabbed.
  void grabLocked(GrabJob& job) {
    x11::Connection& c = *connection;
    x11::Guard guard(c, job.deadline);
    const xcb_window_t root = c.root();
    auto ungrab = [&](const Grab& grab) {
      xcb_ungrab_key(c.raw(), static_cast<xcb_keycode_t>(grab.key), root, static_cast<uint16_t>(grab.modifiers));
    };
    std::set<Grab> wanted;
    for (const auto& chord : job.chords) wanted.insert(chord.begin(), chord.end());
    for (const Grab& grab : grabs) {
      if (!wanted.count(grab)) ungrab(grab);
    }
    std::map<Grab, xcb_void_cookie_t> asked;
    for (const Grab& grab : wanted) {
      if (grabs.count(grab)) continue;
      asked[grab] = xcb_grab_key_checked(c.raw(), 0, root, static_cast<uint16_t>(grab.modifiers),
                                         static_cast<xcb_keycode_t>(grab.key), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
    }
    if (!c.sync(job.deadline)) return;
    std::set<Grab> refused;
    for (const auto& [grab, cookie] : asked) {
      if (auto error = c.errorOf(cookie); error && error->error_code == XCB_ACCESS) refused.insert(grab);
    }
    std::set<Grab> kept;
    refusedChords.clear();
    for (size_t i = 0; i < job.chords.size(); ++i) {
      const auto& chord = job.chords[i];
      const bool held = std::any_of(chord.begin(), chord.end(), [&](const Grab& g) { return refused.count(g) > 0; });
      if (held) refusedChords.push_back(i);
      else kept.insert(chord.begin(), chord.end());
    }
    for (const Grab& grab : wanted) {
      if (!kept.count(grab) && !refused.count(grab)) ungrab(grab);  // the rest of a held chord's variants
    }
    if (!refused.empty() && !c.sync(job.deadline)) return;
    grabs = std::move(kept);
    job.ok = true;
  }

  void run() {
    x11::Connection& c = *connection;
    const int xFd = c.fd();
    while (true) {
      {
        std::lock_guard lock(mutex);
        if (invalid || displayDead) break;
        if (grabJob) {
          grabLocked(*grabJob);
          grabJob->done = true;
          grabJob.reset();
          grabDone.notify_all();
        }
        settleLocked();
      }
      {
        // libxcb reads the rest of an event whose start has come without a bound.
        x11::Guard guard(c, x11::defaultDeadline());
        while (auto event = c.pollEvent()) handle(*event);
      }
      if (!c.ok()) {
        std::lock_guard lock(mutex);
        displayDead = true;
        break;
      }
      int timeoutMs = -1;
      {
        // A frozen key is checked against its deadline while nothing else arrives.
        std::lock_guard lock(mutex);
        if (frozen) timeoutMs = 5;
      }
      pollfd fds[2] = {{xFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      ::poll(fds, 2, timeoutMs);
      if (fds[1].revents & POLLIN) drainWake();
    }
    std::lock_guard lock(mutex);
    if (grabJob) {
      grabJob->done = true;
      grabJob.reset();
      grabDone.notify_all();
    }
    if (displayDead && !invalid && enabled) {
      // The server went away under a running tap: the callback hears that the tap is off,
      // as when the system disables one, so the host learns it (libtamsel's restart then
      // fails without a server, and says so).
      noticeLocked(kEventTapDisabledByUserInput);
    }
    if (!displayDead && c.ok()) {
      // No key freezes once the grabs are gone; a key one froze before is known after the
      // sync (its KeyPress came first) and goes on to its window.
      const x11::Deadline deadline = x11::defaultDeadline();
      x11::Guard guard(c, deadline);
      for (const Grab& grab : grabs)
        xcb_ungrab_key(c.raw(), static_cast<xcb_keycode_t>(grab.key), c.root(), static_cast<uint16_t>(grab.modifiers));
      c.sync(deadline);
      bool frozenKey = frozen.has_value();
      while (auto event = c.pollEvent()) frozenKey = frozenKey || (event->response_type & 0x7f) == XCB_KEY_PRESS;
      if (frozenKey) xcb_allow_events(c.raw(), XCB_ALLOW_REPLAY_KEYBOARD, XCB_CURRENT_TIME);
      frozen.reset();
      c.sync(deadline);
    }
    grabs.clear();
  }

  // Every verdict is kept until its key thaws or it is among the oldest of 256: the
  // grabbed press it answers may reach the thread after the callback ran.
  void verdictLocked(uint64_t sequence, bool passed) override {
    verdicts[sequence] = passed;
    while (verdicts.size() > 256) verdicts.erase(verdicts.begin());
  }
};

using X11EventTap = taps::Tap<TapCore>;

X11EventTap* ours(EventTap& tap) { return taps::ours<TapCore>(tap); }

}  // namespace

std::shared_ptr<EventTap> tapCreate(int /*location*/, int /*placement*/, int /*options*/, uint64_t /*eventsOfInterest*/,
                                    TapCallback callback, void* userInfo) {
  const x11::Deadline deadline = x11::defaultDeadline();
  auto core = std::make_shared<TapCore>();
  core->callback = callback;
  core->userInfo = userInfo;
  core->connection = x11::Connection::open(deadline);
  if (!core->connection) return nullptr;
  x11::Connection& c = *core->connection;
  x11::Guard guard(c, deadline);
  const auto xi = c.extension(&xcb_input_id);
  if (!xi || !c.extension(&xcb_xkb_id)) return nullptr;
  core->xiOpcode = xi->major_opcode;
  auto version = c.replyAs<xcb_input_xi_query_version_reply_t>(xcb_input_xi_query_version(c.raw(), 2, 2).sequence,
                                                               deadline);
  if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2))
    return nullptr;
  struct {
    xcb_input_event_mask_t head;
    uint32_t bits;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
  const xcb_void_cookie_t selected = xcb_input_xi_select_events_checked(c.raw(), c.root(), 1, &mask.head);
  // A held grabbed key repeats as presses alone, not release-press pairs that would look
  // like the end of its grab.
  auto used = c.replyAs<xcb_xkb_use_extension_reply_t>(xcb_xkb_use_extension(c.raw(), 1, 0).sequence, deadline);
  if (!used || !used->supported) return nullptr;
  auto flags = c.replyAs<xcb_xkb_per_client_flags_reply_t>(
      xcb_xkb_per_client_flags(c.raw(), XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                               XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0)
          .sequence,
      deadline);
  if (!flags || !c.sync(deadline) || c.errorOf(selected)) return nullptr;
  if (!core->openWake()) return nullptr;
  core->thread = std::thread([raw = core.get()] { raw->run(); });
  return std::make_shared<X11EventTap>(std::move(core));
}

void tapEnable(EventTap& tap, bool enable) {
  auto* t = ours(tap);
  if (!t) return;
  TapCore& core = t->core();
  {
    std::lock_guard lock(core.mutex);
    if (core.invalid) return;
    core.enabled = enable;
    if (!enable) core.queue.clear();
  }
  core.wake();  // a key frozen while disabled is replayed by the thread
}

bool tapIsEnabled(const EventTap& tap) { return taps::isEnabled<TapCore>(tap); }

std::shared_ptr<platform::RunLoopSource> createRunLoopSource(EventTap& tap, int /*order*/) {
  return taps::runLoopSource<TapCore>(tap);
}

void invalidate(EventTap& tap) { taps::invalidate<TapCore>(tap); }

bool tapSetSwallowCandidates(EventTap& tap, const std::vector<std::vector<uint16_t>>& chords) {
  auto* t = ours(tap);
  if (!t) return true;
  TapCore& core = t->core();
  auto job = std::make_shared<TapCore::GrabJob>();
  for (const auto& chord : chords) {
    unsigned modifiers = 0;
    bool grabbable = true;
    std::vector<unsigned> keys;
    for (uint16_t code : chord) {
      if (modifierFlag(code) != 0) {
        if (auto mask = grabMask(code)) modifiers |= *mask;
        else grabbable = false;
      } else if (auto key = xKeyFor(code)) {
        keys.push_back(*key);
      } else {
        grabbable = false;
      }
    }
    std::set<Grab> grabs;
    if (grabbable) {
      for (unsigned key : keys) {
        for (unsigned locks : {0u, unsigned{XCB_MOD_MASK_LOCK}, unsigned{XCB_MOD_MASK_2},
                              unsigned{XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2}})
          grabs.insert({key, modifiers | locks});
      }
    }
    job->chords.push_back(std::move(grabs));  // one entry per chord, so indices match
  }
  job->deadline = x11::defaultDeadline();
  std::unique_lock lock(core.mutex);
  if (core.invalid || core.displayDead) return false;
  if (core.grabJob) {
    core.grabJob->done = true;  // replaced before the thread took it: not made
    core.grabDone.notify_all();
  }
  core.grabJob = job;
  core.wake();
  core.grabDone.wait_until(lock, job->deadline + std::chrono::milliseconds(100), [&] { return job->done; });
  return job->done && job->ok;
}

std::vector<std::vector<uint16_t>> chordsHeldElsewhere(EventTap& tap, const std::vector<std::vector<uint16_t>>& chords) {
  std::vector<std::vector<uint16_t>> held;
  auto* t = ours(tap);
  if (!t) return held;
  std::lock_guard lock(t->core().mutex);
  for (size_t i : t->core().refusedChords)
    if (i < chords.size()) held.push_back(chords[i]);
  return held;
}

}  // namespace platform::linuxdesk::events
