// Shared ground of the reliability tests: fault sweeps over the libraries' public roads,
// callbacks that must come exactly once on the main thread, serving the main run loop and
// the delayed work of the libraries, and the user's pasteboard as a user reads it.
#pragma once

#include <platform/clock.h>
#include <platform/dispatch.h>
#include <platform/pasteboard.h>
#include <platform/sim/desktop.h>
#include <platform/sim/faults.h>

#include <observed_pasteboard.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace reliability {

using nlohmann::json;
using Category = platform::sim::faults::Category;

inline const char* categoryName(Category c) {
  switch (c) {
    case Category::Accessibility: return "Accessibility";
    case Category::Pasteboard: return "Pasteboard";
    case Category::CoreAudio: return "CoreAudio";
    case Category::Keychain: return "Keychain";
    case Category::Events: return "Events";
    default: return "?";
  }
}

// Where a sweep arms its fault: the nth call of the category from the road's start fails,
// alone or with every later one. n == 0 is the run without a fault.
struct FaultPoint {
  Category category = Category::Accessibility;
  long n = 0;
  bool persistent = false;

  bool clean() const { return n == 0; }
  std::string describe() const {
    if (clean()) return std::string("no fault");
    std::ostringstream out;
    out << categoryName(category) << " call " << n << (persistent ? " and every later one" : " alone") << " fails";
    return out.str();
  }
};

// ---- the main thread's work ------------------------------------------------------------

// Serves the main run loop until `done` holds; the bound is generous real time that only a
// broken road ever reaches.
inline bool serveUntil(const std::function<bool()>& done, double seconds = 20.0) {
  return platform::runMainUntil(done, seconds);
}

// Serves the main run loop until every block queued on the main queue so far has run, and
// the blocks those queued as well. The marker block stops the loop once it has run, so this
// costs no more time than the work takes.
inline void drainMainQueue(int rounds = 2) {
  for (int round = 0; round < rounds; ++round) {
    auto reached = std::make_shared<std::atomic<bool>>(false);
    platform::mainQueue().async([reached] {
      *reached = true;
      platform::RunLoop::main().stop();
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!*reached && std::chrono::steady_clock::now() < until) {
      platform::RunLoop::main().runInMode(platform::RunLoopMode::Default, 0.05, false);
    }
    EXPECT_TRUE(*reached) << "the main queue was not served";
  }
}

// Lets every piece of delayed work run out: queued keystrokes reach the application, the
// pasteboard restores of insertions (0.5 s later, or once the application has read the
// paste, 5 s after it at the latest when it never does) and the reads of simulated copies
// (0.1 s later) fall due, and the callbacks they queue on the main thread run. The clock is
// moved forward only after the work queued now has run, so that what it schedules is due.
inline void settle() {
  for (int round = 0; round < 7; ++round) {
    drainMainQueue();
    platform::sim::runUntilEventsDelivered();
    platform::clock::advance(1.0);
    platform::drainGlobalQueues();
    drainMainQueue();
  }
}

// ---- callbacks ---------------------------------------------------------------------------

// What one kind of callback received: every call, with the thread it came on.
template <typename T>
class Deliveries {
 public:
  void add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    onMain_.push_back(platform::isMainThread());
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }
  std::vector<T> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  bool allOnMainThread() const {
    std::lock_guard lock(mutex_);
    for (bool main : onMain_)
      if (!main) return false;
    return true;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
    onMain_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> values_;
  std::vector<bool> onMain_;
};

// A result string handed to a callback, taken over (and freed) as the host would.
inline std::optional<std::string> takeString(char* text) {
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  std::free(text);
  return copy;
}

// ---- the user's pasteboard -------------------------------------------------------------

using test_support::ObservedItem;
using test_support::ObservedPasteboard;
using test_support::observePasteboard;  // read with fault injection disarmed

inline std::string describe(const ObservedPasteboard& board) {
  std::ostringstream out;
  out << "[";
  for (const auto& item : board) {
    out << " {";
    for (const auto& [type, data] : item) out << " " << type << "=" << (data ? "\"" + data->substr(0, 24) + "\"" : "?");
    out << " }";
  }
  out << " ]";
  return out.str();
}

// The user's clipboard in these tests: two items, several types, one binary, one that its
// application provides only when asked.
inline json userPasteboard() {
  return {{"items",
           {{{"types",
              {{{"type", "public.utf8-plain-text"}, {"text", "the user's words"}},
               {{"type", "public.html"}, {"text", "<p>the <b>user's</b> words</p>"}},
               {{"type", "public.png"}, {"base64", "iVBORw0KGgoAAAANSUhEUg=="}}}}},
            {{"types",
              {{{"type", "public.utf8-plain-text"}, {"text", "second item"}},
               {{"type", "com.example.lazy"}, {"text", "made on demand"}, {"lazy", true}}}}}}}};
}

inline ObservedPasteboard userPasteboardObserved() {
  static const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  return {{{"public.utf8-plain-text", "the user's words"},
           {"public.html", "<p>the <b>user's</b> words</p>"},
           {"public.png", png}},
          {{"public.utf8-plain-text", "second item"}, {"com.example.lazy", "made on demand"}}};
}

// ---- desktops ------------------------------------------------------------------------------

inline void loadDesktop(const json& scenario) {
  const auto result = platform::sim::loadScenario(scenario.dump());
  ASSERT_TRUE(result) << result.reason;
  platform::sim::clearPostedEvents();
}

// ---- the sweep ------------------------------------------------------------------------------

// One public road of a library under fault injection: `prepare` builds its desktop (run
// before every pass, faults disarmed), `road` walks it with the fault armed and checks the
// results it gets, and `after` checks what must hold once every delayed piece of the road
// has run out and the fault is disarmed again (callbacks, the pasteboard, ...). The point
// tells both which fault was armed.
struct Road {
  const char* name;
  Category category;
  std::function<void()> prepare;
  std::function<void(const FaultPoint&)> road;
  std::function<void(const FaultPoint&)> after = nullptr;
};

// Failed checks of the running test so far.
inline int failures() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
  return failed;
}

