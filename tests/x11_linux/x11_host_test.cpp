// The X11 backend inside a host: the host's Xlib error handlers stay the host's, whatever
// the backend does; and an X server that stops answering (SIGSTOP: it still accepts
// connections) never holds an export past its bound, whether it stopped before the call or
// in the middle of one.
#include "x11_app.h"

#include <dovrane.h>
#include <tamsel.h>
#include <wendrel.h>

#include <platform/events.h>
#include <platform/keyboard_layout.h>
#include <platform/workspace.h>

#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace {

[[maybe_unused]] const bool kAskedForLinux = [] {
  ::setenv("DN_PLATFORM", "linux", 1);
  return true;
}();

bool recordKey(int32_t, const char*, int32_t, int32_t, const char*) { return true; }

int gHostErrors = 0;
int hostErrorHandler(Display*, XErrorEvent*) {
  ++gHostErrors;
  return 0;
}
int hostIoErrorHandler(Display*) { return 0; }

// Every road of the backend that talks to the X server, once.
void useEveryXRoad() {
  updateTargetShortcuts(R"([["LeftCmd","Space"]])");
  (void)startMonitor(&recordKey);
  (void)platform::layout::copyCurrentKeyboardInputSource();
  (void)platform::workspace::frontmostApplication();
  (void)platform::workspace::copyOnScreenWindowInfo();
  auto event = platform::events::createKeyboardEvent(nullptr, 4, true);  // H, no window to take it matters not
  platform::events::post(platform::events::kHIDEventTap, event.get());
  event = platform::events::createKeyboardEvent(nullptr, 4, false);
  platform::events::post(platform::events::kHIDEventTap, event.get());
  stopMonitor();
}

class X11Host : public ::testing::Test {
 protected:
  void SetUp() override {
    DN_REQUIRE_PRIVATE_DESKTOP();
    if (dn_test::env("DN_PLATFORM") != "linux") GTEST_SKIP() << "runs with DN_PLATFORM=linux";
  }
};

