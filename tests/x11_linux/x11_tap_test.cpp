// Keyboard taps on X11: libtamsel's monitor swallows its target shortcut before a real
// zenity entry sees it and passes other keys; the window server's side (timeout, a stop
// while a key is frozen, a chord another client holds, no X server) through the platform
// interface.
#include "x11_app.h"

#include <platform/dispatch.h>
#include <platform/events.h>
#include <tamsel.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <fstream>
#include <mutex>

namespace {

[[maybe_unused]] const bool kAskedForLinux = [] {
  ::setenv("DN_PLATFORM", "linux", 1);
  return true;
}();

using dn_test::X11App;
namespace ev = platform::events;

constexpr unsigned kSuperL = 133, kSpace = 65, kA = 38, kB = 56, kReturn = 36;  // X keycodes (evdev + 8)

// XTest key strokes from a connection of the test's own.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  explicit operator bool() const { return display_ != nullptr; }
  void key(unsigned code, bool down) {
    XTestFakeKeyEvent(display_, code, down, 0);
    XSync(display_, False);
  }
  void stroke(unsigned code) {
    key(code, true);
    key(code, false);
  }
  void chord(unsigned modifier, unsigned code) {
    key(modifier, true);
    stroke(code);
    key(modifier, false);
  }
  Display* display() const { return display_; }

 private:
  Display* display_;
};

struct Report {
  int32_t keyCode, keyState, isBlocked;
};
std::mutex gReportsMutex;
std::vector<Report> gReports;
bool record(int32_t keyCode, const char*, int32_t keyState, int32_t isBlocked, const char*) {
  std::lock_guard lock(gReportsMutex);
  gReports.push_back({keyCode, keyState, isBlocked});
  return true;
}
int reportsOf(int32_t keyCode, int32_t keyState) {
  std::lock_guard lock(gReportsMutex);
  int n = 0;
  for (const Report& r : gReports) n += r.keyCode == keyCode && r.keyState == keyState;
  return n;
}
std::optional<Report> reportFor(int32_t keyCode, int32_t keyState) {
  std::lock_guard lock(gReportsMutex);
  for (const Report& r : gReports)
    if (r.keyCode == keyCode && r.keyState == keyState) return r;
  return std::nullopt;
}

class X11Tap : public ::testing::Test {
 protected:
  void SetUp() override {
    DN_REQUIRE_PRIVATE_DESKTOP();
    if (dn_test::env("DN_PLATFORM") != "linux") GTEST_SKIP() << "runs with DN_PLATFORM=linux";
    ASSERT_TRUE(keyboard_);
    std::lock_guard lock(gReportsMutex);
    gReports.clear();
  }
  void TearDown() override {
    stopMonitor();
    updateTargetShortcuts("[]");
  }
  // Serves the main loop until zenity has printed and exited.
  std::optional<std::string> outputWhilePumping(X11App& app) {
    std::optional<std::string> output;
    platform::runMainUntil([&] { return (output = app.waitOutput(std::chrono::milliseconds(0))).has_value(); }, 10);
    return output;
  }
  Keyboard keyboard_;
};

TEST_F(X11Tap, TheTargetShortcutIsReportedAndSwallowedOtherKeysPass) {
  X11App entry({"zenity", "--entry", "--title", "tap"});
  ASSERT_TRUE(entry.waitFocused());
  updateTargetShortcuts(R"([["LeftCmd","Space"]])");
  ASSERT_TRUE(startMonitor(&record));
  keyboard_.chord(kSuperL, kSpace);
  keyboard_.stroke(kA);
  keyboard_.stroke(kReturn);
  const auto output = outputWhilePumping(entry);
  ASSERT_TRUE(output);
  EXPECT_EQ(X11App::trim(*output), "a");  // no space
  ASSERT_TRUE(platform::runMainUntil([] { return reportFor(0, 0).has_value(); }, 5));
  const auto space = reportFor(49, 1), command = reportFor(55, 1), a = reportFor(0, 1);
  ASSERT_TRUE(space && command && a);
  EXPECT_EQ(space->isBlocked, 1);
  EXPECT_EQ(a->isBlocked, 0);
}

