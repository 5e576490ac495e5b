// Run loops, queues, timers and the platform clock.
#include <platform/clock.h>
#include <platform/dispatch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using platform::RunLoop;
using platform::RunLoopMode;

// The tests below serve the main run loop straight from their own bodies, so they rest on the test
// runner calling them on the main thread.
TEST(Dispatch, TestsRunOnTheMainThread) { EXPECT_TRUE(platform::isMainThread()); }

TEST(Dispatch, MainQueueBlocksRunInSubmissionOrderOnTheMainThread) {
  std::vector<int> order;
  std::atomic<int> offMain{0};
  std::thread worker([&] {
    // All 100 blocks are queued before the main loop is served, because the worker is joined
    // first. The vector has no lock since just the main thread should touch it, while offMain is
    // atomic to count blocks that break that rule.
    for (int i = 0; i < 100; ++i)
      platform::mainQueue().async([&, i] {
        if (!platform::isMainThread()) ++offMain;
        order.push_back(i);
      });
  });
  worker.join();
  ASSERT_TRUE(platform::runMainUntil([&] { return order.size() == 100; }, 5));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(offMain, 0);
}

TEST(Dispatch, DelayedBlockRunsNoEarlierThanAsked) {
  const double start = platform::clock::monotonic();
  double ranAt = 0;
  platform::mainQueue().asyncAfter(0.05, [&] { ranAt = platform::clock::monotonic(); });
  // ranAt doubles as the "has run" flag, so it starts at 0 and relies on the monotonic clock
  // reading above zero.
  ASSERT_TRUE(platform::runMainUntil([&] { return ranAt > 0; }, 5));
  EXPECT_GE(ranAt - start, 0.05);
}

TEST(Dispatch, AdvancingTheClockFiresDelayedWorkWithoutWaiting) {
  bool ran = false;
  platform::mainQueue().asyncAfter(3600, [&] { ran = true; });
  // This short run gives a block that fires too early the chance to show itself. The advance then
  // makes the hour-long delay due at once.
  platform::RunLoop::main().runInMode(RunLoopMode::Default, 0.01, false);
  EXPECT_FALSE(ran);
  platform::clock::advance(3600);
  EXPECT_TRUE(platform::runMainUntil([&] { return ran; }, 5));
}

TEST(Dispatch, SyncOnMainFromAWorkerWaitsUntilTheMainLoopRanIt) {
  std::atomic<bool> ran{false}, returned{false};
  std::thread worker([&] {
    platform::syncOnMain([&] {
      EXPECT_TRUE(platform::isMainThread());
      ran = true;
    });
    EXPECT_TRUE(ran);
    returned = true;
  });
  // Gives the worker time to reach syncOnMain. A slower worker leaves returned false as well, so
  // the check below cannot fail through bad timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned);  // the main loop has not run yet
  ASSERT_TRUE(platform::runMainUntil([&] { return returned.load(); }, 5));
  // The join has to follow the served loop: joining earlier would block the main thread while the
  // worker waits for it.
  worker.join();
}

