// The keyboard monitor through the kernel's input devices, inside the emulated machine of
// scripts/with-vm (DN_TEST_VM=1; they skip anywhere else, since they grab every keyboard
// of the machine). uinput keyboards play the user's keyboards; a host of libtamsel
// (evdev_host, a process of its own so that it can be killed) runs the monitor on a
// Wayland session (DN_DISPLAY=wayland: the kernel's input devices are its monitor); a
// reader of the monitor's virtual keyboard sees what the other programs would.
#include "test_environment.h"
#include "tree_paths.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kVirtualName = "dictation-native virtual keyboard";
constexpr auto kWait = 5s;  // bounds every wait on the monitor (emulated: slow, but never this slow)
// A host process's first line: its start loads the libraries (ICU, GLib among them) over the
// emulated machine's 9p share, which took over 5 s on a loaded machine; still catches a hang.
constexpr auto kStart = 30s;

bool insideVm() {
  const char* v = std::getenv("DN_TEST_VM");
  return v && std::strcmp(v, "1") == 0;
}

// The event node of the input device named `name`, or "" when none is there now.
std::string nodeNamed(const std::string& name) {
  std::string found;
  if (DIR* dir = ::opendir("/dev/input")) {
    while (const dirent* e = ::readdir(dir)) {
      if (std::strncmp(e->d_name, "event", 5) != 0) continue;
      const std::string node = std::string("/dev/input/") + e->d_name;
      const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      char text[256] = {};
      if (::ioctl(fd, EVIOCGNAME(sizeof text - 1), text) >= 0 && name == text) found = node;
      ::close(fd);
      if (!found.empty()) break;
    }
    ::closedir(dir);
  }
  return found;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWait) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    ::usleep(5000);
  }
  return true;
}

// Whether another reader holds `node` grabbed (our own grab is refused with EBUSY).
bool grabbedElsewhere(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool busy = ::ioctl(fd, EVIOCGRAB, 1) < 0 && errno == EBUSY;
  if (!busy) ::ioctl(fd, EVIOCGRAB, 0);
  ::close(fd);
  return busy;
}

// A uinput keyboard that plays one of the user's keyboards.
class FakeKeyboard {
 public:
  explicit FakeKeyboard(const std::string& name) : name_(name) {
    libevdev* model = libevdev_new();
    libevdev_set_name(model, name.c_str());
    libevdev_set_id_bustype(model, BUS_USB);
    libevdev_enable_event_type(model, EV_KEY);
    for (unsigned code = KEY_ESC; code <= KEY_MICMUTE; ++code) libevdev_enable_event_code(model, EV_KEY, code, nullptr);
    libevdev_enable_event_code(model, EV_MSC, MSC_SCAN, nullptr);
    for (unsigned led : {LED_NUML, LED_CAPSL, LED_SCROLLL}) libevdev_enable_event_code(model, EV_LED, led, nullptr);
    libevdev_enable_event_type(model, EV_REP);
    const int rc = libevdev_uinput_create_from_device(model, LIBEVDEV_UINPUT_OPEN_MANAGED, &device_);
    libevdev_free(model);
    if (rc != 0) device_ = nullptr;
    if (device_) ::fcntl(libevdev_uinput_get_fd(device_), F_SETFL, O_NONBLOCK);  // LED reads never block
    if (device_) waitFor([&] { return !(node_ = nodeNamed(name_)).empty(); });
  }
  ~FakeKeyboard() {
    if (device_) libevdev_uinput_destroy(device_);
  }
  bool ok() const { return device_ && !node_.empty(); }
  const std::string& node() const { return node_; }
  // One frame: the key's scan code, the key, the report.
  void key(unsigned code, int value) {
    libevdev_uinput_write_event(device_, EV_MSC, MSC_SCAN, 0x70000 + static_cast<int>(code));
    libevdev_uinput_write_event(device_, EV_KEY, code, value);
    libevdev_uinput_write_event(device_, EV_SYN, SYN_REPORT, 0);
  }
  void tap(unsigned code) {
    key(code, 1);
    key(code, 0);
  }
  // The LED values written to this keyboard (by the monitor) until `limit`.
  std::optional<int> ledWritten(unsigned led, std::chrono::milliseconds limit = kWait) {
    const int fd = libevdev_uinput_get_fd(device_);
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      input_event e;
      while (::read(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e))
        if (e.type == EV_LED && e.code == led) return e.value;
    }
    return std::nullopt;
  }

 private:
  std::string name_;
  std::string node_;
  libevdev_uinput* device_ = nullptr;
};

