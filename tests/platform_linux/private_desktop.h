// What the Linux backend tests share: skipping outside the private desktop, driving its
// services (scripts/desktop/ctl), overriding environment variables for one test, and
// bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

namespace dn_test {

// Skips the test unless it runs inside scripts/with-desktop.
#define DN_REQUIRE_PRIVATE_DESKTOP()                                                                      \
  do {                                                                                                    \
    const char* desktop = std::getenv("DN_TEST_DESKTOP");                                                 \
    if (!desktop || std::string(desktop) != "1")                                                          \
      GTEST_SKIP() << "needs the private desktop: run under scripts/with-desktop (DN_TEST_DESKTOP=1)";    \
  } while (0)

inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Runs scripts/desktop/ctl ACTION SERVICE; true on success.
inline bool ctl(const std::string& action, const std::string& service) {
  const std::string command = "'" + env("DN_DESKTOP_CTL") + "' " + action + " " + service + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs a shell command; its exit status.
inline int shell(const std::string& command) { return std::system(command.c_str()); }

// Runs a shell command; its standard output.
inline std::string capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Sets (or, with nullopt, unsets) one environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Stops one service for the scope and starts it again afterwards.
class ServiceDown {
 public:
  ServiceDown(std::string service, std::string how = "stop") : service_(std::move(service)) {
    EXPECT_TRUE(ctl(how, service_)) << how << " " << service_;
  }
  ~ServiceDown() { EXPECT_TRUE(ctl("start", service_)) << "restart " << service_; }
  ServiceDown(const ServiceDown&) = delete;
  ServiceDown& operator=(const ServiceDown&) = delete;

 private:
  std::string service_;
};

// Pauses one service's processes (a hung service) for the scope.
class ServicePaused {
 public:
  explicit ServicePaused(std::string service) : service_(std::move(service)) {
    EXPECT_TRUE(ctl("pause", service_));
  }
  ~ServicePaused() { EXPECT_TRUE(ctl("resume", service_)); }
  ServicePaused(const ServicePaused&) = delete;
  ServicePaused& operator=(const ServicePaused&) = delete;

 private:
  std::string service_;
};

// Seconds a call takes.
template <typename F>
double secondsFor(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Polls `condition` until it holds or `limit` passes.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// X display numbers belong to the machine, not to one private desktop. The desktops'
// servers take the lowest free numbers (Xvfb -displayfd); a test's own server takes number
// `ownDisplayNumber(k)` (k < 4), one made from the test's process id: no other live process
// has that id, so no other run, desktop or test, ever takes a number a test has just killed
// and is still talking to (its host's reconnects included), and no run waits for another.
inline int ownDisplayNumber(int k = 0) { return 10000 + static_cast<int>(::getpid()) * 4 + k; }

// The command that starts a test's own X server (Xvfb, no TCP) on `number`; it writes the
// number and a newline to `readyFile` once it accepts connections. -noreset: an X server
// resets when its last client leaves and refuses connections meanwhile, so a peer started
// just after the previous one was killed could not open the display.
inline std::string ownXServerCommand(int number, const std::string& readyFile) {
  return "exec Xvfb :" + std::to_string(number) + " -displayfd 3 -noreset -screen 0 640x480x24 -nolisten tcp 3>'" +
         readyFile + "'";
}

// A bus address where nothing listens.
inline std::string deadBusAddress() { return "unix:path=" + env("DN_DESKTOP_DIR") + "/no-such-bus.sock"; }

// Sanitizer builds run the product code several times slower, and slower still on a busy
// machine. Where a test's data is large only to stress a transfer, it takes the large size
// in plain builds and a smaller one under a sanitizer, so that the product's own time
// bounds (a clipboard target's 20 s, say) never decide the outcome.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
inline constexpr std::size_t stressBytes(std::size_t plain) { return kSanitized ? plain / 5 : plain; }

// `size` bytes of repeatable noise (binary clipboard data: images, custom types), eight at
// a time from a generator held in a register (splitmix64): under ThreadSanitizer a byte-wise
// loop over a 100 MB buffer costs the test many seconds before it tests anything.
inline std::string randomBytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint64_t state = seed;
  for (std::size_t at = 0; at < size; at += sizeof state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(out.data() + at, &z, std::min(sizeof z, size - at));
  }
  return out;
}

}  // namespace dn_test
