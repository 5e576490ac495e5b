// Keyboard taps on the kernel's input devices: keyboards grabbed and read through libevdev,
// the events that pass re-emitted through one uinput keyboard (see event_tap.h).
#include "event_tap.h"

#include "access.h"
#include "common/event_tap_core.h"
#include "keys/mac_keycodes.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace platform::linuxdesk::evdev {

using namespace platform::events;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kInputDir = "/dev/input";
// How soon a keyboard another reader held grabbed is tried again.
constexpr int kGrabRetryMs = 100;

// The macOS code of an evdev key code, from the shared table.
const std::array<int32_t, KEY_CNT>& macCodes() {
  static const auto table = [] {
    std::array<int32_t, KEY_CNT> t{};
    t.fill(-1);
    for (const auto& row : platform::layout::detail::kMacKeyToEvdev)
      if (row.evdevCode < KEY_CNT) t[row.evdevCode] = row.macCode;
    return t;
  }();
  return table;
}

std::optional<uint16_t> macCodeFor(unsigned code) {
  if (code >= KEY_CNT || macCodes()[code] < 0) return std::nullopt;
  return static_cast<uint16_t>(macCodes()[code]);
}

using taps::modifierFlag;

// The key codes the virtual keyboard declares: the keyboard keys (not the buttons of
// pointers and joysticks, which would make readers take it for one).
bool isKeyboardKey(unsigned code) { return (code >= 1 && code < BTN_MISC) || (code >= KEY_OK && code < BTN_TRIGGER_HAPPY); }

struct EvdevDeleter {
  void operator()(libevdev* d) const { libevdev_free(d); }
};
struct UinputDeleter {
  void operator()(libevdev_uinput* u) const { libevdev_uinput_destroy(u); }
};

// One keyboard the tap reads.
struct Keyboard {
  uint32_t id = 0;
  std::string node;
  int fd = -1;
  std::unique_ptr<libevdev, EvdevDeleter> dev;
  bool grabbed = false;
  bool grabRefused = false;  // another reader held a grab at the last try: tried again shortly
  std::set<unsigned> down;   // keys down, as read
  std::optional<input_event> scan;  // the frame's scan code, waiting for its key
  ~Keyboard() {
    if (fd >= 0) ::close(fd);
  }
};

// One piece of a frame on its way to the virtual keyboard.
struct Out {
  std::array<input_event, 2> events{};  // a key's scan code (when it had one) and the key
  uint8_t count = 0;
  uint64_t sequence = 0;  // waits for this verdict; 0: passes
  bool frameEnd = false;  // SYN_REPORT
  // A repeat nobody is told of (a held modifier's) goes as its press went.
  bool followsPress = false;
  uint32_t keyboard = 0;  // Keyboard::id
  Clock::time_point since;
};

struct TapCore final : taps::CoreBase {
  int inotifyFd = -1;
  int watch = -1;

  // The thread's own.
  std::map<std::string, std::unique_ptr<Keyboard>> keyboards;
  std::unique_ptr<libevdev_uinput, UinputDeleter> virtualKeyboard;
  bool everEnabled = false;
  bool emittedSinceReport = false;
  std::array<int, LED_CNT> leds{};  // the readers' LED state, -1 unknown
  uint32_t nextKeyboardId = 0;
  std::set<std::pair<uint32_t, unsigned>> swallowedDown;  // (keyboard, key) whose press was swallowed

  std::condition_variable settled;
  bool active = false;  // grabs and virtual keyboard in place (the thread sets it)
  std::deque<Out> out;
  uint64_t nextSequence = 0;
  std::map<uint64_t, bool> verdicts;  // sequence -> passed
  std::optional<std::set<uint16_t>> candidates;  // macOS codes that wait; every key until named
  std::set<uint16_t> held;  // macOS codes of modifier keys down
  bool capsLocked = false;

  uint64_t flagsLocked() const {
    uint64_t flags = capsLocked ? kFlagMaskAlphaShift : 0;
    for (uint16_t code : held) flags |= modifierFlag(code) & ~kFlagMaskAlphaShift;
    return flags;
  }

  // ---- the virtual keyboard ----

