// Speed of the keyboard monitor through the kernel's input devices, inside the emulated
// machine of scripts/with-vm (it grabs every keyboard: it refuses to run anywhere else).
// Not Google Benchmark: each figure is a latency across the kernel's input layer, taken
// sample by sample, reported as median and 99th percentile, for a key pressed on a uinput
// keyboard that plays the user's:
//   a plain libevdev reader of that keyboard (no monitor): the floor;
//   the host's keyboard callback (libtamsel, the host serving its main loop through
//     dnplatform_main_fd + dnplatform_dispatch), for an observed key and for a key of the
//     shortcut (which waits for the callback's verdict);
//   a reader of the monitor's virtual keyboard receiving the re-emitted press, for both.
// Each row also says its median as a multiple of the floor's.
//
//   scripts/with-vm build/default/bench/linux/bench_evdev_keys [--keys N]
#include <dnplatform.h>
#include <tamsel.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void report(const char* what, std::vector<double> ms, double floor) {
  if (ms.empty()) {
    std::printf("%-52s no samples\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))]; };
  std::printf("%-52s median %7.3f ms  p99 %7.3f ms  (x%.1f of the plain reader; n=%zu)\n", what, at(0.5), at(0.99),
              floor > 0 ? at(0.5) / floor : 0.0, ms.size());
}

std::string nodeNamed(const std::string& name) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (DIR* dir = ::opendir("/dev/input")) {
      while (const dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, "event", 5) != 0) continue;
        const std::string node = std::string("/dev/input/") + e->d_name;
        const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        char text[256] = {};
        const bool match = ::ioctl(fd, EVIOCGNAME(sizeof text - 1), text) >= 0 && name == text;
        ::close(fd);
        if (match) {
          ::closedir(dir);
          return node;
        }
      }
      ::closedir(dir);
    }
    ::usleep(10000);
  }
  return "";
}

// A reader thread: the time each key press arrives on `node`.
class Reader {
 public:
  explicit Reader(const std::string& node) {
    fd_ = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  ~Reader() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  // Waits for the press of `code` numbered `count` (1-based); its arrival time.
  bool waitPress(uint64_t count, Clock::time_point* at) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (presses_.load() < count) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    *at = last_.load();
    return true;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      input_event e;
      while (::read(fd_, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
        if (e.type == EV_KEY && e.value == 1) {
          last_ = Clock::now();
          ++presses_;
        }
      }
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> presses_{0};
  std::atomic<Clock::time_point> last_{};
  std::thread thread_;
};

std::atomic<uint64_t> gCallbacks{0};
Clock::time_point gCallbackAt;

bool onKey(int32_t, const char*, int32_t keyState, int32_t, const char*) {
  if (keyState == 1) {
    gCallbackAt = Clock::now();
    ++gCallbacks;
  }
  return true;
}

bool pumpUntil(const std::function<bool()>& done, double seconds) {
  const int fd = dnplatform_main_fd();
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    pollfd ready{fd, POLLIN, 0};
    ::poll(&ready, 1, 1);
    dnplatform_dispatch();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* vm = std::getenv("DN_TEST_VM");
  if (!vm || std::strcmp(vm, "1") != 0) {
    std::fprintf(stderr, "bench_evdev_keys grabs every keyboard: run it inside scripts/with-vm\n");
    return 2;
  }
  int keys = 200;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--keys") == 0) keys = std::atoi(argv[i + 1]);
  setenv("DN_PLATFORM", "linux", 1);
  setenv("DN_DISPLAY", "wayland", 1);

  libevdev* model = libevdev_new();
  libevdev_set_name(model, "bench keyboard");
  libevdev_enable_event_type(model, EV_KEY);
  for (unsigned code = KEY_ESC; code <= KEY_MICMUTE; ++code) libevdev_enable_event_code(model, EV_KEY, code, nullptr);
  libevdev_uinput* keyboard = nullptr;
  if (libevdev_uinput_create_from_device(model, LIBEVDEV_UINPUT_OPEN_MANAGED, &keyboard) != 0) {
    std::fprintf(stderr, "no uinput keyboard\n");
    return 1;
  }
  libevdev_free(model);
  const std::string physical = nodeNamed("bench keyboard");
  auto press = [&](unsigned code) {
    const auto at = Clock::now();
    libevdev_uinput_write_event(keyboard, EV_KEY, code, 1);
    libevdev_uinput_write_event(keyboard, EV_SYN, SYN_REPORT, 0);
    return at;
  };
  auto release = [&](unsigned code) {
    libevdev_uinput_write_event(keyboard, EV_KEY, code, 0);
    libevdev_uinput_write_event(keyboard, EV_SYN, SYN_REPORT, 0);
  };
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };  // between samples, not timed

  std::vector<double> floor;
  {
    Reader reader(physical);
    for (int i = 1; i <= keys; ++i) {
      const auto at = press(KEY_H);
      Clock::time_point seen;
      if (!reader.waitPress(i, &seen)) break;
      floor.push_back(msBetween(at, seen));
      release(KEY_H);
      settle();
    }
  }
  const double floorMedian = median(floor);

  updateTargetShortcuts(R"([["LeftCtrl","Space"]])");
  if (!startMonitor(&onKey)) {
    std::fprintf(stderr, "the monitor did not start\n");
    return 1;
  }
  const std::string virtualNode = nodeNamed("dictation-native virtual keyboard");
  std::vector<double> observedCallback, observedOut, heldCallback, heldOut;
  {
    Reader reader(virtualNode);
    uint64_t presses = 0;
    for (int i = 0; i < 2 * keys; ++i) {
      const bool held = i % 2 == 1;  // Space belongs to the shortcut: it waits for the verdict
      const unsigned code = held ? KEY_SPACE : KEY_H;
      const uint64_t before = gCallbacks.load();
      const auto at = press(code);
      Clock::time_point seen;
      if (!pumpUntil([&] { return gCallbacks.load() > before; }, 5)) break;
      const auto called = gCallbackAt;
      if (!reader.waitPress(++presses, &seen)) break;
      (held ? heldCallback : observedCallback).push_back(msBetween(at, called));
      (held ? heldOut : observedOut).push_back(msBetween(at, seen));
      release(code);
      pumpUntil([&] { return false; }, 0.002);
    }
  }
  stopMonitor();
  libevdev_uinput_destroy(keyboard);

  report("plain libevdev reader of the keyboard (the floor)", floor, floorMedian);
  report("host callback, observed key (H)", observedCallback, floorMedian);
  report("re-emitted press, observed key (H)", observedOut, floorMedian);
  report("host callback, key of the shortcut (Space)", heldCallback, floorMedian);
  report("re-emitted press after the verdict (Space)", heldOut, floorMedian);
  return 0;
}
