// What the Wayland suites share: skipping unless the run is inside one of scripts/with-desktop's
// Wayland desktops (DN_DESKTOP_WAYLAND=sway or kwin), the desktop service that is the
// compositor (for pausing and killing it), the capability probe, and a weston of the test's
// own (a compositor without the wlr protocols), started as root in a runtime directory of
// its own and always stopped.
#pragma once

#include "private_desktop.h"
#include "x11_app.h"
#include "tree_paths.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>
#include <string>

#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

namespace dn_test {

#define DN_REQUIRE_SWAY_DESKTOP()                                                                           \
  do {                                                                                                      \
    DN_REQUIRE_PRIVATE_DESKTOP();                                                                           \
    if (dn_test::env("XDG_CURRENT_DESKTOP") != "sway" || dn_test::env("WAYLAND_DISPLAY").empty())           \
      GTEST_SKIP() << "needs the sway desktop: DN_DESKTOP_WAYLAND=sway scripts/with-desktop ...";           \
  } while (0)

#define DN_REQUIRE_KWIN_DESKTOP()                                                                           \
  do {                                                                                                      \
    DN_REQUIRE_PRIVATE_DESKTOP();                                                                           \
    if (dn_test::env("XDG_CURRENT_DESKTOP") != "KDE" || dn_test::env("WAYLAND_DISPLAY").empty())            \
      GTEST_SKIP() << "needs the KWin desktop: DN_DESKTOP_WAYLAND=kwin scripts/with-desktop ...";           \
  } while (0)

// Either Wayland desktop: the suites that hold on every compositor with data-control.
#define DN_REQUIRE_WAYLAND_DESKTOP()                                                                        \
  do {                                                                                                      \
    DN_REQUIRE_PRIVATE_DESKTOP();                                                                           \
    if (dn_test::compositorService().empty() || dn_test::env("WAYLAND_DISPLAY").empty())                    \
      GTEST_SKIP() << "needs a Wayland desktop: DN_DESKTOP_WAYLAND=sway|kwin scripts/with-desktop ...";     \
  } while (0)

// The desktop service ($DN_DESKTOP_CTL's name) that is the run's compositor: "sway", "kwin",
// or empty outside a Wayland desktop.
inline std::string compositorService() {
  const std::string desktop = env("XDG_CURRENT_DESKTOP");
  if (desktop == "sway") return "sway";
  if (desktop == "KDE") return "kwin";
  return "";
}

// The sway desktop with its seat keyboard, touched so that it is the seat's active keyboard
// (a virtual keyboard another test process left behind took the seat's keyboard with it).
#define DN_REQUIRE_SEAT_KEYBOARD()                                                                          \
  do {                                                                                                      \
    DN_REQUIRE_SWAY_DESKTOP();                                                                              \
    if (dn_test::env("DN_SEAT_KEYBOARD_DIR").empty())                                                       \
      GTEST_SKIP() << "the desktop has no seat keyboard (build dn-seat-keyboard first)";                    \
    ASSERT_TRUE(dn_test::touchSeatKeyboard());                                                              \
  } while (0)

// The capability report of a new process (tests/platform/capabilities_probe.c) run with
// `environment` (env(1) arguments: options first) added, on the real desktop; null JSON when it
// printed none.
inline nlohmann::json capabilitiesOf(const std::string& probe, const std::string& environment = "") {
  const std::string out = capture("env " + environment + " DN_PLATFORM=linux '" + probe + "' 2>/dev/null");
  const std::string key = "capabilities=";
  const auto at = out.find(key);
  if (at == std::string::npos) return nullptr;
  const auto end = out.find('\n', at);
  return nlohmann::json::parse(out.substr(at + key.size(), end - at - key.size()), nullptr, false);
}

// weston 10 with its headless backend, run as root (it allows it) on a socket of its own.
class Weston {
 public:
  Weston() {
    dir_ = ::testing::TempDir() + "weston-XXXXXX";
    if (!::mkdtemp(dir_.data())) return;
    ::chmod(dir_.c_str(), 0700);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      const std::string log = dir_ + "/weston.log";
      ::freopen(log.c_str(), "w", stdout);
      ::freopen(log.c_str(), "a", stderr);
      ::execlp("weston", "weston", "--backend=headless-backend.so", "--socket=weston-test", "--idle-time=0",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    socket_ = dir_ + "/weston-test";
    // Up once its lock file and socket exist and a client is answered (the probe's roundtrip).
    up_ = pid_ > 0 && waitFor([&] { return std::filesystem::exists(socket_ + ".lock") && std::filesystem::exists(socket_); },
                              std::chrono::seconds(10));
  }
  ~Weston() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      const bool ended = waitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(5));
      if (!ended) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;

  bool up() const { return up_; }
  const std::string& socket() const { return socket_; }

 private:
  std::string dir_, socket_;
  pid_t pid_ = -1;
  bool up_ = false;
};

}  // namespace dn_test

