// The host's main-loop surface (dnplatform.h): the descriptor is readable exactly when the
// main loop has work, and dispatch serves it without blocking.
#include <dnplatform.h>
#include <platform/clock.h>
#include <platform/dispatch.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <thread>

namespace {

// Polls one descriptor and succeeds when it reports POLLIN. The mask is needed because poll also
// returns 1 for POLLERR, POLLHUP or POLLNVAL, which are reported without being asked for. A
// timeout of 0 returns at once, which is how readableNow samples the present state.
bool readableWithin(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, milliseconds) == 1 && (p.revents & POLLIN);
}
bool readableNow(int fd) { return readableWithin(fd, 0); }

// A source that counts its performs.
class CountingSource final : public platform::RunLoopSource {
 public:
  void perform() override { ++performed; }
  // Atomic so that the count can be read whichever thread performs the source.
  std::atomic<int> performed{0};
};

class HostMainLoop : public testing::Test {
 protected:
  void SetUp() override {
    fd_ = dnplatform_main_fd();
    ASSERT_GE(fd_, 0);
    settle();
  }
  // Serves until nothing is left (bounded), so each test starts from an idle loop.
  void settle() {
    // The loop ends on 0 (nothing served) and also on a negative error code. The limit of 100
    // passes keeps work that requeues itself from hanging the test.
    for (int i = 0; i < 100 && dnplatform_dispatch() > 0; ++i) {
    }
    ASSERT_FALSE(readableNow(fd_)) << "the loop is idle, yet the descriptor is readable";
  }
  int fd_ = -1;
};

TEST_F(HostMainLoop, OneDescriptorCloseOnExecAndNonBlocking) {
  EXPECT_EQ(dnplatform_main_fd(), fd_);
  EXPECT_TRUE(::fcntl(fd_, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(fd_, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(dnplatform_dispatch(), 0);  // idle: serves nothing, returns at once
}

TEST_F(HostMainLoop, QueuedBlockMakesItReadableUntilServed) {
  std::atomic<bool> ran{false};
  // The join comes before the checks, so the block is already queued and readableNow needs no
  // waiting time.
  std::thread([&] { platform::mainQueue().async([&] { ran = true; }); }).join();
  EXPECT_TRUE(readableNow(fd_));
  EXPECT_EQ(dnplatform_dispatch(), 1);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(readableNow(fd_));
}

TEST_F(HostMainLoop, SignalledSourceMakesItReadableUntilServed) {
  auto source = std::make_shared<CountingSource>();
  platform::RunLoop::main().addSource(source, platform::RunLoopMode::Common);
  // Serves whatever adding the source may have caused, so that the count of 1 below belongs to the
  // signal alone.
  settle();
  std::thread([&] { source->signal(); }).join();
  EXPECT_TRUE(readableNow(fd_));
  EXPECT_EQ(dnplatform_dispatch(), 1);
  EXPECT_EQ(source->performed, 1);
  EXPECT_FALSE(readableNow(fd_));
  platform::RunLoop::main().removeSource(source, platform::RunLoopMode::Common);
  source->invalidate();
}

TEST_F(HostMainLoop, TimerFallingDueMakesItReadableWithoutAHostTimer) {
  int fired = 0;
  auto timer = platform::RunLoop::main().scheduleRepeatingTimer(600, platform::RunLoopMode::Common,
                                                                [&](platform::RunLoopTimer&) { ++fired; });
  settle();
  EXPECT_EQ(fired, 0);
  // One past the interval of 600 and well short of 1200, so the repeating timer is due exactly
  // once.
  platform::clock::advance(601);
  // The library's own watcher signals the descriptor: wait for it, bounded.
  EXPECT_TRUE(readableWithin(fd_, 5000));
  EXPECT_EQ(dnplatform_dispatch(), 1);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(readableNow(fd_));
  // The callback holds a reference to the local fired, so the timer must not outlive this test on
  // the shared main loop.
  timer->invalidate();
  settle();
}

TEST_F(HostMainLoop, DelayedBlockReachesTheDescriptorWhenDue) {
  std::atomic<bool> ran{false};
  platform::mainQueue().asyncAfter(900, [&] { ran = true; });
  EXPECT_FALSE(readableNow(fd_));
  platform::clock::advance(901);
  EXPECT_TRUE(readableWithin(fd_, 5000));
  EXPECT_EQ(dnplatform_dispatch(), 1);
  EXPECT_TRUE(ran);
}

TEST_F(HostMainLoop, WorkQueuedByServedWorkWaitsForTheNextDispatch) {
  int runs = 0;
  platform::mainQueue().async([&] {
    ++runs;
    platform::mainQueue().async([&] { ++runs; });
  });
  EXPECT_EQ(dnplatform_dispatch(), 1);  // one pass: the block queued meanwhile waits
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(readableNow(fd_));
  EXPECT_EQ(dnplatform_dispatch(), 1);
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(readableNow(fd_));
}

TEST_F(HostMainLoop, DispatchOffTheMainThreadServesNothing) {
  std::atomic<bool> ran{false};
  platform::mainQueue().async([&] { ran = true; });
  int result = 0;
  // The join also orders the write to result before the read below, so a plain int is enough.
  std::thread([&] { result = dnplatform_dispatch(); }).join();
  EXPECT_EQ(result, DNPLATFORM_ERR_NOT_MAIN_THREAD);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(readableNow(fd_));
  // Serves the block here because it refers to the local ran. Left queued, it would run in a later
  // test's settle, after that variable is gone.
  EXPECT_EQ(dnplatform_dispatch(), 1);
}

}  // namespace