TEST_F(X11Host, TheHostsXlibErrorHandlersStayItsOwn) {
  // A fresh process (re-executed): the handlers the host sets come before the backend's
  // first X call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EXIT(
      {
        XSetErrorHandler(&hostErrorHandler);
        XSetIOErrorHandler(&hostIoErrorHandler);
        useEveryXRoad();
        const bool errorHandlerKept = XSetErrorHandler(&hostErrorHandler) == &hostErrorHandler;
        const bool ioHandlerKept = XSetIOErrorHandler(&hostIoErrorHandler) == &hostIoErrorHandler;
        // An error on the host's own display reaches the host's handler.
        Display* own = XOpenDisplay(nullptr);
        bool errorReached = false;
        if (own) {
          XMapWindow(own, 0x7ffffff0);  // no such window: BadWindow
          XSync(own, False);
          errorReached = gHostErrors == 1;
          XCloseDisplay(own);
        }
        std::fprintf(stderr, "error handler kept %d, I/O handler kept %d, error reached %d\n", errorHandlerKept,
                     ioHandlerKept, errorReached);
        std::exit(errorHandlerKept && ioHandlerKept && errorReached ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// What an export may take when the server stops answering: one use of the server has 1 s
// (docs/linux.md), and a silent server is not waited for again; the rest is a loaded
// machine's slack.
constexpr double kBoundSeconds = 2.5;

class X11StoppedServer : public X11Host {
 protected:
  void TearDown() override {
    resume();
    stopMonitor();
    updateTargetShortcuts("[]");
    dn_test::shell("setxkbmap -layout us");
  }
  void pause() {
    ASSERT_TRUE(dn_test::ctl("pause", "x11"));
    paused_ = true;
  }
  void resume() {
    if (paused_) {
      EXPECT_TRUE(dn_test::ctl("resume", "x11"));
    }
    paused_ = false;
  }
  // Seconds `call` took on this thread (exports hand work to the main thread, so they run
  // here). A call still running after 20 s has hung: the server is let go so it can end and
  // the test report it.
  double timed(const std::function<void()>& call) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread guard([&] {
      std::unique_lock lock(mutex);
      if (!finished.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) {
        dn_test::ctl("resume", "x11");
      }
    });
    const double seconds = dn_test::secondsFor(call);
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    finished.notify_all();
    guard.join();
    return seconds;
  }
  bool paused_ = false;
};

TEST_F(X11StoppedServer, StoppedBeforeACallEveryExportAnswersWithinItsBound) {
  updateTargetShortcuts(R"([["LeftCmd","Space"]])");
  ASSERT_TRUE(startMonitor(&recordKey));
  ASSERT_TRUE(platform::workspace::copyOnScreenWindowInfo());  // the shared connection is open
  // A new keymap whose notification is on its way: the next layout read fetches the keymap.
  ASSERT_EQ(dn_test::shell("setxkbmap -layout de"), 0);
  pause();
  struct Row {
    const char* what;
    std::function<void()> call;
  };
  const Row rows[] = {
      {"the keyboard layout, after a keymap change", [] { (void)platform::layout::copyCurrentKeyboardInputSource(); }},
      {"frontmostApplication", [] { (void)platform::workspace::frontmostApplication(); }},
      {"runningApplications", [] { (void)platform::workspace::runningApplications(); }},
      {"copyOnScreenWindowInfo", [] { (void)platform::workspace::copyOnScreenWindowInfo(); }},
      {"getFocusedAppInfo", [] { freeString(getFocusedAppInfo()); }},
      {"deleteBackward", [] { deleteBackward(1); }},
      {"updateTargetShortcuts with the monitor running", [] { updateTargetShortcuts(R"([["LeftCmd","B"]])"); }},
      {"stopMonitor", [] { stopMonitor(); }},
      {"startMonitor", [] { EXPECT_FALSE(startMonitor(&recordKey)); }},
      {"startMonitor again", [] { EXPECT_FALSE(startMonitor(&recordKey)); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_LT(timed(row.call), kBoundSeconds);
  }
  resume();
  // Once the server answers again, so does the backend.
  EXPECT_TRUE(dn_test::waitFor([] { return startMonitor(&recordKey); }, std::chrono::seconds(10)));
  EXPECT_TRUE(dn_test::waitFor(
      [] {
        auto source = platform::layout::copyCurrentKeyboardInputSource();
        return source && source->id() == "xkb:de";
      },
      std::chrono::seconds(10)));
}

TEST_F(X11StoppedServer, StoppedInTheMiddleOfACallItAnswersWithinItsBound) {
  dn_test::X11App window({"zenity", "--info", "--text", "a window to list"});
  ASSERT_TRUE(window.waitFocused());
  // Another thread reads the window list and the applications and posts keys without a
  // pause, so the server stops while one of them is waiting for its answers.
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::atomic<double> longest{0};
  std::thread reader([&] {
    const std::function<void()> roads[] = {
        [] { (void)platform::workspace::copyOnScreenWindowInfo(); },
        [] { (void)platform::workspace::runningApplications(); },
        [] {
          for (bool down : {true, false}) {
            auto event = platform::events::createKeyboardEvent(nullptr, 56, down);  // Shift
            platform::events::post(platform::events::kHIDEventTap, event.get());
          }
        },
    };
    while (!stop) {
      const double seconds = dn_test::secondsFor(roads[calls % 3]);
      if (seconds > longest) longest = seconds;
      ++calls;
    }
  });
  ASSERT_TRUE(dn_test::waitFor([&] { return calls > 30; }, std::chrono::seconds(10)));
  const double stoppedFor = timed([&] {
    pause();
    // The call the stop caught returns, and later ones too.
    const int before = calls;
    dn_test::waitFor([&] { return calls > before + 3; }, std::chrono::seconds(15));
  });
  resume();
  stop = true;
  reader.join();
  EXPECT_LT(stoppedFor, 15.0) << "the reader hung on the stopped server";
  EXPECT_LT(longest.load(), kBoundSeconds);
  // No key a post pressed stays down once the server has continued and the next post has
  // passed, whichever request the stop caught: a Shift left down would type capitals into
  // every suite after this one.
  auto event = platform::events::createKeyboardEvent(nullptr, 0, false);  // A
  platform::events::post(platform::events::kHIDEventTap, event.get());
  const std::string state = dn_test::capture("xinput query-state 'Virtual core XTEST keyboard' 2>&1");
  EXPECT_NE(state.find("KeyClass"), std::string::npos) << state;
  EXPECT_EQ(state.find("=down"), std::string::npos) << "a key stayed down on the XTest keyboard:\n" << state;
}

}  // namespace