namespace dn_test {

// The desktop's seat keyboard (dn-seat-keyboard, scripts/desktop/sway.sh) switched to the
// layout of these xkb names ("" for xkbcommon's default), as a user switches layouts on a
// physical keyboard; true once the compositor has the new keymap.
struct SeatLayout {
  std::string layout, variant, options;
};
// Signals the seat keyboard; true once it has done what the signal asks (its generation counted up).
inline bool signalSeatKeyboard(int signal) {
  const std::string dir = env("DN_SEAT_KEYBOARD_DIR");
  if (dir.empty()) return false;
  auto readNumber = [](const std::string& path) {
    std::ifstream in(path);
    long value = 0;
    in >> value;
    return value;
  };
  const long before = readNumber(dir + "/generation");
  const long pid = readNumber(dir + "/pid");
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), signal) != 0) return false;
  return waitFor([&] { return readNumber(dir + "/generation") > before; }, std::chrono::seconds(5));
}
// The user touches the keyboard (Shift alone): the seat keyboard is the seat's active one
// again, as after another virtual keyboard went away (sway's seat then has none).
inline bool touchSeatKeyboard() { return signalSeatKeyboard(SIGUSR1); }

inline bool switchSeatKeyboard(const SeatLayout& names) {
  const std::string dir = env("DN_SEAT_KEYBOARD_DIR");
  if (dir.empty()) return false;
  {
    std::ofstream out(dir + "/names.tmp");
    if (!names.layout.empty()) out << "layout=" << names.layout << "\n";
    if (!names.variant.empty()) out << "variant=" << names.variant << "\n";
    if (!names.options.empty()) out << "options=" << names.options << "\n";
  }
  std::filesystem::rename(dir + "/names.tmp", dir + "/names");
  return signalSeatKeyboard(SIGHUP);
}

}  // namespace dn_test

namespace dn_test {

// The sway window that has the focus now (swaymsg's tree): its pid and app id; pid 0 when none.
struct SwayFocus {
  int pid = 0;
  std::string appId;
};
inline SwayFocus swayFocus() {
  const auto tree = nlohmann::json::parse(capture("swaymsg -t get_tree 2>/dev/null"), nullptr, false);
  SwayFocus focus;
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
    if (!node.is_object()) return;
    if (node.value("focused", false) && node.contains("pid")) {
      focus.pid = node.value("pid", 0);
      if (node.contains("app_id") && node["app_id"].is_string()) focus.appId = node["app_id"];
    }
    for (const char* key : {"nodes", "floating_nodes"})
      if (node.contains(key))
        for (const auto& child : node[key]) walk(child);
  };
  walk(tree);
  return focus;
}

// A real Wayland application under test on the sway desktop (GTK with GDK_BACKEND=wayland,
// foot): the process as x11_app.h starts it (the system's data directories, standard output
// to a file, killed at the end unless it exited), its focus as sway reports it.
class WaylandApp {
 public:
  explicit WaylandApp(std::vector<std::string> argv) : process_(withWaylandBackend(std::move(argv))) {}

  pid_t pid() const { return process_.pid(); }
  // Waits (bounded) until sway says the application's window has the focus.
  bool waitFocused(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return waitFor([&] { return swayFocus().pid == process_.pid(); }, limit);
  }
  // Waits (bounded) for the application to exit; its standard output then.
  std::optional<std::string> waitOutput(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return process_.waitOutput(limit);
  }

 private:
  static std::vector<std::string> withWaylandBackend(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"env", "GDK_BACKEND=wayland"});
    return argv;
  }
  X11App process_;
};

}  // namespace dn_test

namespace dn_test {

// A file of the test's own with `bytes`; removed with the object.
struct TempFile {
  explicit TempFile(const std::string& bytes) {
    path = ::testing::TempDir() + "wlclip-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd >= 0) ::close(fd);
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~TempFile() { std::remove(path.c_str()); }
  std::string path;
};

// wl-copy serving `bytes` as `mime` (in the background, as it does by itself), until the
// selection changes. Its pid, for stopping it.
inline std::string wlPaste(const std::string& mime);
inline pid_t wlCopy(const std::string& bytes, const std::string& mime, bool foreground = false) {
  TempFile file(bytes);
  const std::string command = "wl-copy " + std::string(foreground ? "--foreground " : "") + "--type '" + mime +
                              "' < '" + file.path + "' >/dev/null 2>&1 & echo $!";
  const std::string out = capture(command);
  const pid_t pid = static_cast<pid_t>(std::atol(out.c_str()));
  // Up once the selection is its own: wl-paste reads its bytes under that type (a listing of
  // the type alone may still be the previous owner's, ours among them, offering it too).
  EXPECT_TRUE(waitFor(
      [&] {
        return capture("timeout 5 wl-paste --no-newline --type '" + mime + "' 2>/dev/null | cmp -s - '" + file.path +
                       "' && echo same") == "same\n";
      },
      std::chrono::seconds(5)))
      << mime;
  return pid;
}

inline std::string wlPaste(const std::string& mime) {
  return capture("timeout 20 wl-paste --no-newline --type '" + mime + "' 2>/dev/null");
}

}  // namespace dn_test
