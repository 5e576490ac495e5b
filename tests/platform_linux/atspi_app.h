// A real GTK application under AT-SPI on the private desktop: started with accessibility on
// (the run's accessibility bus is up before it starts), focused, and waited for (bounded)
// until the accessibility interface names its focused element. One per suite: an
// application's start costs far more than the reads a test makes.
#pragma once

#include "x11_app.h"

#include <platform/accessibility.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace dn_test {

namespace ax = platform::ax;

// The exports (libdovrane's, libwendrel's) read through the Linux backend, whatever the
// environment of the run says.
[[maybe_unused]] inline const bool kAskedForLinux = [] {
  ::setenv("DN_PLATFORM", "linux", 1);
  return true;
}();

// Takes an export's result (freeing it); "(null)" for null.
inline std::string take(char* s) {
  std::string out = s ? s : "(null)";
  std::free(s);
  return out;
}

inline nlohmann::json parse(const std::string& text) {
  return nlohmann::json::parse(text, nullptr, false);
}

inline ax::ElementRef focusedElement() {
  std::optional<ax::Value> value;
  if (ax::copyAttributeValue(ax::createSystemWide(), "AXFocusedUIElement", &value) != ax::kAXErrorSuccess || !value)
    return nullptr;
  auto* e = value->get<ax::ElementRef>();
  return e ? *e : nullptr;
}

inline std::optional<ax::Value> read(const ax::ElementRef& element, const char* name) {
  std::optional<ax::Value> value;
  if (ax::copyAttributeValue(element, name, &value) != ax::kAXErrorSuccess) return std::nullopt;
  return value;
}

inline std::string readString(const ax::ElementRef& element, const char* name) {
  auto value = read(element, name);
  return value && value->get<std::string>() ? *value->get<std::string>() : std::string("<none>");
}

// Slows an application down without freezing it, for its own lifetime: the process is
// stopped for `stopped`, then runs for `running`, over and over, and runs again at the end.
// A call to it then waits up to `stopped` for its answer, far below the half second that
// counts as frozen, and a read or a walk of hundreds of calls takes seconds.
class DutyCycle {
 public:
  DutyCycle(pid_t pid, std::chrono::milliseconds stopped, std::chrono::milliseconds running)
      : thread_([this, pid, stopped, running] {
          std::unique_lock<std::mutex> lock(mutex_);
          while (!done_) {
            ::kill(pid, SIGSTOP);
            if (wake_.wait_for(lock, stopped, [this] { return done_; })) break;
            ::kill(pid, SIGCONT);
            wake_.wait_for(lock, running, [this] { return done_; });
          }
          ::kill(pid, SIGCONT);
        }) {}
  ~DutyCycle() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  DutyCycle(const DutyCycle&) = delete;
  DutyCycle& operator=(const DutyCycle&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

class AtspiApp {
 public:
  explicit AtspiApp(std::vector<std::string> argv) : app_(std::move(argv)) {}

  // Focused, and its focused element is one of its own elements whose role is `role`.
  bool ready(const std::string& role, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (!app_.waitFocused(limit)) return false;
    return waitFor([&] { return focusIsOurs(role); }, limit);
  }
  bool focusIsOurs(const std::string& role) {
    ax::ElementRef focused = focusedElement();
    int32_t pid = 0;
    return focused && ax::getPid(focused, &pid) == ax::kAXErrorSuccess && pid == app_.pid() &&
           (role.empty() || readString(focused, "AXRole") == role);
  }
  pid_t pid() const { return app_.pid(); }
  const std::string& window() const { return app_.window(); }
  // Keys through xdotool to the focused window.
  void keys(const std::string& keys) { shell("xdotool key --clearmodifiers " + keys + " >/dev/null 2>&1"); }
  void type(const std::string& text) { shell("xdotool type --delay 5 '" + text + "' >/dev/null 2>&1"); }

 private:
  X11App app_;
};

}  // namespace dn_test
