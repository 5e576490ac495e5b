// The tap callback's verdicts and reports, driven with hand-made events.
#include "test_support.h"

namespace tamsel::testing {
namespace {

constexpr uint64_t kCmd = ev::kFlagMaskCommand;
constexpr uint64_t kShift = ev::kFlagMaskShift;
constexpr uint64_t kFn = ev::kFlagMaskSecondaryFn;

ev::Event down(int64_t code) { return keyEvent(ev::kEventKeyDown, code); }
ev::Event up(int64_t code) { return keyEvent(ev::kEventKeyUp, code); }
// `f` is the whole modifier mask the event carries, so 0 means that no modifier is down any more.
ev::Event flags(int64_t code, uint64_t f) { return keyEvent(ev::kEventFlagsChanged, code, f); }

// The monitor with the recording callback stored, whether or not the window server gave
// it a tap: these tests hand events to the tap callback themselves.
class EventHandling : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    // A fixed layout makes the key names in the expected reports predictable.
    setLayout("us");
    monitor().startMonitor(recordingCallback);
    // The stored callback is what these tests depend on; without it every event would pass
    // unjudged and unreported.
    ASSERT_EQ(monitor().callback(), &recordingCallback);
  }
};

// The verdict comes back at once from each call, while the reports stay queued until
// drainMainQueue runs them. That is why the verdicts are checked first and the list must still be
// empty after the fourth event.
TEST_F(EventHandling, DictationShortcutIsSwallowedWhileHeldAndReportedAfterwards) {
  detector().updateTargetShortcuts({{"LeftCmd", "Space"}, {"Fn"}});
  EXPECT_TRUE(passes(flags(55, kCmd)));
  EXPECT_FALSE(passes(down(49)));
  // By the time of this release the shortcut is no longer complete, but the press was swallowed,
  // so the release has to be swallowed with it.
  EXPECT_FALSE(passes(up(49)));
  EXPECT_TRUE(passes(flags(55, 0)));
  EXPECT_TRUE(heard().empty()) << "reports wait for the main queue";

  drainMainQueue();
  const auto got = heard();
  ASSERT_EQ(got.size(), 4u);
  struct Expected {
    int32_t code;
    const char* name;
    int32_t state;
    int32_t blocked;
    std::vector<int32_t> pressed;
  };
  const Expected want[] = {
      {55, "LeftCmd", 1, 0, {55}}, {49, "Space", 1, 1, {55, 49}}, {49, "Space", 0, 1, {55}}, {55, "LeftCmd", 0, 0, {}}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].keyCode, want[i].code);
    EXPECT_EQ(got[i].keyName, want[i].name);
    EXPECT_EQ(got[i].keyState, want[i].state);
    EXPECT_EQ(got[i].isBlocked, want[i].blocked);
    EXPECT_EQ(got[i].pressedCodes(), want[i].pressed);
    EXPECT_TRUE(got[i].onMainThread);
  }
  // Compared as text, which also pins the member order and the absence of spaces that hosts
  // receive.
  EXPECT_EQ(got[1].pressedKeys,
            R"([{"keyCode":55,"keyName":"LeftCmd","enKeyName":"LeftCmd"},)"
            R"({"keyCode":49,"keyName":"Space","enKeyName":"Space"}])");
  EXPECT_EQ(got[3].pressedKeys, "[]");
}

// Fn is a modifier, so its press and release arrive as the same event type and only the flag tells
// them apart; both have to be blocked.
TEST_F(EventHandling, FnAloneIsSwallowedOnPressAndRelease) {
  detector().updateTargetShortcuts({{"Fn"}});
  EXPECT_FALSE(passes(flags(63, kFn)));
  EXPECT_FALSE(passes(flags(63, 0)));
  drainMainQueue();
  const auto got = heard();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::tie(got[0].keyCode, got[0].keyName, got[0].keyState, got[0].isBlocked),
            std::make_tuple(63, std::string("Fn"), 1, 1));
  EXPECT_EQ(got[0].pressedKeys, R"([{"keyCode":63,"keyName":"Fn","enKeyName":"Fn"}])");
  EXPECT_EQ(std::tie(got[1].keyCode, got[1].keyState, got[1].isBlocked), std::make_tuple(63, 0, 1));
  EXPECT_EQ(got[1].pressedKeys, "[]");
}

// A modifier key, the flag it sets and the other key that shares this flag.
struct ModifierCase {
  int32_t code;
  uint64_t flag;
  int32_t sibling;
};