TEST(Dispatch, SyncOnMainOnTheMainThreadRunsInline) {
  bool ran = false;
  // No loop is served here, so a version that queued the block and waited would hang.
  platform::syncOnMain([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Dispatch, RunInModeReturnsWithinItsSlice) {
  const auto start = std::chrono::steady_clock::now();
  auto result = RunLoop::main().runInMode(RunLoopMode::Default, 0.1, false);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result, platform::RunLoopResult::TimedOut);
  // Measured in real time, with 10 ms of tolerance below the 0.1 s slice.
  EXPECT_GE(took, 0.09);
  EXPECT_LT(took, 2.0);  // generous: only a hang fails this
}

struct CountingSource : platform::RunLoopSource {
  std::atomic<int> performed{0};
  void perform() override { ++performed; }
};

TEST(Dispatch, SignalledSourceIsPerformedOnTheLoopAndCanEndTheRun) {
  auto source = std::make_shared<CountingSource>();
  RunLoop::main().addSource(source, RunLoopMode::Common);
  // The source is signalled before the run starts. Passing true then ends the run after that one
  // source instead of using up the 5 seconds.
  std::thread([&] { source->signal(); }).join();
  auto result = RunLoop::main().runInMode(RunLoopMode::Default, 5, true);
  EXPECT_EQ(result, platform::RunLoopResult::HandledSource);
  EXPECT_EQ(source->performed, 1);
  // An invalidated source ignores later signals and leaves the loop, so the count stays at 1.
  source->invalidate();
  source->signal();
  RunLoop::main().runInMode(RunLoopMode::Default, 0.01, false);
  EXPECT_EQ(source->performed, 1);
  EXPECT_FALSE(RunLoop::main().containsSource(source));
}

TEST(Dispatch, RepeatingTimerFiresUntilInvalidated) {
  int fired = 0;
  auto timer = RunLoop::main().scheduleRepeatingTimer(10, RunLoopMode::Default, [&](platform::RunLoopTimer&) { ++fired; });
  // Each advance of 10 makes one firing due and the short run after it delivers it: two rounds
  // give 2, and the third, after invalidation, adds nothing.
  platform::clock::advance(10);
  RunLoop::main().runInMode(RunLoopMode::Default, 0.01, false);
  platform::clock::advance(10);
  RunLoop::main().runInMode(RunLoopMode::Default, 0.01, false);
  EXPECT_EQ(fired, 2);
  timer->invalidate();
  platform::clock::advance(10);
  RunLoop::main().runInMode(RunLoopMode::Default, 0.01, false);
  EXPECT_EQ(fired, 2);
}

TEST(Dispatch, OneShotTimerCanBeCancelled) {
  bool fired = false;
  auto timer = platform::scheduleOneShot(platform::mainQueue(), 1, [&] { fired = true; });
  timer->cancel();
  // Moves past the due time of 1, so just the cancellation can keep the block from running.
  platform::clock::advance(2);
  RunLoop::main().runInMode(RunLoopMode::Default, 0.05, false);
  EXPECT_FALSE(fired);
}

TEST(Dispatch, GlobalQueueRunsConcurrentlyOffTheMainThread) {
  // Two blocks that wait for each other only finish if they run at the same time.
  std::atomic<int> arrived{0};
  std::atomic<int> offMain{0};
  for (int i = 0; i < 2; ++i)
    platform::globalQueue(platform::QoS::UserInitiated).async([&] {
      if (!platform::isMainThread()) ++offMain;
      ++arrived;
      while (arrived < 2) std::this_thread::yield();
    });
  // Waits for both blocks, which hold references to this test's locals. On a serial queue the
  // first block would spin forever and the test would hang here.
  platform::drainGlobalQueues();
  EXPECT_EQ(offMain, 2);
}

TEST(Dispatch, AThrowingBlockDoesNotStopTheMainQueue) {
  bool after = false;
  platform::mainQueue().async([] { throw std::runtime_error("boom"); });
  // Queued behind the throwing block, so it runs only if the queue outlives the exception.
  platform::mainQueue().async([&] { after = true; });
  EXPECT_TRUE(platform::runMainUntil([&] { return after; }, 5));
}

TEST(Clock, AdvanceMovesEveryClockAndWakesSleepers) {
  const double wall = platform::clock::now(), mono = platform::clock::monotonic();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    platform::clock::sleepFor(1000);
    woke = true;
  });
  // The sleeper should be inside sleepFor before the jump, as a sleep begun afterwards would not
  // be covered by it.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  platform::clock::advance(1000);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_GE(platform::clock::now() - wall, 1000);
  EXPECT_GE(platform::clock::monotonic() - mono, 1000);
  // The two clocks differ by a fixed offset. They are read one after the other, hence the
  // tolerance of 1 second.
  EXPECT_NEAR(platform::clock::absoluteTime(), platform::clock::now() - 978307200.0, 1);
}

}  // namespace
