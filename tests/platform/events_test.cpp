// Window server: taps (order, swallow and pass, masks, disable notices, timeouts, refusal,
// lifetime), posting from any thread, event creation, the user's keyboard, and the
// "windowServer" scenario section.
#include <platform/clock.h>
#include <platform/dispatch.h>
#include <platform/events.h>
#include <platform/sim/desktop.h>
#include <platform/sim/faults.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace ev = platform::events;
namespace sim = platform::sim;
using platform::RunLoop;
using platform::RunLoopMode;

// Default mask of TestTap::create. It leaves out the disable notices, yet those reach a tap
// whatever its mask, so expected type lists have to include them.
constexpr uint64_t kKeyMask =
    ev::eventMaskBit(ev::kEventKeyDown) | ev::eventMaskBit(ev::kEventKeyUp) | ev::eventMaskBit(ev::kEventFlagsChanged);

// Shared by all recorders, so sequence numbers can be compared between taps and across threads. It
// is not reset between tests: compare the numbers, don't expect particular values.
std::atomic<int> gSequence{0};

// What one tap saw, and what it answers.
struct Recorder {
  // Holds copied fields instead of the event pointer, so an entry stays readable after the
  // callback has returned and shows the event as it was before the hook below could change it.
  struct Seen {
    uint32_t type;
    int64_t keyCode;
    uint64_t flags;
    bool autoRepeat;
    int64_t userData;
    int sequence;
    std::thread::id thread;
  };
  // Guards seen alone. Tests set swallow and during before they post, so the callback reads those
  // two without the lock.
  std::mutex mutex;
  std::vector<Seen> seen;
  bool swallow = false;
  std::function<void(ev::Event*)> during;  // runs inside the callback

  // Info is the Recorder handed to tapCreate and is used unchecked, so a tap created with null
  // info must not receive an event. The order is record, run the hook, then answer: null swallows
  // the event, and returning the same pointer passes it on.
  static ev::Event* callback(void*, uint32_t type, ev::Event* event, void* info) {
    auto* self = static_cast<Recorder*>(info);
    {
      // The lock ends with this block, before the hook runs. A hook that blocks for long therefore
      // doesn't keep the test thread from reading what was recorded.
      std::lock_guard lock(self->mutex);
      self->seen.push_back({type, ev::getIntegerValueField(event, ev::kFieldKeyboardEventKeycode), ev::getFlags(event),
                            event->autoRepeat, ev::getIntegerValueField(event, ev::kFieldEventSourceUserData),
                            gSequence++, std::this_thread::get_id()});
    }
    if (self->during) self->during(event);
    return self->swallow ? nullptr : event;
  }

  // Returns a copy taken under the lock, so a test can walk the list while a tap on another thread
  // is still recording.
  std::vector<Seen> events() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::vector<uint32_t> types() {
    std::vector<uint32_t> out;
    for (auto& s : events()) out.push_back(s.type);
    return out;
  }
  std::vector<int64_t> keyCodes() {
    std::vector<int64_t> out;
    for (auto& s : events()) out.push_back(s.keyCode);
    return out;
  }
};

// A tap with its recorder, its source on a run loop.
struct TestTap {
  // The tap keeps a raw pointer to this member. Declared first, it is destroyed last, after the
  // tap and source; the address also means a TestTap must stay where it is once created.
  Recorder recorder;
  std::shared_ptr<ev::EventTap> tap;
  std::shared_ptr<platform::RunLoopSource> source;

  // Stops at the first failure and returns false. If just the source fails, tap stays set and the
  // destructor cleans it up. A null loop leaves the source unattached, so the callback cannot run
  // until a test adds the source to a loop itself.
  bool create(uint64_t mask = kKeyMask, RunLoop* loop = &RunLoop::main(), int placement = ev::kHeadInsertEventTap,
              int options = ev::kEventTapOptionDefault, int location = ev::kHIDEventTap) {
    tap = ev::tapCreate(location, placement, options, mask, &Recorder::callback, &recorder);
    if (!tap) return false;
    source = ev::createRunLoopSource(*tap, 0);
    if (!source) return false;
    if (loop) loop->addSource(source, RunLoopMode::Common);
    return true;
  }
  // Can be called early and again by the destructor, since the second call finds tap null. The
  // recorder survives it, which matters when a callback is still running on another thread.
  void destroy() {
    if (tap) {
      ev::tapEnable(*tap, false);
      ev::invalidate(*tap);
    }
    tap.reset();
    source.reset();
  }
  ~TestTap() { destroy(); }
};