  bool makeVirtualKeyboard() {
    const int fd = ::open("/dev/uinput", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::unique_ptr<libevdev, EvdevDeleter> model(libevdev_new());
    libevdev_set_name(model.get(), kVirtualKeyboardName);
    libevdev_set_id_bustype(model.get(), BUS_VIRTUAL);
    libevdev_set_id_vendor(model.get(), 0x1209);
    libevdev_set_id_product(model.get(), 0xd1c7);
    libevdev_set_id_version(model.get(), 1);
    libevdev_enable_event_type(model.get(), EV_KEY);
    for (unsigned code = 0; code < KEY_CNT; ++code)
      if (isKeyboardKey(code)) libevdev_enable_event_code(model.get(), EV_KEY, code, nullptr);
    libevdev_enable_event_code(model.get(), EV_MSC, MSC_SCAN, nullptr);
    for (unsigned led : {LED_NUML, LED_CAPSL, LED_SCROLLL, LED_COMPOSE, LED_KANA})
      libevdev_enable_event_code(model.get(), EV_LED, led, nullptr);
    // No EV_REP: the kernel would repeat on its own what the keyboards' repeats re-emit.
    libevdev_uinput* made = nullptr;
    if (libevdev_uinput_create_from_device(model.get(), fd, &made) != 0) {
      ::close(fd);
      return false;
    }
    virtualKeyboard.reset(made);  // destroying it leaves fd open: dropVirtualKeyboard closes it
    uinputFd = fd;
    return true;
  }
  int uinputFd = -1;

  void dropVirtualKeyboard() {
    virtualKeyboard.reset();
    if (uinputFd >= 0) ::close(uinputFd);
    uinputFd = -1;
    emittedSinceReport = false;
  }

  void emit(const input_event& e) {
    if (!virtualKeyboard) return;
    libevdev_uinput_write_event(virtualKeyboard.get(), e.type, e.code, e.value);
  }

  // LEDs the virtual keyboard's readers set go to every grabbed keyboard.
  void readLeds() {
    input_event e;
    while (::read(uinputFd, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
      if (e.type != EV_LED || e.code >= LED_CNT) continue;
      leds[e.code] = e.value;
      for (auto& [node, k] : keyboards)
        if (k->grabbed && libevdev_has_event_code(k->dev.get(), EV_LED, e.code))
          libevdev_kernel_set_led_value(k->dev.get(), e.code, e.value ? LIBEVDEV_LED_ON : LIBEVDEV_LED_OFF);
    }
  }

  // ---- keyboards ----

  static bool looksLikeKeyboard(libevdev* d) {
    return libevdev_has_event_type(d, EV_KEY) && libevdev_has_event_code(d, EV_KEY, KEY_A) &&
           libevdev_has_event_code(d, EV_KEY, KEY_Z) && libevdev_has_event_code(d, EV_KEY, KEY_SPACE) &&
           !libevdev_has_event_type(d, EV_REL) && !libevdev_has_event_type(d, EV_ABS);
  }

  void consider(const std::string& name) {
    if (name.compare(0, 5, "event") != 0) return;
    const std::string node = std::string(kInputDir) + "/" + name;
    if (keyboards.count(node)) return;
    // Read and write: the LEDs are written through the same descriptor as the grab.
    int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;  // not yet ours (udev sets its permissions next: IN_ATTRIB)
    libevdev* raw = nullptr;
    if (libevdev_new_from_fd(fd, &raw) != 0) {
      ::close(fd);
      return;
    }
    auto k = std::make_unique<Keyboard>();
    k->node = node;
    k->fd = fd;
    k->dev.reset(raw);
    k->id = ++nextKeyboardId;
    const char* devName = libevdev_get_name(raw);
    if (!looksLikeKeyboard(raw) || (devName && std::strcmp(devName, kVirtualKeyboardName) == 0)) return;
    for (unsigned code = 0; code < KEY_CNT; ++code)
      if (libevdev_has_event_code(raw, EV_KEY, code) && libevdev_get_event_value(raw, EV_KEY, code)) k->down.insert(code);
    keyboards[node] = std::move(k);
  }

  void scan() {
    if (DIR* dir = ::opendir(kInputDir)) {
      while (const dirent* entry = ::readdir(dir)) consider(entry->d_name);
      ::closedir(dir);
    }
  }

  void watchInputDir() {
    if (watch >= 0) return;
    watch = ::inotify_add_watch(inotifyFd, kInputDir, IN_CREATE | IN_ATTRIB | IN_MOVED_TO | IN_DELETE);
    if (watch < 0) ::inotify_add_watch(inotifyFd, "/dev", IN_CREATE);  // /dev/input comes with the first device
  }

  void readInotify() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    bool rescan = false;
    while ((n = ::read(inotifyFd, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        const std::string name = e->len ? e->name : "";
        if (e->wd == watch) {
          if (e->mask & IN_DELETE) dropKeyboard(std::string(kInputDir) + "/" + name);
          else consider(name);
        } else if (name == "input") {
          rescan = true;
        }
        p += sizeof(inotify_event) + e->len;
      }
    }
    if (rescan) {
      watchInputDir();
      scan();
    }
  }

  // A keyboard unplugged. The kernel sends the releases of its keys still down before the
  // node goes; any that did not arrive (read too late) go up here, for the host and for the
  // readers of the virtual keyboard: no key is left held by a keyboard that is gone.
  void dropKeyboard(const std::string& node) {
    auto found = keyboards.find(node);
    if (found == keyboards.end()) return;
    Keyboard& k = *found->second;
    const std::set<unsigned> down = k.down;
    for (unsigned code : down) {
      input_event up{};
      up.type = EV_KEY;
      up.code = static_cast<uint16_t>(code);
      up.value = 0;
      eventLocked(k, up);
    }
    if (!down.empty()) {
      input_event report{};
      report.type = EV_SYN;
      report.code = SYN_REPORT;
      eventLocked(k, report);
    }
    keyboards.erase(found);
  }

  // Grabs every keyboard with no key down (the thread; the caller holds the mutex).
  void grabReadyLocked() {
    for (auto& [node, k] : keyboards) {
      if (k->grabbed || !k->down.empty()) continue;
      if (libevdev_grab(k->dev.get(), LIBEVDEV_GRAB) == 0) {
        k->grabbed = true;
        k->grabRefused = false;
        for (unsigned led = 0; led < LED_CNT; ++led)
          if (leds[led] >= 0 && libevdev_has_event_code(k->dev.get(), EV_LED, led))
            libevdev_kernel_set_led_value(k->dev.get(), led, leds[led] ? LIBEVDEV_LED_ON : LIBEVDEV_LED_OFF);
      } else {
        k->grabRefused = true;
      }
    }
  }

  // Brings the grabs and the virtual keyboard in line with `enabled` (the caller holds the mutex).
  void reconcileLocked() {
    if (enabled && !active) {
      if (!virtualKeyboard && !makeVirtualKeyboard()) {
        enabled = false;  // cannot swallow without re-emitting: the tap stays off
      } else {
        everEnabled = true;
        active = true;
      }
    } else if (!enabled && active) {
      drainLocked();
      for (auto& [node, k] : keyboards) {
        if (k->grabbed) libevdev_grab(k->dev.get(), LIBEVDEV_UNGRAB);
        k->grabbed = false;
        k->grabRefused = false;
      }
      dropVirtualKeyboard();
      active = false;
    } else if (!enabled && !active && everEnabled && virtualKeyboard) {
      dropVirtualKeyboard();
    }
    if (active) grabReadyLocked();
    settled.notify_all();
  }

  // ---- events ----

  bool waitsForVerdictLocked(uint16_t mac) const { return !candidates || candidates->count(mac) > 0; }

  // One event of keyboard `k` (the caller holds the mutex).
  void eventLocked(Keyboard& k, const input_event& e) {
    const bool through = active && k.grabbed;  // its events reach the readers through us alone
    if (e.type == EV_MSC && e.code == MSC_SCAN) {
      k.scan = e;
      return;
    }
    if (e.type == EV_SYN) {
      if (e.code == SYN_REPORT && through) {
        Out o;
        o.frameEnd = true;
        o.events[0] = e;
        o.count = 1;
        out.push_back(o);
      }
      k.scan.reset();
      return;
    }
    if (e.type != EV_KEY) {
      if (through && e.type != EV_LED) {
        Out o;
        o.events[0] = e;
        o.count = 1;
        out.push_back(o);
      }
      return;
    }
    const unsigned code = e.code;
    if (e.value == 1) k.down.insert(code);
    else if (e.value == 0) k.down.erase(code);
    Out o;
    if (k.scan) o.events[o.count++] = *k.scan;
    k.scan.reset();
    o.events[o.count++] = e;
    o.since = Clock::now();
    o.keyboard = k.id;
    const auto mac = macCodeFor(code);
    if (mac) {
      const uint64_t flag = modifierFlag(*mac);
      const bool repeat = e.value == 2;
      Event event;
      event.keyCode = *mac;
      event.autoRepeat = repeat;
      bool report = true;
      if (flag != 0) {
        event.type = kEventFlagsChanged;
        if (repeat) {
          report = false;  // a held modifier's repeats change nothing
          o.followsPress = true;
        }
        else if (*mac == 57) capsLocked = e.value == 1 ? !capsLocked : capsLocked;
        else if (e.value == 1) held.insert(*mac);
        else held.erase(*mac);
      } else {
        event.type = e.value == 0 ? kEventKeyUp : kEventKeyDown;
      }
      event.flags = flagsLocked();
      if (report && enabled) {
        const bool waits = through && waitsForVerdictLocked(*mac);
        const uint64_t sequence = ++nextSequence;
        if (waits) o.sequence = sequence;
        queue.push_back({event, waits ? sequence : 0});
        signalSource();
      }
    }
    if (through) out.push_back(o);
  }

  // One event as read, for putting the keyboards' events in the order they happened.
  struct Read {
    Keyboard* keyboard;
    input_event event;
  };

  // Everything keyboard `k` has (the caller holds the mutex); `gone` when it was unplugged.
  void readKeyboard(Keyboard& k, std::vector<Read>& read, bool& gone) {
    input_event e;
    int flag = LIBEVDEV_READ_FLAG_NORMAL;
    while (true) {
      const int rc = libevdev_next_event(k.dev.get(), flag, &e);
      if (rc == LIBEVDEV_READ_STATUS_SYNC) {
        flag = LIBEVDEV_READ_FLAG_SYNC;  // events dropped: libevdev replays the state's changes
        read.push_back({&k, e});
        continue;
      }
      if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
        read.push_back({&k, e});
        continue;
      }
      if (rc == -EAGAIN && flag == LIBEVDEV_READ_FLAG_SYNC) {
        flag = LIBEVDEV_READ_FLAG_NORMAL;
        continue;
      }
      if (rc != -EAGAIN && rc != -EINTR) gone = true;  // ENODEV: unplugged
      return;
    }
  }

  // Reads every keyboard (not only those poll named: one may have become ready since) and
  // handles the events in the order the kernel stamped them, each keyboard's frames whole
  // (the caller holds the mutex).
  void readKeyboardsLocked() {
    std::vector<Read> read;
    std::vector<std::string> gone;
    for (auto& [node, k] : keyboards) {
      bool lost = false;
      readKeyboard(*k, read, lost);
      if (lost) gone.push_back(node);
    }
    auto stamp = [](const input_event& e) { return std::pair<long, long>(e.input_event_sec, e.input_event_usec); };
    std::stable_sort(read.begin(), read.end(),
                     [&](const Read& a, const Read& b) { return stamp(a.event) < stamp(b.event); });
    for (const Read& r : read) eventLocked(*r.keyboard, r.event);
    for (const auto& node : gone) dropKeyboard(node);
  }

  // Re-emits every decided piece from the front, in order (the caller holds the mutex).
  void emitDecidedLocked() {
    while (!out.empty()) {
      Out& o = out.front();
      bool pass = true;
      if (o.sequence != 0 && enabled) {
        auto verdict = verdicts.find(o.sequence);
        if (verdict == verdicts.end()) return;
        pass = verdict->second;
        verdicts.erase(verdict);
      }
      if (!o.frameEnd && o.count > 0) {
        const input_event& key = o.events[o.count - 1];
        const auto down = std::make_pair(o.keyboard, static_cast<unsigned>(key.code));
        if (key.type == EV_KEY && key.value == 2 && o.followsPress) pass = swallowedDown.count(down) == 0;
        else if (key.type == EV_KEY && key.value == 1 && !pass) swallowedDown.insert(down);
        else if (key.type == EV_KEY && key.value == 0) swallowedDown.erase(down);
      }
      if (o.frameEnd) {
        if (emittedSinceReport) emit(o.events[0]);
        emittedSinceReport = false;
      } else if (pass) {
        for (uint8_t i = 0; i < o.count; ++i) emit(o.events[i]);
        emittedSinceReport = true;
      }
      out.pop_front();
    }
  }

  // Passes everything still waiting (the caller holds the mutex; enabled is false).
  void drainLocked() {
    emitDecidedLocked();
    if (emittedSinceReport) {
      input_event report{};
      report.type = EV_SYN;
      report.code = SYN_REPORT;
      emit(report);
      emittedSinceReport = false;
    }
    verdicts.clear();
  }

  // The oldest waiting key past its deadline passes, and the tap turns itself off.
  void checkTimeoutLocked() {
    if (!enabled || out.empty() || out.front().sequence == 0) return;
    if (Clock::now() - out.front().since < std::chrono::duration<double>(kVerdictTimeoutSeconds)) return;
    noticeLocked(kEventTapDisabledByTimeout);
  }

  int timeoutMsLocked() const {
    const bool refused = active && std::any_of(keyboards.begin(), keyboards.end(),
                                               [](const auto& entry) { return entry.second->grabRefused; });
    const int retry = refused ? kGrabRetryMs : -1;
    if (!enabled || out.empty() || out.front().sequence == 0) return retry;
    const auto left = std::chrono::duration<double>(kVerdictTimeoutSeconds) - (Clock::now() - out.front().since);
    const int verdict =
        std::max(0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
    return retry < 0 ? verdict : std::min(verdict, retry);
  }

  void run() {
    std::vector<pollfd> fds;
    while (true) {
      int timeoutMs;
      {
        std::lock_guard lock(mutex);
        if (invalid) break;
        emitDecidedLocked();
        checkTimeoutLocked();
        reconcileLocked();
        emitDecidedLocked();
        timeoutMs = timeoutMsLocked();
        fds.clear();
        fds.push_back({wakeFd, POLLIN, 0});
        fds.push_back({inotifyFd, POLLIN, 0});
        fds.push_back({uinputFd, static_cast<short>(uinputFd >= 0 ? POLLIN : 0), 0});
        for (auto& [node, k] : keyboards) fds.push_back({k->fd, POLLIN, 0});
      }
      ::poll(fds.data(), fds.size(), timeoutMs);
      std::lock_guard lock(mutex);
      if (fds[0].revents & POLLIN) drainWake();
      if (fds[1].revents & POLLIN) readInotify();
      if (uinputFd >= 0 && fds[2].fd == uinputFd && (fds[2].revents & POLLIN)) readLeds();
      bool any = false;
      for (size_t i = 3; i < fds.size(); ++i) any = any || fds[i].revents != 0;
      if (any) readKeyboardsLocked();
    }
    std::lock_guard lock(mutex);
    enabled = false;
    reconcileLocked();
    dropVirtualKeyboard();
    keyboards.clear();
    settled.notify_all();
  }

  void verdictLocked(uint64_t sequence, bool passed) override {
    if (enabled) verdicts[sequence] = passed;  // a disabled tap has passed everything already
  }

  ~TapCore() override {
    if (inotifyFd >= 0) ::close(inotifyFd);
  }
};

using EvdevEventTap = taps::Tap<TapCore>;

EvdevEventTap* ours(EventTap& tap) { return taps::ours<TapCore>(tap); }

}  // namespace

std::shared_ptr<EventTap> tapCreate(int /*location*/, int /*placement*/, int /*options*/, uint64_t /*eventsOfInterest*/,
                                    TapCallback callback, void* userInfo) {
  const Access access = probe();
  if (!access.readable || !access.writable) return nullptr;
  auto core = std::make_shared<TapCore>();
  core->callback = callback;
  core->userInfo = userInfo;
  core->leds.fill(-1);
  core->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (!core->openWake() || core->inotifyFd < 0) return nullptr;
  if (!core->makeVirtualKeyboard()) return nullptr;
  // Watched before the first scan, so a keyboard plugged in between is not missed.
  core->watchInputDir();
  core->scan();
  core->thread = std::thread([raw = core.get()] { raw->run(); });
  return std::make_shared<EvdevEventTap>(std::move(core));
}

void tapEnable(EventTap& tap, bool enable) {
  auto* t = ours(tap);
  if (!t) return;
  TapCore& core = t->core();
  std::unique_lock lock(core.mutex);
  if (core.invalid) return;
  core.enabled = enable;
  if (!enable) core.queue.clear();
  core.wake();
  // The grabs are in place (or gone) when this returns; the thread never waits for the caller.
  core.settled.wait_for(lock, std::chrono::seconds(1), [&] { return core.invalid || core.active == core.enabled; });
}

bool tapIsEnabled(const EventTap& tap) { return taps::isEnabled<TapCore>(tap); }

std::shared_ptr<platform::RunLoopSource> createRunLoopSource(EventTap& tap, int /*order*/) {
  return taps::runLoopSource<TapCore>(tap);
}

void invalidate(EventTap& tap) { taps::invalidate<TapCore>(tap); }

bool tapSetSwallowCandidates(EventTap& tap, const std::vector<std::vector<uint16_t>>& chords) {
  auto* t = ours(tap);
  if (!t) return true;
  std::set<uint16_t> keys;
  for (const auto& chord : chords) keys.insert(chord.begin(), chord.end());
  {
    std::lock_guard lock(t->core().mutex);
    if (t->core().invalid) return false;
    t->core().candidates = std::move(keys);
  }
  t->core().wake();
  return true;
}

}  // namespace platform::linuxdesk::evdev