// The server sends a grabbing client no raw events while its grab is active, so the releases
// during the grab come from the grab's own events: both keys' releases must be reported, in
// either order, or the monitor would think Space is still held after the shortcut.
TEST_F(X11Tap, TheShortcutsReleasesAreReportedInEitherOrder) {
  updateTargetShortcuts(R"([["LeftCmd","Space"]])");
  ASSERT_TRUE(startMonitor(&record));
  for (bool spaceFirst : {true, false}) {
    SCOPED_TRACE(spaceFirst ? "Space released first" : "Super released first");
    {
      std::lock_guard lock(gReportsMutex);
      gReports.clear();
    }
    keyboard_.key(kSuperL, true);
    keyboard_.key(kSpace, true);
    keyboard_.key(spaceFirst ? kSpace : kSuperL, false);
    keyboard_.key(spaceFirst ? kSuperL : kSpace, false);
    ASSERT_TRUE(platform::runMainUntil([] { return reportFor(49, 0) && reportFor(55, 0); }, 10));
    EXPECT_EQ(reportFor(49, 1)->isBlocked, 1);
    // The release that ends the held shortcut is swallowed like its press.
    EXPECT_EQ((spaceFirst ? reportFor(49, 0) : reportFor(55, 0))->isBlocked, 1);
    // Each key goes down and up once, whether the grab or the raw stream told of it: a key
    // stroked after them comes later in the same stream, so nothing is still on its way.
    keyboard_.stroke(kB);
    ASSERT_TRUE(platform::runMainUntil([] { return reportFor(11, 0).has_value(); }, 10));
    for (int32_t code : {55, 49})
      for (int32_t state : {1, 0}) EXPECT_EQ(reportsOf(code, state), 1) << code << (state ? " down" : " up");
  }
  // Nothing stayed held: a later Space alone is not the shortcut.
  {
    std::lock_guard lock(gReportsMutex);
    gReports.clear();
  }
  keyboard_.stroke(kSpace);
  ASSERT_TRUE(platform::runMainUntil([] { return reportFor(49, 0).has_value(); }, 10));
  EXPECT_EQ(reportFor(49, 1)->isBlocked, 0);
}

// A chord another program holds (xbindkeys on Super+Space, as a desktop's input-source
// switch holds it) does not take the monitor down: its key still goes to that program and
// is reported, the other chords are swallowed as usual.
TEST_F(X11Tap, AChordAnotherClientHoldsIsObservedAndTheOthersSwallowed) {
  const std::string dir = dn_test::env("DN_DESKTOP_DIR");
  const std::string fired = dir + "/xbindkeys-fired-" + std::to_string(::getpid());
  const std::string rc = dir + "/xbindkeysrc-" + std::to_string(::getpid());
  std::ofstream(rc) << "\"touch '" << fired << "'\"\n    Mod4 + space\n";
  auto firedYet = [&] { return std::ifstream(fired).good(); };
  X11App xbindkeys({"xbindkeys", "-n", "-f", rc});
  // It holds the chord once pressing the chord runs its command.
  ASSERT_TRUE(dn_test::waitFor(
      [&] {
        keyboard_.chord(kSuperL, kSpace);
        return dn_test::waitFor(firedYet, std::chrono::milliseconds(200));
      },
      std::chrono::seconds(10)));
  X11App entry({"zenity", "--entry", "--title", "held elsewhere"});
  ASSERT_TRUE(entry.waitFocused());
  std::remove(fired.c_str());

  updateTargetShortcuts(R"([["LeftCmd","Space"],["LeftCmd","B"]])");
  ASSERT_TRUE(startMonitor(&record));
  keyboard_.chord(kSuperL, kB);      // ours: swallowed
  keyboard_.chord(kSuperL, kSpace);  // xbindkeys's: it runs its command, we observe
  keyboard_.stroke(kA);
  keyboard_.stroke(kReturn);
  const auto output = outputWhilePumping(entry);
  ASSERT_TRUE(output);
  EXPECT_EQ(X11App::trim(*output), "a");  // neither the b nor the space reached the entry
  ASSERT_TRUE(platform::runMainUntil([] { return reportFor(36, 0).has_value(); }, 5));
  const auto b = reportFor(11, 1), space = reportFor(49, 1);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->isBlocked, 1);
  EXPECT_TRUE(space) << "the held chord's key was not reported";
  EXPECT_TRUE(dn_test::waitFor(firedYet, std::chrono::seconds(5))) << "xbindkeys lost its chord";
}

