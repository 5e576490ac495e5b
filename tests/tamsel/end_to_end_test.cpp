// The monitor on the simulated desktop: the user presses keys, the window server routes
// them through the tap, the focused text field receives what passed, and the host hears
// every event through the C exports' callback.
#include "test_support.h"

#include <platform/clock.h>

#include <thread>

namespace tamsel::testing {
namespace {

using Seen = ObserverTap::Seen;
using platform::sim::pressKey;

// One frontmost application with an empty, focused text area, so a key that gets past the monitor
// shows up as text the tests can read.
constexpr const char* kEditor = R"({
  "keyboard": {"layout": "us"},
  "applications": [{
    "pid": 501, "name": "TextEdit",
    "windows": [{"id": "window", "children": [{"id": "doc", "role": "AXTextArea", "value": ""}]}],
    "focusedWindow": "window", "focusedElement": "doc"
  }],
  "frontmost": 501
})";

std::string documentText() {
  auto text = platform::sim::focusedText();
  // The placeholder keeps a lost focus from passing for an empty document.
  return text ? text->value : "<no focused text>";
}

// The user's keys: (code, down) in order.
void keys(std::initializer_list<std::pair<int, bool>> presses) {
  // A failed assertion returns from this helper only: the remaining presses are skipped, but the
  // calling test goes on.
  for (auto [code, down] : presses) ASSERT_TRUE(pressKey(code, down));
}

// Runs the whole road from key press to report, with the editor loaded anew for each test so that
// text typed by one test does not count in the next.
class EndToEnd : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    auto loaded = platform::sim::loadScenario(kEditor);
    ASSERT_TRUE(loaded) << loaded.reason;
  }

  // Serves the main loop until the window server is idle and the reports have run.
  static void deliver() { ASSERT_TRUE(platform::sim::runUntilEventsDelivered(10)); }

  // Reduces the reports to (key code, state) in the order heard, where 1 is a press and 0 a
  // release.
  static std::vector<std::pair<int32_t, int32_t>> statesHeard() {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& h : heard()) out.emplace_back(h.keyCode, h.keyState);
    return out;
  }
};

// Command alone completes neither target, so its press passes; Space then completes the first one
// and is swallowed. The release of Space is swallowed as well, although Space is no longer in the
// held list by then, so the application sees neither half of the key.
TEST_F(EndToEnd, DictationShortcutRoad) {
  updateTargetShortcuts(R"([["LeftCmd","Space"],["Fn"]])");
  ObserverTap observer;
  ASSERT_TRUE(observer.ok());
  ASSERT_TRUE(startMonitor(recordingCallback));

  keys({{55, true}, {49, true}, {49, false}, {55, false}});
  // Nothing is reported before the host serves the main queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(heard().empty());
  // Stops as soon as the four reports are in and gives up after 50 rounds, so a lost report fails
  // the size check below instead of hanging the test.
  for (int i = 0; i < 50 && heard().size() < 4; ++i) processEvents();

  const auto got = heard();
  ASSERT_EQ(got.size(), 4u);
  struct Expected {
    int32_t code;
    const char* name;
    int32_t state;
    int32_t blocked;
    const char* pressed;
  };
  // The pressed list shows the state after the event: Space is in the list of its own press and
  // already gone from that of its release.
  const Expected want[] = {
      {55, "LeftCmd", 1, 0, R"([{"keyCode":55,"keyName":"LeftCmd","enKeyName":"LeftCmd"}])"},
      {49, "Space", 1, 1,
       R"([{"keyCode":55,"keyName":"LeftCmd","enKeyName":"LeftCmd"},{"keyCode":49,"keyName":"Space","enKeyName":"Space"}])"},
      {49, "Space", 0, 1, R"([{"keyCode":55,"keyName":"LeftCmd","enKeyName":"LeftCmd"}])"},
      {55, "LeftCmd", 0, 0, "[]"},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].keyCode, want[i].code);
    EXPECT_EQ(got[i].keyName, want[i].name);
    EXPECT_EQ(got[i].keyState, want[i].state);
    EXPECT_EQ(got[i].isBlocked, want[i].blocked);
    // Both sides are parsed so that spacing and member order in the JSON do not matter here.
    EXPECT_EQ(nlohmann::json::parse(got[i].pressedKeys), nlohmann::json::parse(want[i].pressed));
    EXPECT_TRUE(got[i].onMainThread);
  }
  // Only the two passed events went on; Space never reached the application.
  deliver();
  // A modifier sends the same event type on press and release, hence two equal entries.
  EXPECT_EQ(observer.seen(), (std::vector<Seen>{{ev::kEventFlagsChanged, 55}, {ev::kEventFlagsChanged, 55}}));

  // Keys outside the shortcut type as usual.
  keys({{0, true}, {0, false}, {49, true}, {49, false}});
  deliver();
  // With Command up, Space no longer completes a target and types normally.
  EXPECT_EQ(documentText(), "a ");
}