struct KeyEvent {
  unsigned code;
  int value;
  bool operator==(const KeyEvent& o) const { return code == o.code && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const KeyEvent& k) { return os << k.code << ":" << k.value; }

// A reader of the monitor's virtual keyboard, as a compositor reads a keyboard.
class VirtualReader {
 public:
  bool open() {
    std::string node;
    if (!waitFor([&] { return !(node = nodeNamed(kVirtualName)).empty(); })) return false;
    fd_ = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd_ >= 0 && libevdev_new_from_fd(fd_, &dev_) == 0;
  }
  ~VirtualReader() {
    if (dev_) libevdev_free(dev_);
    if (fd_ >= 0) ::close(fd_);
  }
  // The key events read until `count` have come or `limit` passes.
  std::vector<KeyEvent> keys(size_t count, std::chrono::milliseconds limit = kWait) {
    const auto deadline = Clock::now() + limit;
    while (keys_.size() < count && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      input_event e;
      while (libevdev_next_event(dev_, LIBEVDEV_READ_FLAG_NORMAL, &e) == LIBEVDEV_READ_STATUS_SUCCESS)
        if (e.type == EV_KEY) keys_.push_back({e.code, e.value});
    }
    return keys_;
  }
  void setLed(unsigned led, int value) {
    input_event e[2] = {};
    e[0].type = EV_LED;
    e[0].code = static_cast<uint16_t>(led);
    e[0].value = value;
    e[1].type = EV_SYN;
    e[1].code = SYN_REPORT;
    [[maybe_unused]] auto n = ::write(fd_, e, sizeof e);
  }

