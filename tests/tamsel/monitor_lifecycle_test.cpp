// Starting, stopping and restarting the monitor, its watcher, and running the loop.
#include "test_support.h"

#include <platform/clock.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace tamsel::testing {
namespace {

using platform::sim::enabledTapCount;
using platform::sim::tapCount;
namespace faults = platform::sim::faults;

// Starting makes an event tap, its run-loop source and a watcher timer; stopping removes all three
// and the callback but leaves the detector alone. The tests call the exports and then look at the
// monitor, the detector and the simulated desktop's count of taps, so a leftover shows up even
// when the monitor has forgotten it.
class Lifecycle : public TamselTest {};

TEST_F(Lifecycle, StartingTwiceLeavesOneTapAndOneWatcher) {
  ASSERT_TRUE(startMonitor(recordingCallback));
  // Holding the first tap keeps its address from being reused, so the inequality below proves that
  // a new tap was made. It also means that the count of one comes from an explicit teardown, not
  // from the last reference going away.
  const auto firstTap = monitor().eventTap();
  const auto firstTimer = monitor().watcherTimer();
  ASSERT_TRUE(startMonitor(recordingCallback));
  EXPECT_EQ(tapCount(), 1);
  EXPECT_EQ(enabledTapCount(), 1);
  EXPECT_NE(monitor().eventTap(), firstTap);
  EXPECT_FALSE(firstTimer->isValid());
  ASSERT_TRUE(monitor().watcherTimer());
  EXPECT_TRUE(monitor().watcherTimer()->isValid());
  EXPECT_TRUE(platform::RunLoop::main().containsSource(monitor().runLoopSource()));
}

TEST_F(Lifecycle, StopTearsEverythingDownAndKeepsTheDetector) {
  updateTargetShortcuts(R"([["LeftCmd","Space"]])");
  detector().handleKeyDown(55);
  ASSERT_TRUE(startMonitor(recordingCallback));
  // Taken before the stop, since the monitor gives up its source and the run loop could not be
  // asked about it afterwards.
  const auto source = monitor().runLoopSource();
  stopMonitor();
  EXPECT_EQ(tapCount(), 0);
  EXPECT_FALSE(monitor().eventTap());
  EXPECT_FALSE(monitor().watcherTimer());
  EXPECT_FALSE(monitor().callback());
  EXPECT_FALSE(platform::RunLoop::main().containsSource(source));
  // Targets and held keys belong to the detector, so a host that stops and starts again need not
  // send its shortcuts a second time.
  EXPECT_EQ(detector().targetShortcuts().size(), 1u);
  EXPECT_EQ(detector().pressingKeycodes(), std::vector<int32_t>{55});
  stopMonitor();  // stopping again, or before any start, does nothing
  EXPECT_EQ(tapCount(), 0);
}

TEST_F(Lifecycle, ARefusedTapGivesFalseAndKeepsTheCallback) {
  struct Case {
    const char* label;
    void (*refuse)();
  };
  const Case cases[] = {
      {"window server refuses taps", [] { platform::sim::setRefuseTaps(true); }},
      {"process not trusted", [] { platform::sim::setTrusted(false); }},
      {"tap creation fails once", [] { faults::failNth(faults::Category::Events, 1, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The fixture's SetUp runs once for the whole test, so each case must clear the refusal and
    // the callback left by the one before.
    reset();
    c.refuse();
    EXPECT_FALSE(startMonitor(recordingCallback));
    EXPECT_EQ(monitor().callback(), &recordingCallback);
    EXPECT_FALSE(monitor().eventTap());
    EXPECT_FALSE(monitor().watcherTimer());
    EXPECT_EQ(tapCount(), 0);
  }
  // Once the system allows it, the host may simply try again.
  reset();
  EXPECT_TRUE(startMonitor(recordingCallback));
}

TEST_F(Lifecycle, AFailedRunLoopSourceTearsTheHalfMadeTapDown) {
  // The tap already exists when this fails, so it has to be taken down again. Unlike a refused
  // tap, this failure also clears the callback.
  faults::failNth(faults::Category::Events, 2, false);  // tap creation succeeds, its source fails
  EXPECT_FALSE(startMonitor(recordingCallback));
  EXPECT_EQ(tapCount(), 0);
  EXPECT_FALSE(monitor().eventTap());
  EXPECT_FALSE(monitor().runLoopSource());
  EXPECT_FALSE(monitor().callback());
}

TEST_F(Lifecycle, WatcherIntervalRejectsWhatIsNotAPositivePeriod) {
  // A plain test for zero or less would let NaN through, because each ordered comparison with NaN
  // is false, and positive infinity is greater than zero. Both need a check of their own.
  const double bad[] = {0.0, -0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (double interval : bad) {
    setWatcherInterval(interval);
    EXPECT_EQ(monitor().watcherInterval(), 5.0) << interval;
  }
  ASSERT_TRUE(startMonitor(recordingCallback));
  const auto timer = monitor().watcherTimer();
  setWatcherInterval(-1);
  EXPECT_EQ(monitor().watcherTimer(), timer);  // untouched
  EXPECT_EQ(timer->interval(), 5.0);
}

TEST_F(Lifecycle, WatcherIntervalRestartsARunningWatcherAndIsKeptWhileStopped) {
  ASSERT_TRUE(startMonitor(recordingCallback));
  // An event carrying the mock marker passes through and is noted in the watcher's results. It is
  // not reported to the host, as the empty record at the end of this test shows.
  passes(keyEvent(ev::kEventKeyDown, 7, 0, TAMSEL_MOCK_EVENT_MARKER));
  ASSERT_EQ(monitor().watcherResults().size(), 1u);
  const auto oldTimer = monitor().watcherTimer();
  setWatcherInterval(2.5);
  EXPECT_FALSE(oldTimer->isValid());
  ASSERT_TRUE(monitor().watcherTimer());
  EXPECT_EQ(monitor().watcherTimer()->interval(), 2.5);
  // A new interval starts the watcher afresh, so results gathered under the old period are
  // dropped.
  EXPECT_TRUE(monitor().watcherResults().empty());

  stopMonitor();
  // With no watcher running, the value is only stored; no timer may appear until the next start
  // picks it up.
  setWatcherInterval(7.0);
  EXPECT_FALSE(monitor().watcherTimer());
  ASSERT_TRUE(startMonitor(recordingCallback));
  EXPECT_EQ(monitor().watcherTimer()->interval(), 7.0);
  // Fifteen seconds cover two periods of 7.
  platform::clock::advance(15);  // the ticks only leave a trace
  processEvents();
  EXPECT_TRUE(heard().empty());
}

TEST_F(Lifecycle, ProcessEventsFromAnotherThreadWaitsForTheMainThreadsSlice) {
  std::atomic<bool> sliceRan{false}, returned{false};
  platform::mainQueue().async([&] { sliceRan = true; });
  std::thread host([&] {
    processEvents();
    returned = true;
  });
  // The main thread sleeps here without serving its loop, so a correct call cannot return in this
  // time. A slow thread start cannot make the check fail either; it only makes it weaker.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);  // the main thread has not run its loop yet
  // The other thread waits for the main loop, so the loop must be served until that thread is
  // done. Joining first would deadlock.
  ASSERT_TRUE(platform::runMainUntil([&] { return returned.load(); }, 10));
  host.join();
  EXPECT_TRUE(sliceRan);
}

TEST_F(Lifecycle, ExportsCalledOffTheMainThreadActOnTheMainThread) {
  std::atomic<bool> done{false};
  // A plain bool is enough: it is written before the atomic flag is set and read only after the
  // join.
  bool started = false;
  std::thread host([&] {
    updateTargetShortcuts(R"([["LeftCmd","Space"]])");
    started = startMonitor(recordingCallback);
    setWatcherInterval(3.0);
    done = true;
  });
  ASSERT_TRUE(platform::runMainUntil([&] { return done.load(); }, 10));
  host.join();
  EXPECT_TRUE(started);
  EXPECT_EQ(tapCount(), 1);
  EXPECT_EQ(monitor().watcherTimer()->interval(), 3.0);
  EXPECT_EQ(detector().targetShortcuts().size(), 1u);
}

// ---- restart -------------------------------------------------------------------------

class Restart : public TamselTest {
 protected:
  // Each restart test begins with LeftCmd held, so that clearing the held keys can be seen. The
  // record is emptied last, which makes the notice the first entry.
  void SetUp() override {
    TamselTest::SetUp();
    ASSERT_TRUE(startMonitor(recordingCallback));
    ASSERT_TRUE(platform::sim::pressKey(55, true));
    ASSERT_TRUE(platform::sim::runUntilEventsDelivered(10));
    ASSERT_EQ(detector().pressingKeycodes(), std::vector<int32_t>{55});
    firstTap_ = monitor().eventTap();
    clearHeard();
  }

  // Serves the tap's source once: the disable notice arrives and the restart is queued.
  static void handleNotice() {
    // The last argument ends the run after one source, before the queued restart gets its turn.
    // Tests use this gap to change something and then drain the main queue to let the restart run.
    ASSERT_EQ(platform::RunLoop::main().runInMode(platform::RunLoopMode::Default, 5, true),
              platform::RunLoopResult::HandledSource);
  }

  void expectRestartedAfterNotice(const char* reason) {
    // A local copy, because the reference to the first entry below must stay valid through all the
    // checks.
    const auto all = heard();
    ASSERT_FALSE(all.empty());
    const Heard& notice = all.front();
    EXPECT_EQ(std::tie(notice.keyCode, notice.keyName, notice.keyState, notice.isBlocked, notice.pressedKeys),
              std::make_tuple(-8888, std::string(reason), -8888, -8888, std::string("[]")));
    EXPECT_TRUE(notice.onMainThread);
    EXPECT_EQ(notice.enabledTapsAtCall, 0) << "the notice comes before the new tap";
    EXPECT_EQ(tapCount(), 1);
    EXPECT_EQ(enabledTapCount(), 1);
    EXPECT_NE(monitor().eventTap(), firstTap_);
    EXPECT_EQ(monitor().callback(), &recordingCallback);
    EXPECT_FALSE(monitor().isRestarting());
    // A release that happens while no tap is enabled goes unseen, so a key kept across the restart
    // could stay held for good.
    EXPECT_TRUE(detector().pressingKeycodes().empty());
  }

  std::shared_ptr<ev::EventTap> firstTap_;
};

TEST_F(Restart, DisabledByUserInput) {
  platform::sim::disableTapsByUserInput();
  drainMainQueue();
  expectRestartedAfterNotice("tapDisabledByUserInput");
  EXPECT_EQ(heard().size(), 1u);

  // The new tap works.
  ASSERT_TRUE(platform::sim::pressKey(0, true));
  ASSERT_TRUE(platform::sim::runUntilEventsDelivered(10));
  ASSERT_EQ(heard().size(), 2u);
  EXPECT_EQ(heard()[1].keyCode, 0);
}

TEST_F(Restart, DisabledByTimeoutWhenTheTapAnswersTooSlowly) {
  // A key arrives while the main loop is busy elsewhere for longer than the window
  // server waits: it goes on without the tap, and the tap is disabled.
  ASSERT_TRUE(platform::sim::pressKey(0, true));
  // The loop must not run before this point, or the tap would answer in time and stay enabled.
  platform::clock::advance(2);
  ASSERT_TRUE(platform::sim::waitEventsDelivered(10));
  EXPECT_FALSE(ev::tapIsEnabled(*firstTap_));
  drainMainQueue();
  expectRestartedAfterNotice("tapDisabledByTimeout");
}

TEST_F(Restart, ASecondDisableBeforeTheRestartRanDoesNothing) {
  platform::sim::disableTapsByUserInput();
  handleNotice();
  EXPECT_TRUE(monitor().isRestarting());
  // While a restart is pending, further disable events pass through without queueing another one.
  // The single notice keeps the reason of the first.
  EXPECT_TRUE(passes(keyEvent(ev::kEventTapDisabledByTimeout, 0)));
  EXPECT_TRUE(passes(keyEvent(ev::kEventTapDisabledByUserInput, 0)));
  drainMainQueue();
  expectRestartedAfterNotice("tapDisabledByUserInput");
  EXPECT_EQ(heard().size(), 1u);
}

TEST_F(Restart, AHostStopBeforeTheRestartRanIsKept) {
  platform::sim::disableTapsByUserInput();
  handleNotice();
  // The queued restart must respect this stop: it still delivers the notice but makes no tap. The
  // restarting flag has to fall as well, since a flag left set would make later disable events be
  // ignored.
  stopMonitor();
  drainMainQueue();
  ASSERT_EQ(heard().size(), 1u);  // the notice was already on its way
  EXPECT_EQ(heard()[0].keyCode, -8888);
  EXPECT_EQ(tapCount(), 0);
  EXPECT_FALSE(monitor().callback());
  EXPECT_FALSE(monitor().isRestarting());
}

TEST_F(Restart, ARefusedNewTapLeavesTheMonitorWithoutATap) {
  platform::sim::disableTapsByUserInput();
  handleNotice();
  // Refused only after the notice was handled, so the failure hits the new tap and not the first
  // one. The callback stays, as after a refused start.
  platform::sim::setRefuseTaps(true);
  drainMainQueue();
  EXPECT_EQ(heard().size(), 1u);
  EXPECT_EQ(tapCount(), 0);
  EXPECT_EQ(monitor().callback(), &recordingCallback);
  EXPECT_FALSE(monitor().isRestarting());
  // Nothing retries by itself; the host can start again.
  platform::sim::setRefuseTaps(false);
  EXPECT_TRUE(startMonitor(recordingCallback));
}

}  // namespace
}  // namespace tamsel::testing