// Runs the road once without faults to count the calls of its category it makes, then once
// per N from 1 to that count, with the Nth call failing alone and with every call from the
// Nth on failing. Returns the count (0 means the sweep proved nothing).
inline long sweep(const Road& r) {
  namespace faults = platform::sim::faults;
  auto pass = [&](FaultPoint point) {
    SCOPED_TRACE(std::string(r.name) + ": " + point.describe());
    // The libraries' own lines are kept out of the log unless the pass fails (the failure
    // messages are among them then).
    ::testing::internal::CaptureStdout();
    struct Release {
      int failuresBefore = failures();
      ~Release() {
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (failures() > failuresBefore) std::fputs(out.c_str(), stderr);
      }
    } release;
    r.prepare();
    settle();
    faults::clear();
    if (!point.clean()) faults::failNth(point.category, point.n, point.persistent);
    r.road(point);
    settle();
    const long calls = faults::callCount(point.category);
    faults::clear();
    if (r.after) r.after(point);
    return calls;
  };
  const long calls = pass({r.category, 0, false});
  long passes = 1;
  for (long n = 1; n <= calls && !::testing::Test::HasFatalFailure(); ++n) {
    for (bool persistent : {false, true}) {
      pass({r.category, n, persistent});
      ++passes;
    }
  }
  std::printf("[ sweep    ] %s: %ld %s calls, %ld passes\n", r.name, calls, categoryName(r.category), passes);
  return calls;
}

// Test fixture: every test starts and ends on a settled default desktop without faults.
class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settle();
    platform::sim::resetDesktop();
  }
  void TearDown() override {
    settle();
    platform::sim::faults::clear();
    platform::sim::resetDesktop();
  }
};

}  // namespace reliability
