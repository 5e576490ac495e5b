// What the Linux AT-SPI suites add to ax_app.h: the exports (libdovrane's, libwendrel's)
// read through the Linux backend whatever the run's environment says, their results taken
// and parsed, and an application slowed down without being frozen. Each suite starts its
// application once: an application's start costs far more than the reads a test makes.
#pragma once

#include "ax_app.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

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
  DutyCycle(pid_t pid, std::chrono::milliseconds stopped, std::chrono::milliseconds running)
      : thread_([this, pid, stopped, running] {
          // Real-time where allowed (root, as in CI): a controller thread that the scheduler
          // lets oversleep on a busy machine keeps the application stopped for longer than
          // it says, until its calls outlast the backend's bound and it looks frozen.
          sched_param param{};
          param.sched_priority = 1;
          ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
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

}  // namespace dn_test
