// The main run loop and the process's own identity, as every backend offers them: the
// main queue, timers in platform time, the host's descriptor, and this process's id.
#include "contract.h"

#include <dnplatform.h>
#include <platform/clock.h>
#include <platform/dispatch.h>
#include <platform/workspace.h>

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace {

using dn::contract::Case;

// Drives the main queue by hand and checks block order, the serving thread, the descriptor's
// readiness and delayed blocks, along with the backend's name and the process id. readable() polls
// with a zero timeout, so it reports the present state and never waits. settle() dispatches until
// no work is reported, which gives the descriptor case a quiet start.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Serves until nothing is left, so each case starts from an idle loop.
void settle() {
  while (dnplatform_dispatch() > 0) {
  }
}

const std::vector<Case> kMainLoopCases = {
    {"BackendIsTheOneAsked",
     [] {
       const char* asked = std::getenv("DN_PLATFORM");
       // An unset and an empty variable both mean "linux"; the null test also comes before the
       // string is built from the pointer.
       EXPECT_EQ(dn::contract::backend(), asked && *asked ? asked : "linux");
     }},
    {"CurrentProcessIdentifierIsThisProcess",
     [] { EXPECT_EQ(platform::workspace::currentProcessIdentifier(), static_cast<int32_t>(::getpid())); }},
    {"MainQueueRunsBlocksInOrderOnTheMainThread",
     [] {
       std::vector<int> order;
       bool onMain = true;
       // `i` is copied because a block may run after its loop turn has ended, while `order` and
       // `onMain` are shared by reference to collect the results.
       for (int i = 0; i < 3; ++i)
         platform::mainQueue().async([&, i] {
           order.push_back(i);
           onMain = onMain && platform::isMainThread();
         });
       ASSERT_TRUE(platform::runMainUntil([&] { return order.size() == 3; }, 5));
       EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
       EXPECT_TRUE(onMain);
     }},
    {"DescriptorFollowsQueuedWork",
     [] {
       const int fd = dnplatform_main_fd();
       ASSERT_GE(fd, 0);
       // Work left by an earlier case would already make the descriptor readable.
       settle();
       EXPECT_FALSE(readable(fd));
       bool ran = false;
       // Queued from another thread and joined before the poll, so the block is surely in the
       // queue but has not run: only the dispatch below, on this thread, sets `ran`.
       std::thread([&] { platform::mainQueue().async([&] { ran = true; }); }).join();
       EXPECT_TRUE(readable(fd));
       EXPECT_EQ(dnplatform_dispatch(), 1);
       EXPECT_TRUE(ran);
       EXPECT_FALSE(readable(fd));
     }},
    {"DelayedBlockRunsWhenPlatformTimeReachesIt",
     [] {
       bool ran = false;
       platform::mainQueue().asyncAfter(30, [&] { ran = true; });
       // Moves platform time past the 30 mark. The limit of 5 below is shorter than the delay, so
       // the block is reached only if the timer follows the moved clock.
       platform::clock::advance(31);
       EXPECT_TRUE(platform::runMainUntil([&] { return ran; }, 5));
     }},
    {"DispatchOffTheMainThreadIsRefused",
     [] {
       int result = 0;
       std::thread([&] { result = dnplatform_dispatch(); }).join();
       EXPECT_EQ(result, DNPLATFORM_ERR_NOT_MAIN_THREAD);
     }},
};

}  // namespace

namespace dn::contract {
DN_CONTRACT_TABLE(MainLoop, kMainLoopCases);
}  // namespace dn::contract