TEST_F(EventHandling, EachModifierReadsItsOwnFlag) {
  const ModifierCase cases[] = {{55, kCmd, 54},
                                {54, kCmd, 55},
                                {56, kShift, 60},
                                {60, kShift, 56},
                                {58, ev::kFlagMaskAlternate, 61},
                                {61, ev::kFlagMaskAlternate, 58},
                                {59, ev::kFlagMaskControl, 62},
                                {62, ev::kFlagMaskControl, 59},
                                {63, kFn, 179},
                                {179, kFn, 63}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(KeyboardMonitor::getOtherModifierKey(c.code), c.sibling);
    // The extra Caps Lock bit must not disturb the reading, and in the next check every bit except
    // the key's own is set and the answer is still 0.
    EXPECT_EQ(KeyboardMonitor::getModifierKeyState(c.code, c.flag | ev::kFlagMaskAlphaShift), 1);
    EXPECT_EQ(KeyboardMonitor::getModifierKeyState(c.code, ~c.flag), 0);
    clearHeard();
    // With the sibling not held, the flag alone decides: set means a press, clear a release. No
    // target is configured, so both events pass.
    EXPECT_TRUE(passes(flags(c.code, c.flag)));
    EXPECT_EQ(detector().pressingKeycodes(), std::vector<int32_t>{c.code});
    EXPECT_TRUE(passes(flags(c.code, 0)));
    EXPECT_TRUE(detector().pressingKeycodes().empty());
    drainMainQueue();
    ASSERT_EQ(heard().size(), 2u);
    EXPECT_EQ(heard()[0].keyState, 1);
    EXPECT_EQ(heard()[1].keyState, 0);
  }
  // Key 57 counts as no modifier here: it has no sibling, and even a mask with all bits set gives
  // it no state.
  EXPECT_EQ(KeyboardMonitor::getOtherModifierKey(57), -1);
  EXPECT_EQ(KeyboardMonitor::getModifierKeyState(57, ~0ull), -1);
}

// The flag alone cannot tell this release from a press, so the held list has to decide. At the
// third event 56 and its sibling 60 are both held and the flag is still set, which is read as 56
// coming up; at the fourth the flag is clear and 60 goes too.
TEST_F(EventHandling, ReleasingOneOfTwoHeldShiftsIsReadAsItsRelease) {
  passes(flags(56, kShift));
  passes(flags(60, kShift));
  EXPECT_EQ(detector().pressingKeycodes(), (std::vector<int32_t>{56, 60}));
  passes(flags(56, kShift));  // left Shift up, right still down: the flag stays set
  EXPECT_EQ(detector().pressingKeycodes(), (std::vector<int32_t>{60}));
  passes(flags(60, 0));
  EXPECT_TRUE(detector().pressingKeycodes().empty());
  drainMainQueue();
  std::vector<std::pair<int32_t, int32_t>> states;
  for (const auto& h : heard()) states.emplace_back(h.keyCode, h.keyState);
  EXPECT_EQ(states, (std::vector<std::pair<int32_t, int32_t>>{{56, 1}, {60, 1}, {56, 0}, {60, 0}}));
}

TEST_F(EventHandling, AutoRepeatOfACompletingKeyIsSwallowedEachTime) {
  detector().updateTargetShortcuts({{"LeftCmd", "Space"}});
  passes(flags(55, kCmd));
  // The first press completes the shortcut and the other two are repeats with no release between
  // them; each needs its own blocking verdict.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(passes(down(49)));
  drainMainQueue();
  ASSERT_EQ(heard().size(), 4u);
  // Starts at 1 because report 0 is the Command press.
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(heard()[i].keyState, 1);
    EXPECT_EQ(heard()[i].isBlocked, 1);
    EXPECT_EQ(heard()[i].pressedCodes(), (std::vector<int32_t>{55, 49}));
  }
}

// Whatever the flags say, a flags-changed event whose code is not a modifier leaves no trace in
// the reports or the held list. Code 49 shows that even an ordinary key is ignored when it comes
// with this event type.
TEST_F(EventHandling, FlagsChangedOfAKeyThatIsNoModifierPassesUnreported) {
  for (int64_t code : {57, 49, 0, -3}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(passes(flags(code, ev::kFlagMaskAlphaShift)));
    EXPECT_TRUE(passes(flags(code, 0)));
  }
  drainMainQueue();
  EXPECT_TRUE(heard().empty());
  EXPECT_TRUE(detector().pressingKeycodes().empty());
}

// The marker is honoured whatever the event type, so even a tap-disabled event that carries it
// starts no restart, and a marked Command or Space event never touches the held keys.
TEST_F(EventHandling, MockEventsAreSwallowedRecordedAndNotReported) {
  detector().updateTargetShortcuts({{"LeftCmd", "Space"}});
  const uint32_t types[] = {ev::kEventKeyDown, ev::kEventKeyUp, ev::kEventFlagsChanged,
                            ev::kEventTapDisabledByTimeout, 77};
  int32_t code = 0;
  for (uint32_t type : types) {
    SCOPED_TRACE(type);
    // Each type gets its own key code, 1 to 5, so that one event's record cannot stand in for
    // another's.
    EXPECT_FALSE(passes(keyEvent(type, ++code, kCmd, TAMSEL_MOCK_EVENT_MARKER)));
    EXPECT_TRUE(monitor().watcherResults().at(code));
  }
  EXPECT_FALSE(monitor().isRestarting());
  EXPECT_TRUE(detector().pressingKeycodes().empty());
  // Only the exact marker counts.
  EXPECT_TRUE(passes(keyEvent(ev::kEventKeyDown, 49, 0, TAMSEL_MOCK_EVENT_MARKER + 1)));
  drainMainQueue();
  // Only the event whose marker is off by one was treated as a real key press.
  ASSERT_EQ(heard().size(), 1u);
  EXPECT_EQ(heard()[0].keyCode, 49);
}

