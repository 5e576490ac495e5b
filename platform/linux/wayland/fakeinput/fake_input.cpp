#include "fake_input.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "fake-input-client-protocol.h"
#include "wayland/common/connection.h"

namespace platform::linuxdesk::wayland::fakeinput {

namespace {

constexpr auto kLimit = std::chrono::seconds(1);
constexpr uint32_t kNewest = 4;
constexpr uint32_t kReleased = 0;  // wl_keyboard key states
constexpr uint32_t kPressed = 1;

class Device {
 public:
  // Connects and authenticates; ok() false when KWin offers no fake input here.
  explicit Device(Clock::time_point deadline) : connection_(deadline) {
    const Global* global = connection_.ok() ? connection_.find(kInterface) : nullptr;
    if (!global || global->version < ORG_KDE_KWIN_FAKE_INPUT_KEYBOARD_KEY_SINCE_VERSION) return;
    input_ =
        static_cast<org_kde_kwin_fake_input*>(connection_.bind(*global, &org_kde_kwin_fake_input_interface, kNewest));
    if (!input_) return;
    org_kde_kwin_fake_input_authenticate(input_, "dictation", "types dictated text into the focused application");
    if (!connection_.roundtrip(deadline)) {
      org_kde_kwin_fake_input_destroy(input_);
      input_ = nullptr;
    }
  }
  ~Device() {
    if (input_) org_kde_kwin_fake_input_destroy(input_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool ok() const { return input_ && connection_.ok(); }
  bool send(const std::vector<Key>& keys, Clock::time_point deadline) {
    for (const Key& k : keys)
      org_kde_kwin_fake_input_keyboard_key(input_, k.evdevCode, k.pressed ? kPressed : kReleased);
    return connection_.roundtrip(deadline);
  }

 private:
  Connection connection_;
  org_kde_kwin_fake_input* input_ = nullptr;
};

std::mutex mutex;
std::unique_ptr<Device> device;  // under mutex
std::vector<uint32_t> down;      // under mutex

// The device, made again when there is none or its connection broke.
Device* current(Clock::time_point deadline) {
  if (device && device->ok()) return device.get();
  device.reset();
  auto fresh = std::make_unique<Device>(deadline);
  if (!fresh->ok()) return nullptr;
  // Keys held on a connection that went away went with it.
  down.clear();
  device = std::move(fresh);
  return device.get();
}

void track(const std::vector<Key>& keys) {
  for (const Key& k : keys) {
    auto at = std::find(down.begin(), down.end(), k.evdevCode);
    if (k.pressed && at == down.end()) down.push_back(k.evdevCode);
    if (!k.pressed && at != down.end()) down.erase(at);
  }
}

}  // namespace

bool available() {
  std::lock_guard lock(mutex);
  return current(Clock::now() + kLimit) != nullptr;
}

// The batch for `keys`: a key pressed while we hold it is let go first, so that the press
// is a new one.
std::vector<Key> batchFor(const std::vector<Key>& keys) {
  std::vector<Key> batch;
  std::vector<uint32_t> releasing;
  for (const Key& k : keys) {
    const bool held = std::find(down.begin(), down.end(), k.evdevCode) != down.end() &&
                      std::find(releasing.begin(), releasing.end(), k.evdevCode) == releasing.end();
    if (k.pressed && held) {
      batch.push_back({k.evdevCode, false});
      releasing.push_back(k.evdevCode);
    }
    batch.push_back(k);
  }
  return batch;
}

bool send(const std::vector<Key>& keys) {
  std::lock_guard lock(mutex);
  const Clock::time_point deadline = Clock::now() + kLimit;
  Device* d = current(deadline);
  if (!d) return false;
  std::vector<Key> batch = batchFor(keys);
  track(batch);
  if (d->send(batch, deadline)) return true;
  if (d->ok()) return false;  // no answer in time: the compositor hangs
  // The connection broke (the compositor went away since the last call): nothing reached a
  // compositor, so the keys go once more on a new connection, if one is there.
  d = current(deadline);
  if (!d) return false;
  batch = batchFor(keys);
  track(batch);
  return d->send(batch, deadline);
}

bool releaseAll() {
  std::lock_guard lock(mutex);
  if (down.empty()) return true;
  const Clock::time_point deadline = Clock::now() + kLimit;
  Device* d = current(deadline);
  if (!d) return down.empty();
  std::vector<Key> batch;
  for (uint32_t code : down) batch.push_back({code, false});
  down.clear();
  return d->send(batch, deadline);
}

std::vector<uint32_t> held() {
  std::lock_guard lock(mutex);
  return down;
}

}  // namespace platform::linuxdesk::wayland::fakeinput