// Left Shift is held throughout, so the A pressed after the shortcut comes out as a capital, and a
// leaked Space would show in front of it. Swallowing affects only delivery: all six events are
// still reported.
TEST_F(EndToEnd, SwallowedKeysNeverReachTheFocusedText) {
  updateTargetShortcuts(R"([["LeftShift","Space"]])");
  ASSERT_TRUE(startMonitor(recordingCallback));
  keys({{56, true}, {49, true}, {49, false}, {0, true}, {0, false}, {56, false}});
  deliver();
  EXPECT_EQ(documentText(), "A");  // Shift-Space swallowed, Shift-A typed
  EXPECT_EQ(statesHeard(), (std::vector<std::pair<int32_t, int32_t>>{{56, 1}, {49, 1}, {49, 0}, {0, 1}, {0, 0}, {56, 0}}));
}

// A target of one key is complete at that key's own press. The release must be swallowed too,
// though the held list is empty after it, or the observer would see half a key press.
TEST_F(EndToEnd, FnAloneIsSwallowed) {
  updateTargetShortcuts(R"([["Fn"]])");
  ObserverTap observer;
  ASSERT_TRUE(startMonitor(recordingCallback));
  keys({{63, true}, {63, false}});
  deliver();
  ASSERT_EQ(heard().size(), 2u);
  EXPECT_EQ(std::tie(heard()[0].keyCode, heard()[0].keyName, heard()[0].keyState, heard()[0].isBlocked),
            std::make_tuple(63, std::string("Fn"), 1, 1));
  EXPECT_EQ(heard()[0].pressedCodes(), std::vector<int32_t>{63});
  EXPECT_EQ(std::tie(heard()[1].keyState, heard()[1].isBlocked, heard()[1].pressedKeys),
            std::make_tuple(0, 1, std::string("[]")));
  EXPECT_TRUE(observer.seen().empty());
}

// Both Shift keys share one flag, which stays set when the left one comes up while the right is
// down. The third event must still be reported as a release of 56, leaving 60 as the only held
// key.
TEST_F(EndToEnd, BothShiftKeysFollowTheSiblingRule) {
  ASSERT_TRUE(startMonitor(recordingCallback));
  keys({{56, true}, {60, true}, {56, false}, {60, false}});
  deliver();
  EXPECT_EQ(statesHeard(), (std::vector<std::pair<int32_t, int32_t>>{{56, 1}, {60, 1}, {56, 0}, {60, 0}}));
  const auto got = heard();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].pressedCodes(), (std::vector<int32_t>{56, 60}));
  EXPECT_EQ(got[2].pressedCodes(), std::vector<int32_t>{60});
  EXPECT_EQ(got[3].pressedCodes(), std::vector<int32_t>{});
}

// Repeated presses of 49 with no release between them stand for auto-repeat. Each is blocked and
// reported as a press, yet 49 appears just once in the held list.
TEST_F(EndToEnd, AutoRepeatIsSwallowedAndReportedEachTime) {
  updateTargetShortcuts(R"([["LeftCmd","Space"]])");
  ASSERT_TRUE(startMonitor(recordingCallback));
  keys({{55, true}, {49, true}, {49, true}, {49, true}, {49, false}, {55, false}});
  deliver();
  const auto got = heard();
  ASSERT_EQ(got.size(), 6u);
  for (size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(got[i].keyState, 1);
    EXPECT_EQ(got[i].isBlocked, 1);
    EXPECT_EQ(got[i].pressedCodes(), (std::vector<int32_t>{55, 49}));
  }
}

// Key 57 reaches the observer but produces no report, and its effect is kept: the A typed after it
// arrives as a capital.
TEST_F(EndToEnd, CapsLockPassesUnreported) {
  ObserverTap observer;
  ASSERT_TRUE(startMonitor(recordingCallback));
  keys({{57, true}, {57, false}, {0, true}, {0, false}});
  deliver();
  EXPECT_EQ(statesHeard(), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {0, 0}}));
  EXPECT_EQ(observer.seen().front(), (Seen{ev::kEventFlagsChanged, 57}));
  EXPECT_EQ(documentText(), "A");
}

// The release carries code 115 while the press carried 123. It must take the arrow out of the held
// list, or 123 would appear held in later reports; the report itself still names the key that came
// up.
TEST_F(EndToEnd, HomeReleaseEndsTheLeftArrow) {
  ASSERT_TRUE(startMonitor(recordingCallback));
  keys({{55, true}, {123, true}, {115, false}});  // the arrow went down with Fn, comes up as Home
  deliver();
  ASSERT_EQ(heard().size(), 3u);
  EXPECT_EQ(heard()[1].pressedCodes(), (std::vector<int32_t>{55, 123}));
  EXPECT_EQ(heard()[2].keyName, "Home");
  EXPECT_EQ(heard()[2].pressedCodes(), std::vector<int32_t>{55});
}