// A thread serving its own run loop until stopped.
class LoopThread {
 public:
  // Blocks until the new thread has published its loop. RunLoop::current() belongs to the calling
  // thread, so the pointer has to be fetched over there, and loop() is usable as soon as
  // construction ends.
  LoopThread() {
    auto got = ready_.get_future();
    thread_ = std::thread([this] {
      ready_.set_value(&RunLoop::current());
      while (!stop_) {
        // The stop flag is read only between slices, so a slice of 0.01 s keeps the destructor's
        // join short.
        RunLoop::current().runInMode(RunLoopMode::Default, 0.01, false);
        std::this_thread::yield();
      }
    });
    loop_ = got.get();
    id_ = thread_.get_id();
  }
  // The loop belongs to this thread, so declare a LoopThread before the taps attached to it:
  // locals are destroyed in reverse, which takes the taps down first.
  ~LoopThread() {
    stop_ = true;  // the loop runs in short slices; the thread owns (and ends) it
    thread_.join();
  }
  RunLoop& loop() { return *loop_; }
  std::thread::id id() const { return id_; }

 private:
  std::promise<RunLoop*> ready_;
  std::atomic<bool> stop_{false};
  RunLoop* loop_ = nullptr;
  std::thread thread_;
  std::thread::id id_;
};

// Only hands the event over: follow it with runUntilEventsDelivered before checking a recorder.
// The event is released on return, often before a tap has seen it. A failed assertion here leaves
// this helper, not the calling test.
void postKey(uint16_t keyCode, bool down, uint64_t flags = 0, const ev::EventSource* source = nullptr) {
  auto event = ev::createKeyboardEvent(source, keyCode, down);
  ASSERT_NE(event, nullptr);
  ev::setFlags(event.get(), flags);
  ev::post(ev::kHIDEventTap, event.get());
}

// The simulator's settings outlive a single test, so each test starts from the same ones: trusted,
// taps allowed, a timeout of 1.0 s, no armed faults and an empty log of posted events.
class WindowServer : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::setTrusted(true);
    sim::setRefuseTaps(false);
    sim::setTapTimeout(1.0);
    sim::faults::clear();
    // Leftover events are delivered before the log is cleared, so that nothing from an earlier
    // test turns up in this one.
    ASSERT_TRUE(sim::runUntilEventsDelivered());
    sim::clearPostedEvents();
  }
  void TearDown() override {
    // Taps that were locals of the test body are already gone by now, so what is still queued
    // drains without them.
    ASSERT_TRUE(sim::runUntilEventsDelivered());
    sim::faults::clear();
    sim::setTapTimeout(1.0);
  }
};

// ---- tap order, swallowing, masks --------------------------------------------------------

struct ChainCase {
  const char* name;
  bool olderSwallows;
  bool newerSwallows;
  // Expected results for the two later links in the chain. The newest tap has no such field
  // because it sees the event in each case.
  bool olderSees;
  bool applicationSees;
};

class TapChain : public WindowServer, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(TapChain, NewestTapSeesTheEventFirstAndASwallowStopsIt) {
  const ChainCase& c = GetParam();
  // A listen-only tap at the tail stands for the focused application: it sees what passed.
  TestTap application, older, newer;
  ASSERT_TRUE(application.create(kKeyMask, &RunLoop::main(), /*tail*/ 1, /*listen only*/ 1));
  // Both go in at the head, so the later one ends up in front. The chain runs newer, older,
  // application, although application was created first.
  ASSERT_TRUE(older.create());
  ASSERT_TRUE(newer.create());
  older.recorder.swallow = c.olderSwallows;
  newer.recorder.swallow = c.newerSwallows;

  postKey(0, true);
  ASSERT_TRUE(sim::runUntilEventsDelivered());

  // Has to be an assertion that stops the test, because the first entry is read below.
  ASSERT_EQ(newer.recorder.events().size(), 1u);
  EXPECT_EQ(older.recorder.events().size(), c.olderSees ? 1u : 0u);
  EXPECT_EQ(application.recorder.events().size(), c.applicationSees ? 1u : 0u);
  if (c.olderSees) {
    EXPECT_LT(newer.recorder.events()[0].sequence, older.recorder.events()[0].sequence);
  }
}

