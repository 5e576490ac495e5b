// What the Linux AT-SPI suites add to ax_app.h: the exports (libdovrane's, libwendrel's)
// read through the Linux backend whatever the run's environment says, their results taken
// and parsed, and an application slowed down without being frozen. Each suite starts its
// application once: an application's start costs far more than the reads a test makes.
#pragma once

#include "ax_app.h"

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace dn_test {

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

// Slows an application down without freezing it, for its own lifetime: the process is
// stopped for `stopped`, then runs for `running`, over and over, and runs again at the end.
// A call to it then waits up to `stopped` for its answer, far below the half second that
// counts as frozen, and a read or a walk of hundreds of calls takes seconds.
class DutyCycle {
 public:
  DutyCycle(pid_t pid, std::chrono::milliseconds stopped, std::chrono::milliseconds running) {
    // A process of its own (python3, never a sanitizer's), real-time where allowed (root, as
    // in CI): a controller that the scheduler lets oversleep keeps the application stopped
    // for longer than it says, until its calls outlast the backend's bound and it looks
    // frozen. A thread of this process did so under TSan on a busy machine, real-time or
    // not, whenever it waited for the sanitizer's own locks.
    static const char* const kScript =
        "import os, signal, sys, time\n"
        "pid, stopped, running = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])\n"
        "def end(*_):\n"
        "    os.kill(pid, signal.SIGCONT)\n"
        "    os._exit(0)\n"
        "signal.signal(signal.SIGTERM, end)\n"
        "while True:\n"
        "    os.kill(pid, signal.SIGSTOP)\n"
        "    time.sleep(stopped)\n"
        "    os.kill(pid, signal.SIGCONT)\n"
        "    time.sleep(running)\n";
    const std::vector<std::string> args{
        "/bin/sh", "-c",
        "chrt -f 1 true 2>/dev/null && exec chrt -f 1 python3 -c \"$0\" \"$@\"; exec python3 -c \"$0\" \"$@\"",
        kScript, std::to_string(pid), std::to_string(stopped.count() / 1000.0), std::to_string(running.count() / 1000.0)};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = pid;
    controller_ = ::fork();
    if (controller_ == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~DutyCycle() {
    if (controller_ > 0) {
      ::kill(controller_, SIGTERM);
      ::waitpid(controller_, nullptr, 0);
    }
    ::kill(pid_, SIGCONT);
  }
  DutyCycle(const DutyCycle&) = delete;
  DutyCycle& operator=(const DutyCycle&) = delete;

 private:
  pid_t pid_ = -1;
  pid_t controller_ = -1;
};

}  // namespace dn_test