TEST_F(EventHandling, WithoutACallbackEverythingPassesAndNothingHappens) {
  monitor().stopMonitor();
  detector().updateTargetShortcuts({{"LeftCmd", "Space"}});
  // Puts Command in the held list directly, so the Space press below would complete the target if
  // it were judged. The list must still be {55} at the end, although a Command release is among
  // the events.
  detector().handleKeyDown(55);
  const ev::Event events[] = {down(49), up(49), flags(55, 0), keyEvent(ev::kEventKeyDown, 1, 0, TAMSEL_MOCK_EVENT_MARKER),
                              keyEvent(ev::kEventTapDisabledByTimeout, 0),
                              keyEvent(ev::kEventTapDisabledByUserInput, 0)};
  for (const auto& e : events) EXPECT_TRUE(passes(e)) << e.type;
  EXPECT_FALSE(monitor().isRestarting());
  EXPECT_EQ(detector().pressingKeycodes(), std::vector<int32_t>{55});
  EXPECT_TRUE(monitor().watcherResults().empty());
  drainMainQueue();
  EXPECT_TRUE(heard().empty());
}

// An event that is neither a press, a release nor a modifier change has no key state and is
// reported with -1. It passes although its key is a target, and it does not enter the held list.
TEST_F(EventHandling, OtherEventTypesAreReportedWithoutAState) {
  detector().updateTargetShortcuts({{"Space"}});
  EXPECT_TRUE(passes(keyEvent(5, 49)));
  drainMainQueue();
  ASSERT_EQ(heard().size(), 1u);
  EXPECT_EQ(std::tie(heard()[0].keyCode, heard()[0].keyState, heard()[0].isBlocked), std::make_tuple(49, -1, 0));
  EXPECT_TRUE(detector().pressingKeycodes().empty());
}

// `field` is the 64-bit value put into the event, `code` the 32-bit key code expected from it.
struct OddCodeCase {
  const char* label;
  int64_t field;
  int32_t code;
  const char* name;
};

// Codes without a known name become "unknown-" plus the number, so -5 gives two dashes. A wide
// value keeps its low 32 bits: 2^32 + 49 becomes 49 and is named Space. The release must cut the
// code the same way, or the key would stay held into the next case.
TEST_F(EventHandling, OddKeyCodesAreNamedAndHeldLikeAnyOther) {
  const OddCodeCase cases[] = {
      {"unknown code", 66, 66, "unknown-66"},
      {"beyond 16 bits", 70000, 70000, "unknown-70000"},
      {"negative", -5, -5, "unknown--5"},
      {"wider than 32 bits is cut to 32", (int64_t{1} << 32) + 49, 49, "Space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    clearHeard();
    EXPECT_TRUE(passes(down(c.field)));
    EXPECT_EQ(detector().pressingKeycodes(), std::vector<int32_t>{c.code});
    EXPECT_TRUE(passes(up(c.field)));
    drainMainQueue();
    ASSERT_EQ(heard().size(), 2u);
    EXPECT_EQ(heard()[0].keyCode, c.code);
    EXPECT_EQ(heard()[0].keyName, c.name);
    const auto pressed = nlohmann::json::parse(heard()[0].pressedKeys);
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0]["keyName"], c.name);
    // Unknown codes have a made-up display name but an empty US name.
    EXPECT_EQ(pressed[0]["enKeyName"], c.code == 49 ? "Space" : "");
  }
}

// The list keeps the order given, and each key carries its name on the current layout beside its
// US name, which is empty when there is none. No held keys give "[]", never an empty string.
TEST_F(EventHandling, PressedKeysJsonNamesKeysOnTheCurrentLayout) {
  setLayout("de");
  EXPECT_EQ(KeyboardMonitor::pressedKeysJson({55, 44, 27}),
            R"([{"keyCode":55,"keyName":"LeftCmd","enKeyName":"LeftCmd"},)"
            R"({"keyCode":44,"keyName":"-","enKeyName":"/"},)"
            R"({"keyCode":27,"keyName":"SS","enKeyName":""}])");
  EXPECT_EQ(KeyboardMonitor::pressedKeysJson({}), "[]");
}

// The report is queued while the callback is stored and runs after the stop, so delivering it
// cannot depend on the monitor still holding a callback when the queue is served. A host must
// therefore expect calls after stopMonitor returns.
TEST_F(EventHandling, AReportQueuedBeforeStopStillReachesItsCallback) {
  EXPECT_TRUE(passes(down(49)));
  monitor().stopMonitor();
  drainMainQueue();
  ASSERT_EQ(heard().size(), 1u);
  EXPECT_EQ(heard()[0].keyCode, 49);
}

}  // namespace
}  // namespace tamsel::testing