 private:
  int fd_ = -1;
  libevdev* dev_ = nullptr;
  std::vector<KeyEvent> keys_;
};

struct Report {
  int keyCode;
  std::string name;
  int state;
  int blocked;
};

// evdev_host in a process of its own; `user` runs it without root.
class Host {
 public:
  struct User {
    uid_t uid;
    std::vector<gid_t> groups;
  };
  Host(const std::string& shortcuts, std::optional<User> user = std::nullopt, bool capabilities = false) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string path = dn_test::besideExecutable(DN_EVDEV_HOST);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::setenv("DN_PLATFORM", "linux", 1);
      ::setenv("DN_DISPLAY", "wayland", 1);
      ::setenv("XDG_RUNTIME_DIR", "/tmp", 1);
      if (user) {
        if (::setgroups(user->groups.size(), user->groups.data()) != 0 || ::setresgid(user->uid, user->uid, user->uid) != 0 ||
            ::setresuid(user->uid, user->uid, user->uid) != 0)
          ::_exit(97);
      }
      if (capabilities) ::execl(path.c_str(), path.c_str(), "--capabilities", nullptr);
      else ::execl(path.c_str(), path.c_str(), shortcuts.c_str(), nullptr);
      ::_exit(98);
    }
    ::close(in[0]);
    ::close(out[1]);
    toHost_ = in[1];
    fromHost_ = out[0];
  }
  ~Host() {
    if (toHost_ >= 0) ::close(toHost_);
    if (pid_ > 0) {
      if (!waitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 3s)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (fromHost_ >= 0) ::close(fromHost_);
  }
  void send(const std::string& command) {
    const std::string line = command + "\n";
    [[maybe_unused]] auto n = ::write(toHost_, line.data(), line.size());
  }
  // Closes the host's input, as a host's end; its exit status (-1 when it had to be killed).
  int finish() {
    ::close(toHost_);
    toHost_ = -1;
    int status = 0;
    if (!waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 5s)) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The next line the host prints, within `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = kWait) {
    const auto deadline = Clock::now() + limit;
    while (true) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string l = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{fromHost_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fromHost_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Lines until one equals `wanted` (false when it does not come).
  bool expect(const std::string& wanted, std::chrono::milliseconds limit = kWait) {
    while (auto l = line(limit)) {
      if (*l == wanted) return true;
      if (l->rfind("key ", 0) == 0) reports_.push_back(parse(*l));
    }
    return false;
  }
  // The reports until `count` have come.
  std::vector<Report> reports(size_t count, std::chrono::milliseconds limit = kWait) {
    while (reports_.size() < count) {
      auto l = line(limit);
      if (!l) break;
      if (l->rfind("key ", 0) == 0) reports_.push_back(parse(*l));
    }
    return reports_;
  }

 private:
  static Report parse(const std::string& l) {
    std::istringstream s(l.substr(4));
    Report r{};
    s >> r.keyCode >> r.name >> r.state >> r.blocked;
    return r;
  }
  pid_t pid_ = -1;
  int toHost_ = -1;
  int fromHost_ = -1;
  std::string buffer_;
  std::vector<Report> reports_;
};

constexpr const char* kShortcut = R"([["LeftCtrl","Space"]])";

// The monitor running: the host says it started, the virtual keyboard is there for
// `reader`, and the keyboard at `node` is grabbed.
::testing::AssertionResult running(Host& host, VirtualReader& reader, const std::string& node) {
  if (!host.expect("started 1", kStart)) return ::testing::AssertionFailure() << "the host did not start the monitor";
  if (!reader.open()) return ::testing::AssertionFailure() << "no virtual keyboard";
  if (!waitFor([&] { return grabbedElsewhere(node); })) return ::testing::AssertionFailure() << node << " not grabbed";
  return ::testing::AssertionSuccess();
}

class EvdevMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!insideVm()) GTEST_SKIP() << "grabs every keyboard of the machine: runs inside scripts/with-vm alone";
  }
};


TEST_F(EvdevMonitor, TheShortcutIsSwallowedAndEveryOtherKeyReachesTheReadersInOrder) {
  FakeKeyboard keyboard("test keyboard");
  ASSERT_TRUE(keyboard.ok());
  Host host(kShortcut);
  VirtualReader reader;
  ASSERT_TRUE(running(host, reader, keyboard.node()));

  keyboard.tap(KEY_H);
  keyboard.key(KEY_LEFTCTRL, 1);
  keyboard.tap(KEY_SPACE);
  keyboard.key(KEY_LEFTCTRL, 0);
  keyboard.key(KEY_I, 1);
  keyboard.key(KEY_I, 2);  // the keyboard's auto-repeat
  keyboard.key(KEY_I, 0);

  const auto reports = host.reports(9);
  ASSERT_EQ(reports.size(), 9u);
  // H down/up, Ctrl (flags changed: -1), Space down and up swallowed, Ctrl, I down, repeat, up.
  const std::vector<std::pair<int, int>> told = {{4, 1}, {4, 0}, {59, 1}, {49, 1}, {49, 0}, {59, 0}, {34, 1}, {34, 1}, {34, 0}};
  const std::vector<std::string> names = {"H", "H", "LeftCtrl", "Space", "Space", "LeftCtrl", "I", "I", "I"};
  for (size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(reports[i].keyCode, told[i].first) << i;
    EXPECT_EQ(reports[i].name, names[i]) << i;
  }
  EXPECT_EQ(reports[3].blocked, 1) << "Space went down with Ctrl held";
  EXPECT_EQ(reports[0].blocked, 0);
  EXPECT_EQ(reports[6].blocked, 0);
  const std::vector<KeyEvent> expected = {{KEY_H, 1}, {KEY_H, 0}, {KEY_LEFTCTRL, 1}, {KEY_LEFTCTRL, 0},
                                          {KEY_I, 1}, {KEY_I, 2}, {KEY_I, 0}};
  // What passed for the host is what the reader gets, and nothing more.
  std::vector<KeyEvent> wanted = expected;
  if (!reports[4].blocked) wanted.insert(wanted.begin() + 3, KeyEvent{KEY_SPACE, 0});
  reader.keys(wanted.size());
  const auto seen = reader.keys(wanted.size() + 1, 300ms);  // and nothing after them
  EXPECT_EQ(seen, wanted);

  // LEDs a reader sets reach the keyboard the user has.
  reader.setLed(LED_CAPSL, 1);
  EXPECT_EQ(keyboard.ledWritten(LED_CAPSL), 1);
  EXPECT_EQ(host.finish(), 0) << "the host stopped the monitor and ended";
  EXPECT_FALSE(grabbedElsewhere(keyboard.node()));
}

// A shortcut of modifiers alone (which an X11 grab cannot hold back) is swallowed whole:
// the press that completes it, the keyboard's repeats of that key, its release.
TEST_F(EvdevMonitor, AShortcutOfModifiersAloneIsSwallowedWithItsRepeats) {
  FakeKeyboard keyboard("test keyboard");
  ASSERT_TRUE(keyboard.ok());
  Host host(R"([["LeftCtrl","LeftShift"]])");
  VirtualReader reader;
  ASSERT_TRUE(running(host, reader, keyboard.node()));
  keyboard.key(KEY_LEFTCTRL, 1);
  keyboard.key(KEY_LEFTSHIFT, 1);
  keyboard.key(KEY_LEFTSHIFT, 2);
  keyboard.key(KEY_LEFTSHIFT, 2);
  keyboard.key(KEY_LEFTSHIFT, 0);
  keyboard.key(KEY_LEFTCTRL, 2);
  keyboard.key(KEY_LEFTCTRL, 0);
  const auto reports = host.reports(4);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[1].keyCode, 56);
  EXPECT_EQ(reports[1].blocked, 1);
  EXPECT_EQ(reports[2].blocked, 1) << "the release that ends the shortcut";
  reader.keys(3);
  EXPECT_EQ(reader.keys(4, 300ms), (std::vector<KeyEvent>{{KEY_LEFTCTRL, 1}, {KEY_LEFTCTRL, 2}, {KEY_LEFTCTRL, 0}}));
}

TEST_F(EvdevMonitor, SeveralKeyboardsAndOnePluggedInWhileRunningMakeOneStream) {
  FakeKeyboard first("test keyboard one");
  ASSERT_TRUE(first.ok());
  auto unplugged = std::make_unique<FakeKeyboard>("test keyboard unplugged");
  ASSERT_TRUE(unplugged->ok());
  Host host(kShortcut);
  VirtualReader reader;
  ASSERT_TRUE(running(host, reader, first.node()));
  FakeKeyboard second("test keyboard two");  // plugged in now
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(waitFor([&] { return grabbedElsewhere(second.node()); })) << "the new keyboard is grabbed";

  // Ctrl on one keyboard, Space on the other: one chord.
  first.key(KEY_LEFTCTRL, 1);
  second.tap(KEY_SPACE);
  first.key(KEY_LEFTCTRL, 0);
  second.tap(KEY_A);
  first.tap(KEY_B);

  const auto reports = host.reports(8);
  ASSERT_EQ(reports.size(), 8u);
  EXPECT_EQ(reports[1].keyCode, 49);
  EXPECT_EQ(reports[1].blocked, 1);
  const std::vector<KeyEvent> expected = {{KEY_LEFTCTRL, 1}, {KEY_LEFTCTRL, 0}, {KEY_A, 1}, {KEY_A, 0}, {KEY_B, 1}, {KEY_B, 0}};
  auto seen = reader.keys(expected.size());
  std::vector<KeyEvent> noSpace;
  for (const auto& k : seen)
    if (k.code != KEY_SPACE) noSpace.push_back(k);
  EXPECT_EQ(noSpace, expected);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), KeyEvent{KEY_SPACE, 1}), 0) << "the swallowed press never reached a reader";

  // A keyboard unplugged while the monitor runs, Shift held on it: Shift goes up for the
  // host and for the readers, and the others go on.
  ASSERT_TRUE(waitFor([&] { return grabbedElsewhere(unplugged->node()); }));
  unplugged->key(KEY_LEFTSHIFT, 1);
  ASSERT_EQ(reader.keys(seen.size() + 1).size(), seen.size() + 1);
  unplugged.reset();
  second.tap(KEY_C);
  const auto after = reader.keys(seen.size() + 4);
  ASSERT_EQ(after.size(), seen.size() + 4);
  EXPECT_EQ(std::vector<KeyEvent>(after.end() - 4, after.end()),
            (std::vector<KeyEvent>{{KEY_LEFTSHIFT, 1}, {KEY_LEFTSHIFT, 0}, {KEY_C, 1}, {KEY_C, 0}}));
  const auto told = host.reports(12);
  ASSERT_EQ(told.size(), 12u);
  EXPECT_EQ(told[9].keyCode, 56);
  EXPECT_EQ(told[9].state, 0) << "the host heard Shift go up";
}

// A keyboard with a key down when the monitor starts is grabbed once the key is up: the
// other readers, which saw the press, see its release too.
TEST_F(EvdevMonitor, AKeyboardWithAKeyDownIsGrabbedWhenTheKeyIsUp) {
  FakeKeyboard keyboard("test keyboard");
  ASSERT_TRUE(keyboard.ok());
  keyboard.key(KEY_ENTER, 1);
  Host host(kShortcut);
  ASSERT_TRUE(host.expect("started 1", kStart));
  VirtualReader reader;
  ASSERT_TRUE(reader.open());
  EXPECT_FALSE(grabbedElsewhere(keyboard.node())) << "not grabbed while Enter is down";
  keyboard.key(KEY_ENTER, 0);
  EXPECT_TRUE(waitFor([&] { return grabbedElsewhere(keyboard.node()); })) << "grabbed once it is up";
  keyboard.tap(KEY_A);
  EXPECT_EQ(reader.keys(2), (std::vector<KeyEvent>{{KEY_A, 1}, {KEY_A, 0}})) << "the release went to the readers directly";
}

TEST_F(EvdevMonitor, TheGrabsAndTheVirtualKeyboardGoWithTheMonitorAndWithTheHost) {
  FakeKeyboard keyboard("test keyboard");
  ASSERT_TRUE(keyboard.ok());
  {
    Host host(kShortcut);
    ASSERT_TRUE(host.expect("started 1", kStart));
    ASSERT_TRUE(waitFor([&] { return grabbedElsewhere(keyboard.node()); }));
    ASSERT_FALSE(nodeNamed(kVirtualName).empty());
    host.send("stop");
    ASSERT_TRUE(host.expect("stopped"));
    EXPECT_FALSE(grabbedElsewhere(keyboard.node())) << "stopMonitor let the keyboard go";
    EXPECT_TRUE(nodeNamed(kVirtualName).empty()) << "stopMonitor removed the virtual keyboard";
    host.send("start");
    ASSERT_TRUE(host.expect("started 1", kStart));
    ASSERT_TRUE(waitFor([&] { return grabbedElsewhere(keyboard.node()); }));
    keyboard.key(KEY_LEFTCTRL, 1);  // killed with a key held and a verdict maybe pending
    host.kill();
  }
  EXPECT_TRUE(waitFor([&] { return !grabbedElsewhere(keyboard.node()); })) << "the kernel dropped the grab";
  EXPECT_TRUE(waitFor([&] { return nodeNamed(kVirtualName).empty(); })) << "the kernel removed the virtual keyboard";
  keyboard.key(KEY_LEFTCTRL, 0);
}

TEST_F(EvdevMonitor, AVerdictNotGivenInTimePassesTheKeyAndTheHostHearsOfIt) {
  FakeKeyboard keyboard("test keyboard");
  ASSERT_TRUE(keyboard.ok());
  Host host(kShortcut);
  {
    VirtualReader reader;
    ASSERT_TRUE(running(host, reader, keyboard.node()));
    host.send("stall 3000");
    ASSERT_TRUE(host.expect("stalling"));
    const auto pressed = Clock::now();
    keyboard.key(KEY_SPACE, 1);  // a key of the shortcut waits for the stalled host's verdict
    const auto seen = reader.keys(1, 2500ms);
    ASSERT_GE(seen.size(), 1u) << "the key passed while the host was stalled";
    // (then its release: the tap, now off, removed its virtual keyboard with the key down)
    EXPECT_EQ(seen[0], (KeyEvent{KEY_SPACE, 1}));
    const double waited = std::chrono::duration<double>(Clock::now() - pressed).count();
    EXPECT_GE(waited, 0.9) << "it waited for the verdict first";
    keyboard.key(KEY_SPACE, 0);
  }
  ASSERT_TRUE(host.expect("key -8888 tapDisabledByTimeout -8888 -8888", 6s));
  // The monitor put a new tap in place: the shortcut is swallowed again.
  VirtualReader reader;
  ASSERT_TRUE(reader.open());
  ASSERT_TRUE(waitFor([&] { return grabbedElsewhere(keyboard.node()); })) << "grabbed again";
  keyboard.key(KEY_LEFTCTRL, 1);
  keyboard.tap(KEY_SPACE);
  keyboard.key(KEY_LEFTCTRL, 0);
  const auto seen = reader.keys(2);
  EXPECT_EQ(seen, (std::vector<KeyEvent>{{KEY_LEFTCTRL, 1}, {KEY_LEFTCTRL, 0}}));
}

// Sets a node's group and mode; restores them when it goes.
class NodeMode {
 public:
  NodeMode(const std::string& node, gid_t group, mode_t mode) : node_(node) {
    struct stat st{};
    ::stat(node.c_str(), &st);
    gid_ = st.st_gid;
    mode_ = st.st_mode & 07777;
    [[maybe_unused]] int a = ::chown(node.c_str(), 0, group);
    [[maybe_unused]] int b = ::chmod(node.c_str(), mode);
  }
  ~NodeMode() {
    [[maybe_unused]] int a = ::chown(node_.c_str(), 0, gid_);
    [[maybe_unused]] int b = ::chmod(node_.c_str(), mode_);
  }

 private:
  std::string node_;
  gid_t gid_;
  mode_t mode_;
};

std::vector<std::string> eventNodes() {
  std::vector<std::string> nodes;
  if (DIR* dir = ::opendir("/dev/input")) {
    while (const dirent* e = ::readdir(dir))
      if (std::strncmp(e->d_name, "event", 5) == 0) nodes.push_back(std::string("/dev/input/") + e->d_name);
    ::closedir(dir);
  }
  return nodes;
}

TEST_F(EvdevMonitor, WithoutThePermissionsTheMonitorDoesNotStartAndTheReportSaysWhatIsMissing) {
  FakeKeyboard keyboard("test keyboard");
  ASSERT_TRUE(keyboard.ok());
  const group* input = ::getgrnam("input");
  ASSERT_NE(input, nullptr) << "the input group (Debian's udev package makes it)";
  const gid_t inputGid = input->gr_gid;
  const uid_t nobody = 65534;
  struct Row {
    const char* what;
    bool inputGroup;     // the user is in the input group, which may read the event nodes
    bool uinputForGroup; // the input group may write /dev/uinput
    bool starts;
    const char* missing;  // in the report's reason
  };
  const Row rows[] = {
      {"a user outside the input group", false, false, false, "cannot be read by this user"},
      {"the input group without /dev/uinput", true, false, false, "/dev/uinput cannot be written"},
      {"the input group and /dev/uinput", true, true, true, nullptr},
  };
  std::vector<std::unique_ptr<NodeMode>> modes;
  for (const auto& node : eventNodes()) modes.push_back(std::make_unique<NodeMode>(node, inputGid, 0660));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::optional<NodeMode> uinput;
    if (row.uinputForGroup) uinput.emplace("/dev/uinput", inputGid, 0660);
    Host::User user{nobody, row.inputGroup ? std::vector<gid_t>{inputGid} : std::vector<gid_t>{}};
    {
      Host host(kShortcut, user);
      EXPECT_TRUE(host.expect(row.starts ? "started 1" : "started 0", kStart));
      if (row.starts) {
        EXPECT_TRUE(waitFor([&] { return grabbedElsewhere(keyboard.node()); }));
      } else {
        EXPECT_FALSE(grabbedElsewhere(keyboard.node()));
        EXPECT_TRUE(nodeNamed(kVirtualName).empty());
      }
    }
    Host report("", user, true);
    const auto text = report.line(kStart);
    ASSERT_TRUE(text.has_value());
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    ASSERT_TRUE(json.is_object()) << *text;
    const auto& monitor = json["services"]["keyboardMonitor"];
    EXPECT_EQ(monitor["available"], row.starts) << *text;
    if (row.missing) {
      EXPECT_NE(monitor["reason"].get<std::string>().find(row.missing), std::string::npos) << *text;
      EXPECT_NE(monitor["remedy"].get<std::string>().find(row.inputGroup ? "uinput" : "input group"), std::string::npos)
          << *text;
    }
  }
}

}  // namespace