TEST_F(EndToEnd, KeysHeldLongerThanTenSecondsAreDroppedAtTheNextPress) {
  ASSERT_TRUE(startMonitor(recordingCallback));
  keys({{48, true}, {56, true}});  // Tab and left Shift, releases never arrive
  deliver();
  // Moves the platform's clock 11 seconds on without waiting. At the next press Tab is dropped
  // from the held list, while left Shift, held just as long, stays: {48, 56} becomes {56, 0}.
  platform::clock::advance(11);
  keys({{0, true}});
  deliver();
  EXPECT_EQ(heard().back().pressedCodes(), (std::vector<int32_t>{56, 0}));
}

TEST_F(EndToEnd, MockEventsAreSwallowedAndRecorded) {
  ObserverTap observer;
  ASSERT_TRUE(startMonitor(recordingCallback));
  auto source = ev::createEventSource(ev::kEventSourceStateCombinedSessionState);
  ASSERT_TRUE(source);
  // The marker travels in the source's user data, so both events made from this source are
  // recognised as mock events.
  source->userData = TAMSEL_MOCK_EVENT_MARKER;
  for (bool down : {true, false}) {
    auto event = ev::createKeyboardEvent(source.get(), 0, down);
    ASSERT_TRUE(event);
    ev::post(ev::kHIDEventTap, event.get());
  }
  deliver();
  EXPECT_TRUE(heard().empty());
  EXPECT_TRUE(observer.seen().empty());
  EXPECT_EQ(documentText(), "");
  // Results are looked up by key code, here 0; `at` throws when nothing was recorded, which fails
  // the test as well.
  EXPECT_TRUE(KeyboardMonitor::shared().watcherResults().at(0));
}

// A matching target is set, yet Shift-Space still types a space and the detector holds no keys:
// without a callback the events are neither judged nor tracked.
TEST_F(EndToEnd, WithoutACallbackEveryKeyPasses) {
  updateTargetShortcuts(R"([["LeftShift","Space"]])");
  ASSERT_TRUE(startMonitor(nullptr));
  keys({{56, true}, {49, true}, {49, false}, {56, false}});
  deliver();
  EXPECT_EQ(documentText(), " ");
  EXPECT_TRUE(ShortcutDetector::shared().pressingKeycodes().empty());
  platform::sim::disableTapsByUserInput();
  deliver();
  EXPECT_EQ(platform::sim::enabledTapCount(), 0);  // no callback, no restart
  EXPECT_FALSE(KeyboardMonitor::shared().isRestarting());
}

// One key pressed together with left Command under a given layout. An absent `layout` means no
// input source, and an empty `enKeyName` means that no US name is reported for the key.
struct LayoutCase {
  const char* label;
  std::optional<std::string> layout;
  int keyCode;
  std::string targets;
  bool swallowed;
  std::string keyName;
  std::string enKeyName;
};

TEST_F(EndToEnd, NamesAndMatchesFollowTheLayout) {
  // A target matches by the key's name on the current layout or by its reported US name: on "de",
  // key 44 answers to both "-" and "/". Key 27 reports no US name there, so a "-" target does not
  // catch it, and only "SS" does.
  const LayoutCase cases[] = {
      {"de minus by its name", "de", 44, R"([["LeftCmd","-"]])", true, "-", "/"},
      {"de minus by its US name", "de", 44, R"([["LeftCmd","/"]])", true, "-", "/"},
      {"de sharp s has no US name", "de", 27, R"([["LeftCmd","-"]])", false, "SS", ""},
      {"de sharp s by its name", "de", 27, R"([["LeftCmd","SS"]])", true, "SS", ""},
      {"de dead key falls back", "de", 24, R"([["LeftCmd","="]])", true, "=", "="},
      {"fr a on the q key", "fr", 12, R"([["LeftCmd","A"]])", true, "A", ""},
      {"fr: the q key is not Q", "fr", 12, R"([["LeftCmd","Q"]])", false, "A", ""},
      {"us slash", "us", 44, R"([["LeftCmd","/"]])", true, "/", "/"},
      {"no input source", std::nullopt, 44, R"([["LeftCmd","/"]])", true, "/", "/"},
  };
  // Started once for all the cases, so each layout change has to take effect while the monitor is
  // running.
  ASSERT_TRUE(startMonitor(recordingCallback));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    clearHeard();
    ASSERT_TRUE(platform::sim::setKeyboardLayout(c.layout));
    updateTargetShortcuts(c.targets.c_str());
    keys({{55, true}, {c.keyCode, true}, {c.keyCode, false}, {55, false}});
    deliver();
    const auto got = heard();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].keyName, c.keyName);
    // Index 0 is the Command press, so index 1 is the press of the key under test.
    EXPECT_EQ(got[1].isBlocked, c.swallowed ? 1 : 0);
    const auto pressed = nlohmann::json::parse(got[1].pressedKeys);
    ASSERT_EQ(pressed.size(), 2u);
    EXPECT_EQ(pressed[1]["keyName"], c.keyName);
    EXPECT_EQ(pressed[1]["enKeyName"], c.enKeyName);
  }
}

}  // namespace
}  // namespace tamsel::testing