// Platform-level taps: the callback's verdict swallows everything it sees.
std::atomic<int> gCalls{0};
std::atomic<bool> gTimedOut{false};
ev::Event* swallow(void*, uint32_t type, ev::Event*, void*) {
  if (type == ev::kEventTapDisabledByTimeout) gTimedOut = true;
  ++gCalls;
  return nullptr;
}

class X11TapCore : public X11Tap {
 protected:
  std::shared_ptr<ev::EventTap> startTap() {
    auto tap = ev::tapCreate(ev::kHIDEventTap, ev::kHeadInsertEventTap, ev::kEventTapOptionDefault, 0x1C00, &swallow,
                             nullptr);
    if (!tap) return nullptr;
    source_ = ev::createRunLoopSource(*tap, 0);
    platform::RunLoop::main().addSource(source_, platform::RunLoopMode::Common);
    EXPECT_TRUE(ev::tapSetSwallowCandidates(*tap, {{55, 49}}));
    ev::tapEnable(*tap, true);
    return tap;
  }
  void TearDown() override {
    if (source_) platform::RunLoop::main().removeSource(source_, platform::RunLoopMode::Common);
    X11Tap::TearDown();
  }
  std::shared_ptr<platform::RunLoopSource> source_;
};

TEST_F(X11TapCore, AVerdictNotGivenInTimeReplaysTheKeyAndDisablesTheTap) {
  X11App entry({"zenity", "--entry", "--title", "timeout"});
  ASSERT_TRUE(entry.waitFocused());
  gTimedOut = false;
  auto tap = startTap();
  ASSERT_TRUE(tap);
  keyboard_.chord(kSuperL, kSpace);  // frozen: the main loop is not served
  ASSERT_TRUE(dn_test::waitFor([&] { return !ev::tapIsEnabled(*tap); }, std::chrono::seconds(5)));
  ASSERT_TRUE(platform::runMainUntil([] { return gTimedOut.load(); }, 5));
  keyboard_.stroke(kA);
  keyboard_.stroke(kReturn);
  const auto output = entry.waitOutput();
  ASSERT_TRUE(output);
  EXPECT_EQ(X11App::trim(*output), " a");  // the space was replayed to the entry
  ev::invalidate(*tap);
}

TEST_F(X11TapCore, StoppingWhileAKeyIsFrozenReleasesTheKeyboardAndTheGrab) {
  X11App entry({"zenity", "--entry", "--title", "stop"});
  ASSERT_TRUE(entry.waitFocused());
  auto tap = startTap();
  ASSERT_TRUE(tap);
  keyboard_.chord(kSuperL, kSpace);  // frozen until a verdict that never comes
  ev::invalidate(*tap);
  tap.reset();
  keyboard_.stroke(kB);
  keyboard_.stroke(kReturn);
  const auto output = entry.waitOutput();
  ASSERT_TRUE(output) << "the keyboard stayed frozen";
  EXPECT_EQ(X11App::trim(*output), " b");  // the frozen space was replayed
  // No grab is left behind: another client may take the chord.
  XGrabKey(keyboard_.display(), kSpace, Mod4Mask, DefaultRootWindow(keyboard_.display()), False, GrabModeAsync,
           GrabModeAsync);
  XSync(keyboard_.display(), False);
  XUngrabKey(keyboard_.display(), kSpace, Mod4Mask, DefaultRootWindow(keyboard_.display()));
  XSync(keyboard_.display(), False);
}

TEST_F(X11Tap, WithoutAnXServerTheTapIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* display : {"", ":97"}) {
    SCOPED_TRACE(display);
    ASSERT_EXIT(
        {
          ::setenv("DISPLAY", display, 1);
          std::exit(startMonitor(&record) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