// With oldest_swallows, newer passes the event, older records it and returns null, and application
// gets nothing: counts of 1, 1 and 0.
INSTANTIATE_TEST_SUITE_P(Taps, TapChain,
                         ::testing::Values(ChainCase{"both_pass", false, false, true, true},
                                           ChainCase{"newest_swallows", false, true, false, false},
                                           ChainCase{"oldest_swallows", true, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowServer, TapSeesOnlyTheTypesInItsMask) {
  TestTap downs;
  ASSERT_TRUE(downs.create(ev::eventMaskBit(ev::kEventKeyDown)));
  postKey(4, true);
  postKey(4, false);
  // Key 56 is a shift key, so it yields flags-changed events. Of the four events sent here, just
  // the first key down matches the mask.
  ASSERT_TRUE(sim::pressKey(56, true));
  ASSERT_TRUE(sim::pressKey(56, false));
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  EXPECT_EQ(downs.recorder.types(), (std::vector<uint32_t>{ev::kEventKeyDown}));
}

TEST_F(WindowServer, ListenOnlyTapCannotSwallow) {
  TestTap listener, application;
  ASSERT_TRUE(application.create(kKeyMask, &RunLoop::main(), 1, 1));
  ASSERT_TRUE(listener.create(kKeyMask, &RunLoop::main(), 0, /*listen only*/ 1));
  // The callback now returns null, which must be ignored for a listen-only tap. The application
  // behind it still counts one event.
  listener.recorder.swallow = true;
  postKey(1, true);
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  EXPECT_EQ(listener.recorder.events().size(), 1u);
  EXPECT_EQ(application.recorder.events().size(), 1u);
}

TEST_F(WindowServer, ATapMayChangeTheEventItPasses) {
  TestTap application, changer;
  ASSERT_TRUE(application.create(kKeyMask, &RunLoop::main(), 1, 1));
  ASSERT_TRUE(changer.create());
  // The hook edits the event in place. The changer itself has already recorded flags of 0, while
  // the tap behind it sees the shift flag.
  changer.recorder.during = [](ev::Event* e) { ev::setFlags(e, ev::kFlagMaskShift); };
  postKey(2, true);
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  ASSERT_EQ(application.recorder.events().size(), 1u);
  EXPECT_EQ(application.recorder.events()[0].flags, ev::kFlagMaskShift);
}

TEST_F(WindowServer, EventsPostedAtTheSessionSkipTapsAtTheHidLevel) {
  TestTap hid, session;
  ASSERT_TRUE(hid.create());
  // The fifth argument puts this tap at the session level; the one above uses the default HID
  // level.
  ASSERT_TRUE(session.create(kKeyMask, &RunLoop::main(), 0, 0, /*session*/ 1));
  auto event = ev::createKeyboardEvent(nullptr, 3, true);
  ev::post(/*session*/ 1, event.get());
  // The same event enters a second time, now at the HID level, and passes both taps. That gives
  // one event for hid and two for session.
  ev::post(ev::kHIDEventTap, event.get());
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  EXPECT_EQ(hid.recorder.events().size(), 1u);
  EXPECT_EQ(session.recorder.events().size(), 2u);
}

// ---- threads ---------------------------------------------------------------------------------

TEST_F(WindowServer, EventsPostedFromAnotherThreadArriveInOrderOnTheTapsLoop) {
  TestTap onMain;
  LoopThread worker;
  TestTap onWorker;
  ASSERT_TRUE(onMain.create());
  // Neither tap swallows, so each key code has to reach both loops, and in the same order.
  ASSERT_TRUE(onWorker.create(kKeyMask, &worker.loop()));
  std::thread poster([] {
    for (uint16_t code = 0; code < 40; ++code) postKey(code, true);
  });
  // Joined before the main loop is served, so all 40 posts have to return without waiting for
  // delivery.
  poster.join();
  ASSERT_TRUE(sim::runUntilEventsDelivered());

  std::vector<int64_t> expected;
  for (int64_t code = 0; code < 40; ++code) expected.push_back(code);
  EXPECT_EQ(onMain.recorder.keyCodes(), expected);
  EXPECT_EQ(onWorker.recorder.keyCodes(), expected);
  for (auto& seen : onMain.recorder.events()) EXPECT_EQ(seen.thread, std::this_thread::get_id());
  // The order alone would not show where a callback ran; the recorded thread shows that each tap
  // is called on the loop its source was added to.
  for (auto& seen : onWorker.recorder.events()) EXPECT_EQ(seen.thread, worker.id());
}

TEST_F(WindowServer, PostReturnsAtOnceEvenWhileATapWaitsForItsLoop) {
  TestTap onMain;
  ASSERT_TRUE(onMain.create());
  // A post that waited for the tap's answer would block here, because this thread is the one that
  // serves the tap.
  for (int i = 0; i < 5; ++i) postKey(7, true);  // the main loop is not served meanwhile
  EXPECT_TRUE(onMain.recorder.events().empty());
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  EXPECT_EQ(onMain.recorder.events().size(), 5u);
}

// ---- disabling ---------------------------------------------------------------------------------

TEST_F(WindowServer, UserInputDisableNoticeArrivesWhateverTheMaskAndSilencesTheTapUntilEnabled) {
  TestTap tap;
  // The mask names key downs alone, so the notice expected below gets through without being asked
  // for.
  ASSERT_TRUE(tap.create(ev::eventMaskBit(ev::kEventKeyDown)));
  EXPECT_TRUE(ev::tapIsEnabled(*tap.tap));
  // Counted as a difference, so the check doesn't depend on how many other taps are enabled.
  const int enabledBefore = sim::enabledTapCount();

  sim::disableTapsByUserInput();
  EXPECT_FALSE(ev::tapIsEnabled(*tap.tap));
  EXPECT_EQ(sim::enabledTapCount(), enabledBefore - 1);
  // Lost, not held back: once the tap is enabled again the list grows by key 6 alone.
  postKey(5, true);
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  EXPECT_EQ(tap.recorder.types(), (std::vector<uint32_t>{ev::kEventTapDisabledByUserInput}));

  ev::tapEnable(*tap.tap, true);
  postKey(6, true);
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  EXPECT_EQ(tap.recorder.types(), (std::vector<uint32_t>{ev::kEventTapDisabledByUserInput, ev::kEventKeyDown}));
  EXPECT_EQ(tap.recorder.events().back().keyCode, 6);
}

TEST_F(WindowServer, DisabledTapSeesNothingAndGetsNoNotice) {
  TestTap tap;
  ASSERT_TRUE(tap.create());
  // Turning a tap off through tapEnable differs from the user-input case above: no notice follows,
  // so the recorder stays empty.
  ev::tapEnable(*tap.tap, false);
  postKey(5, true);
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  EXPECT_TRUE(tap.recorder.events().empty());
}

TEST_F(WindowServer, SlowCallbackIsDisabledByTimeoutAndTheEventGoesOnWithoutIt) {
  TestTap application, slow;
  ASSERT_TRUE(application.create(kKeyMask, &RunLoop::main(), 1, 1));
  ASSERT_TRUE(slow.create());
  slow.recorder.swallow = true;  // answered too late to count
  slow.recorder.during = [](ev::Event* e) {
    // The same hook also runs for the timeout notice. The type check keeps the notice from moving
    // the clock on again. The jump of 2.0 s exceeds the fixture's timeout of 1.0 s.
    if (e->type == ev::kEventKeyDown) platform::clock::advance(2.0);  // the callback takes too long
  };

  postKey(8, true);
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  // The slow tap answered null, yet key 8 arrives here, so the late answer was dropped.
  EXPECT_EQ(application.recorder.keyCodes(), (std::vector<int64_t>{8}));
  EXPECT_EQ(slow.recorder.types(), (std::vector<uint32_t>{ev::kEventKeyDown, ev::kEventTapDisabledByTimeout}));
  EXPECT_FALSE(ev::tapIsEnabled(*slow.tap));

  postKey(9, true);  // disabled: the slow tap hears nothing more
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  EXPECT_EQ(slow.recorder.events().size(), 2u);
  EXPECT_EQ(application.recorder.keyCodes(), (std::vector<int64_t>{8, 9}));
}

TEST_F(WindowServer, TapWhoseLoopIsNotServedTimesOutAndHearsOfItLater) {
  LoopThread worker;  // the application's tap keeps being served while time moves on
  TestTap application, unserved;
  // Served by the worker because the main thread is busy moving the clock below. On the main loop
  // this tap would go unserved too.
  ASSERT_TRUE(application.create(kKeyMask, &worker.loop(), 1, 1));
  // The source exists but belongs to no loop, so the callback cannot run and the server has to
  // give up waiting.
  ASSERT_TRUE(unserved.create(kKeyMask, /*no loop*/ nullptr));
  postKey(11, true);
  // Move platform time on until the window server gives up on the tap.
  for (int i = 0; i < 1000 && ev::tapIsEnabled(*unserved.tap); ++i) {
    // Advances in steps with short real pauses, so the server's own work can keep up between them.
    // The limit of 1000 rounds turns a tap that never times out into a failed check instead of a
    // hang.
    platform::clock::advance(1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  EXPECT_EQ(application.recorder.keyCodes(), (std::vector<int64_t>{11}));
  EXPECT_FALSE(ev::tapIsEnabled(*unserved.tap));
  EXPECT_TRUE(unserved.recorder.events().empty());

  // The notice was kept until the source got a loop. Key 11 is not replayed with it, as it has
  // already gone on to the application.
  RunLoop::main().addSource(unserved.source, RunLoopMode::Common);
  ASSERT_TRUE(platform::runMainUntil([&] { return !unserved.recorder.events().empty(); }, 5));
  EXPECT_EQ(unserved.recorder.types(), (std::vector<uint32_t>{ev::kEventTapDisabledByTimeout}));
}

// ---- creation and refusal --------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  bool trusted;
  bool refuse;
  bool created;
};

class TapRefusal : public WindowServer, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  // Restores trust and tap creation before the base class drains, so a refusing case cannot affect
  // the tests after it.
  void TearDown() override {
    sim::setTrusted(true);
    sim::setRefuseTaps(false);
    WindowServer::TearDown();
  }
};

TEST_P(TapRefusal, TapsNeedTrustAndAWillingWindowServer) {
  const RefusalCase& c = GetParam();
  sim::setTrusted(c.trusted);
  sim::setRefuseTaps(c.refuse);
  // Comparing with the count before shows that a refused creation leaves no tap behind: the
  // difference is 1 for "trusted" and 0 for the other two.
  const int before = sim::tapCount();
  TestTap tap;
  EXPECT_EQ(tap.create(), c.created);
  EXPECT_EQ(sim::tapCount(), before + (c.created ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Taps, TapRefusal,
                         ::testing::Values(RefusalCase{"trusted", true, false, true},
                                           RefusalCase{"untrusted", false, false, false},
                                           RefusalCase{"refused", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowServer, TapNeedsACallbackAndAKnownLocation) {
  // Each call has one thing wrong. This one lacks the callback, and the next has a valid callback
  // but a location of 7.
  EXPECT_EQ(ev::tapCreate(0, 0, 0, kKeyMask, nullptr, nullptr), nullptr);
  EXPECT_EQ(ev::tapCreate(7, 0, 0, kKeyMask, &Recorder::callback, nullptr), nullptr);
}

struct CreationFaultCase {
  const char* name;
  long failingCall;                                // which Events call of the sequence fails
  // Runs twice per case, so it has to build what it needs afresh each time.
  std::function<bool()> sequence;                  // true when the sequence produced everything
};

class CreationFaults : public WindowServer, public ::testing::WithParamInterface<CreationFaultCase> {};

TEST_P(CreationFaults, InjectedFailureGivesNull) {
  const CreationFaultCase& c = GetParam();
  // Armed just before the sequence, so failingCall counts from the sequence's first Events call.
  sim::faults::failNth(sim::faults::Category::Events, c.failingCall, false);
  EXPECT_FALSE(c.sequence());
  EXPECT_TRUE(c.sequence()) << "only the armed call fails";
}

// For key_up_after_key_down the key down is call 1 and succeeds, and the key up is call 2 and
// fails; the second run is past the armed call. The last two cases share one sequence:
// TestTap::create first makes the tap, then its run loop source, so 1 and 2 pick which step fails.
INSTANTIATE_TEST_SUITE_P(
    Events, CreationFaults,
    ::testing::Values(
        CreationFaultCase{"event_source", 1, [] { return ev::createEventSource(1) != nullptr; }},
        CreationFaultCase{"key_down", 1, [] { return ev::createKeyboardEvent(nullptr, 9, true) != nullptr; }},
        CreationFaultCase{"key_up_after_key_down", 2,
                          [] {
                            auto down = ev::createKeyboardEvent(nullptr, 9, true);
                            auto up = ev::createKeyboardEvent(nullptr, 9, false);
                            return down && up;
                          }},
        CreationFaultCase{"tap", 1, [] { TestTap t; return t.create(); }},
        CreationFaultCase{"run_loop_source", 2, [] { TestTap t; return t.create(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowServer, KeyboardEventsCarryTypeCodeNoFlagsAndTheSourcesUserData) {
  auto source = ev::createEventSource(ev::kEventSourceStateCombinedSessionState);
  ASSERT_NE(source, nullptr);
  // Set before the event is created, because the event takes its user data from the source. The
  // key up made without a source reads 0.
  source->userData = 0x5EED;
  auto down = ev::createKeyboardEvent(source.get(), 51, true);
  auto up = ev::createKeyboardEvent(nullptr, 51, false);
  ASSERT_TRUE(down && up);
  EXPECT_EQ(down->type, ev::kEventKeyDown);
  EXPECT_EQ(up->type, ev::kEventKeyUp);
  EXPECT_EQ(ev::getIntegerValueField(down.get(), ev::kFieldKeyboardEventKeycode), 51);
  EXPECT_EQ(ev::getIntegerValueField(down.get(), ev::kFieldEventSourceUserData), 0x5EED);
  EXPECT_EQ(ev::getIntegerValueField(up.get(), ev::kFieldEventSourceUserData), 0);
  EXPECT_EQ(ev::getFlags(down.get()), 0u);
  ev::setFlags(down.get(), ev::kFlagMaskCommand);
  EXPECT_EQ(ev::getFlags(down.get()), ev::kFlagMaskCommand);
}

TEST_F(WindowServer, PostedEventsAreLoggedInOrderButTheUsersKeysAreNot) {
  postKey(9, true, ev::kFlagMaskCommand);
  postKey(9, false, ev::kFlagMaskCommand);
  // Goes in through the simulated keyboard instead of post, so the log holds 2 entries and not 4.
  sim::tapKey(0);
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  // The log fills without a tap: none exists in this test.
  auto log = sim::postedEvents();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].type, ev::kEventKeyDown);
  EXPECT_EQ(log[1].type, ev::kEventKeyUp);
  for (auto& e : log) {
    EXPECT_EQ(e.keyCode, 9);
    EXPECT_EQ(e.flags, ev::kFlagMaskCommand);
    EXPECT_TRUE(e.synthetic);
  }
  sim::clearPostedEvents();
  EXPECT_TRUE(sim::postedEvents().empty());
}

// ---- lifetime ------------------------------------------------------------------------------------

TEST_F(WindowServer, InvalidatedTapIsRemovedAndHearsNothing) {
  TestTap tap;
  const int before = sim::tapCount();
  ASSERT_TRUE(tap.create());
  EXPECT_EQ(sim::tapCount(), before + 1);
  // A second reference keeps the object alive, so the drop in tapCount comes from invalidation and
  // not from the last release.
  auto keep = tap.tap;
  // The TestTap destructor will invalidate the same tap once more when the test ends.
  ev::invalidate(*keep);
  EXPECT_EQ(sim::tapCount(), before);
  EXPECT_FALSE(ev::tapIsEnabled(*keep));
  ev::tapEnable(*keep, true);  // no effect on an invalidated tap
  EXPECT_FALSE(ev::tapIsEnabled(*keep));
  EXPECT_EQ(ev::createRunLoopSource(*keep, 0), nullptr);
  postKey(1, true);
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  EXPECT_TRUE(tap.recorder.events().empty());
}

TEST_F(WindowServer, TapDestroyedWhileItsCallbackRunsHarmsNothing) {
  TestTap application;
  ASSERT_TRUE(application.create(kKeyMask, &RunLoop::main(), 1, 1));
  LoopThread worker;
  auto doomed = std::make_unique<TestTap>();
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  // Makes a late answer visible: if it counted, key 12 would never reach the application.
  doomed->recorder.swallow = true;
  // Holds the callback on the worker thread until the test releases it. Waiting on the condition
  // variable gives up the mutex, so the test can take it to read inside and to set release.
  doomed->recorder.during = [&](ev::Event*) {
    std::unique_lock lock(m);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  ASSERT_TRUE(doomed->create(kKeyMask, &worker.loop()));
  postKey(12, true);
  {
    std::unique_lock lock(m);
    // The doomed tap is ahead of the application's, so its callback starts without the main loop
    // being served. The limit of 10 s turns a callback that never starts into a failure.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
  }
  // The owner tears the tap down while its callback still holds the event: the late
  // answer counts for nothing and the event goes on.
  worker.loop().removeSource(doomed->source, RunLoopMode::Common);
  // Drops the tap and source but leaves the TestTap itself in place, because the blocked callback
  // still has to read its recorder when it wakes.
  doomed->destroy();
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  postKey(13, true);
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  EXPECT_EQ(application.recorder.keyCodes(), (std::vector<int64_t>{12, 13}));
  // One event is key 12, seen before the teardown. Key 13 must not reach the destroyed tap.
  EXPECT_EQ(doomed->recorder.events().size(), 1u);
}

TEST_F(WindowServer, DroppedTapGoesAwayWithItsLastReference) {
  const int before = sim::tapCount();
  {
    // The null info means the callback could not handle an event, so nothing is posted in this
    // scope. Nor is invalidate called: releasing the last reference has to be enough.
    auto tap = ev::tapCreate(0, 0, 0, kKeyMask, &Recorder::callback, nullptr);
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(sim::tapCount(), before + 1);
  }
  EXPECT_EQ(sim::tapCount(), before);
}

// ---- the user's keyboard -------------------------------------------------------------------------

struct Press {
  int keyCode;
  bool down;
};
struct Expected {
  uint32_t type;
  int64_t keyCode;
  uint64_t flags;
  // Defaults to false so that just the auto-repeat rows have to name it.
  bool autoRepeat = false;
};
struct KeyboardCase {
  const char* name;
  std::vector<Press> presses;
  // Need not match presses one for one, since some presses yield no event.
  std::vector<Expected> events;
};

class UsersKeyboard : public WindowServer, public ::testing::WithParamInterface<KeyboardCase> {};

constexpr uint32_t kDown = ev::kEventKeyDown;
constexpr uint32_t kUp = ev::kEventKeyUp;
constexpr uint32_t kFlags = ev::kEventFlagsChanged;
constexpr uint64_t kCmd = ev::kFlagMaskCommand;
constexpr uint64_t kShift = ev::kFlagMaskShift;
constexpr uint64_t kFn = ev::kFlagMaskSecondaryFn;
constexpr uint64_t kCaps = ev::kFlagMaskAlphaShift;

TEST_P(UsersKeyboard, PressesBecomeKeyAndFlagsEventsWithTheHeldModifiers) {
  const KeyboardCase& c = GetParam();
  TestTap tap;
  ASSERT_TRUE(tap.create());
  // Each press is asserted, so a rejected key code stops the case here instead of showing up as a
  // missing event.
  for (const Press& p : c.presses) ASSERT_TRUE(sim::pressKey(p.keyCode, p.down));
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  auto seen = tap.recorder.events();
  // Stops on a wrong count, as the loop below indexes both lists with the same i.
  ASSERT_EQ(seen.size(), c.events.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].type, c.events[i].type);
    EXPECT_EQ(seen[i].keyCode, c.events[i].keyCode);
    EXPECT_EQ(seen[i].flags, c.events[i].flags);
    EXPECT_EQ(seen[i].autoRepeat, c.events[i].autoRepeat);
    // The user's keys carry no source data, and as the last check shows, they stay out of the log
    // of posted events.
    EXPECT_EQ(seen[i].userData, 0);
  }
  EXPECT_TRUE(sim::postedEvents().empty());
}

// Modifiers yield flags-changed events holding the state after the change. A flag shared by two
// keys lasts until both are up: 56 down, 60 down and 56 up all report shift, and 60 up reports 0.
// Caps lock flips on the press and its release yields nothing, so six presses give four events. A
// second down without an up is an auto-repeat for key 0, but is dropped for a held modifier.
INSTANTIATE_TEST_SUITE_P(
    Keys, UsersKeyboard,
    ::testing::Values(
        KeyboardCase{"command_space",
                     {{55, true}, {49, true}, {49, false}, {55, false}},
                     {{kFlags, 55, kCmd}, {kDown, 49, kCmd}, {kUp, 49, kCmd}, {kFlags, 55, 0}}},
        KeyboardCase{"both_shift_keys",
                     {{56, true}, {60, true}, {56, false}, {60, false}},
                     {{kFlags, 56, kShift}, {kFlags, 60, kShift}, {kFlags, 56, kShift}, {kFlags, 60, 0}}},
        KeyboardCase{"both_fn_keys",
                     {{63, true}, {179, true}, {63, false}, {179, false}},
                     {{kFlags, 63, kFn}, {kFlags, 179, kFn}, {kFlags, 63, kFn}, {kFlags, 179, 0}}},
        KeyboardCase{"option_control",
                     {{58, true}, {62, true}, {62, false}, {58, false}},
                     {{kFlags, 58, ev::kFlagMaskAlternate},
                      {kFlags, 62, ev::kFlagMaskAlternate | ev::kFlagMaskControl},
                      {kFlags, 62, ev::kFlagMaskAlternate},
                      {kFlags, 58, 0}}},
        KeyboardCase{"caps_lock_toggles",
                     {{57, true}, {57, false}, {0, true}, {0, false}, {57, true}, {57, false}},
                     {{kFlags, 57, kCaps}, {kDown, 0, kCaps}, {kUp, 0, kCaps}, {kFlags, 57, 0}}},
        KeyboardCase{"auto_repeat",
                     {{0, true}, {0, true}, {0, true}, {0, false}},
                     {{kDown, 0, 0}, {kDown, 0, 0, true}, {kDown, 0, 0, true}, {kUp, 0, 0}}},
        KeyboardCase{"held_modifier_does_not_repeat",
                     {{55, true}, {55, true}, {55, false}},
                     {{kFlags, 55, kCmd}, {kFlags, 55, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowServer, KeyCodesOutsideTheKeyboardAreRejected) {
  // The false result for a bad key code is what lets other tests assert on pressKey.
  EXPECT_FALSE(sim::pressKey(-1, true));
  EXPECT_FALSE(sim::pressKey(256, true));
}

TEST_F(WindowServer, TapKeyPressesAndReleasesWithExtraFlags) {
  TestTap tap;
  ASSERT_TRUE(tap.create());
  // The flag is passed in directly with no modifier key pressed, so there are two events and no
  // flags-changed events around them.
  sim::tapKey(9, kCmd);
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  auto seen = tap.recorder.events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, kDown);
  EXPECT_EQ(seen[1].type, kUp);
  EXPECT_EQ(seen[0].flags, kCmd);
  EXPECT_EQ(seen[1].flags, kCmd);
}

// ---- scenario section ----------------------------------------------------------------------------

struct SectionCase {
  const char* name;
  const char* scenario;
  bool loads;
  // Kept apart from loads, because a scenario may load without refusing taps, and one that fails
  // to load must leave them allowed.
  bool tapsRefusedAfter;
};

class WindowServerSection : public WindowServer, public ::testing::WithParamInterface<SectionCase> {
 protected:
  // The "refuse" case leaves refusal switched on, which would make tap creation fail in later
  // tests.
  void TearDown() override {
    sim::setRefuseTaps(false);
    WindowServer::TearDown();
  }
};

TEST_P(WindowServerSection, LoadsAllOrNothing) {
  const SectionCase& c = GetParam();
  sim::setRefuseTaps(false);
  const sim::LoadResult result = sim::loadScenario(c.scenario);
  EXPECT_EQ(bool(result), c.loads) << result.reason;
  TestTap tap;
  // Creating a tap is the probe for whether the refuseTaps setting took effect.
  EXPECT_EQ(tap.create(), !c.tapsRefusedAfter);
}

// The all-or-nothing rule shows in negative_timeout: its refuseTaps is valid, but the bad timeout
// beside it fails the load, so a tap can still be created. A misspelt key such as refuseTap is an
// error and is not skipped.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, WindowServerSection,
    ::testing::Values(SectionCase{"absent", "{}", true, false},
                      SectionCase{"refuse", R"({"windowServer": {"refuseTaps": true}})", true, true},
                      SectionCase{"timeout", R"({"windowServer": {"tapTimeout": 0.5}})", true, false},
                      SectionCase{"negative_timeout", R"({"windowServer": {"tapTimeout": -1, "refuseTaps": true}})",
                                  false, false},
                      SectionCase{"wrong_type", R"({"windowServer": {"refuseTaps": "yes"}})", false, false},
                      SectionCase{"unknown_key", R"({"windowServer": {"refuseTap": true}})", false, false},
                      SectionCase{"not_an_object", R"({"windowServer": []})", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowServer, ScenarioTapTimeoutApplies) {
  ASSERT_TRUE(sim::loadScenario(R"({"windowServer": {"tapTimeout": 0.5}})"));
  TestTap slow;
  ASSERT_TRUE(slow.create());
  slow.recorder.during = [](ev::Event* e) {
    // Moves on by twice the loaded timeout of 0.5 s. As above, the type check keeps the notice
    // from advancing the clock again.
    if (e->type == ev::kEventKeyDown) platform::clock::advance(1.0);
  };
  postKey(3, true);
  ASSERT_TRUE(sim::runUntilEventsDelivered());
  EXPECT_EQ(slow.recorder.types(), (std::vector<uint32_t>{ev::kEventKeyDown, ev::kEventTapDisabledByTimeout}));
  // Leaves an empty scenario loaded; TearDown then sets the tap timeout back to 1.0.
  ASSERT_TRUE(sim::loadScenario("{}"));
}

}  // namespace
