// The X11 backend inside a host that has X connections of its own: the host's Xlib error
// handlers stay the host's, whatever the backend does.
#include "private_desktop.h"

#include <dovrane.h>
#include <tamsel.h>
#include <wendrel.h>

#include <platform/events.h>
#include <platform/keyboard_layout.h>
#include <platform/workspace.h>

#include <X11/Xlib.h>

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

}  // namespace
