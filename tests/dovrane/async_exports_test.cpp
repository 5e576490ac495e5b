// Asynchronous exports: one callback per request, on the main thread, with what the
// synchronous export returns; many overlapping requests at once.
#include "desktop_fixture.h"

#include <dovrane.h>

#include <platform/dispatch.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

// Runs each synchronous export and its asynchronous twin against the same made-up desktop and
// compares what they return. Asynchronous results arrive in record(), which stores them in a
// shared list behind gMutex; a test sees them only after serving the main loop, which
// awaitDeliveries() does. The list outlives a single test, so it is cleared in SetUp and again
// before each request that is counted alone. Standard output is captured around the exports that
// do real work, and then dropped.
extern "C" int dovraneHeaderCompilesAsC(void);

namespace {

using namespace dovrane_test;

TEST(PublicHeader, CompilesAsC) { EXPECT_EQ(dovraneHeaderCompilesAsC(), 1); }

// An absent text stands for a null result, kept apart from an empty string.
struct Delivery {
  std::optional<std::string> text;
  bool onMainThread = false;
};

// Guards gDeliveries. The lock matters because a callback arriving on a wrong thread is one of the
// failures the tests look for, and it must be recorded without a race.
std::mutex gMutex;
std::vector<Delivery> gDeliveries;

// The callback owns its result: it copies the text, then frees it. A null result becomes an absent
// text, and freeing null does nothing.
void record(char* result) {
  Delivery d{result ? std::optional<std::string>(result) : std::nullopt, platform::isMainThread()};
  std::free(result);
  std::lock_guard lock(gMutex);
  gDeliveries.push_back(std::move(d));
}

// Returns a copy, so callers can inspect it without holding the lock.
std::vector<Delivery> deliveries() {
  std::lock_guard lock(gMutex);
  return gDeliveries;
}

void clearDeliveries() {
  std::lock_guard lock(gMutex);
  gDeliveries.clear();
}

// Takes over a string from a synchronous export: copies it and releases it with freeString.
std::optional<std::string> take(char* result) {
  if (result == nullptr) return std::nullopt;
  std::string text(result);
  freeString(result);
  return text;
}

// One kind of request: the synchronous export and its asynchronous twin.
struct Request {
  const char* name;
  std::optional<std::string> (*sync)();
  void (*async)(dovrane_result_callback);
};

// The lambdas capture nothing, so they convert to plain function pointers. Both members of a pair
// must pass the same limits, such as 1000 and 5000 for the visible text, or their results could
// rightly differ.
const Request kRequests[] = {
    {"appInfo", [] { return take(getFocusedAppInfo()); }, [](dovrane_result_callback cb) { getFocusedAppInfoAsync(cb); }},
    {"elementInfo", [] { return take(getFocusedElementInfo()); },
     [](dovrane_result_callback cb) { getFocusedElementInfoAsync(cb); }},
    {"visibleText", [] { return take(getFocusedVisibleText(1000, 5000)); },
     [](dovrane_result_callback cb) { getFocusedVisibleTextAsync(1000, 5000, cb); }},
    {"relatedContent", [] { return take(getFocusedElementRelatedContent(100, 100, 5000)); },
     [](dovrane_result_callback cb) { getFocusedElementRelatedContentAsync(100, 100, 5000, cb); }},
};

// A browser window whose focused text field sits between two pieces of text in a web area with a
// URL, so that all four exports have something to return; the comparison test requires a result
// from each.
json browserDesktop() {
  json window = {{"title", "Example"},
                 {"position", {0, 25}},
                 {"size", {800, 600}},
                 {"windowNumber", 9},
                 {"children",
                  {staticText("Tab"),
                   {{"role", "AXWebArea"},
                    {"attributes", {{"AXURL", {{"url", "https://example.com/"}}}, {"AXTitle", "Example"}}},
                    {"children", {staticText("Before "), {{"id", "q"}, {"role", "AXTextField"}, {"value", "query"}},
                                  staticText("after")}}}}}};
  return oneWindowDesktop(window, "q", {{"bundleId", "com.google.Chrome"}, {"name", "Chrome"}});
}

class AsyncExports : public testing::Test {
 protected:
  void SetUp() override {
    loadDesktop(browserDesktop());
    clearDeliveries();
  }
  // Serves the main loop until `n` callbacks came, then a little longer to catch extras.
  std::vector<Delivery> awaitDeliveries(std::size_t n) {
    // Waits for at least `n`, not exactly `n`, so that surplus callbacks reach the caller's size
    // check.
    EXPECT_TRUE(platform::runMainUntil([&] { return deliveries().size() >= n; }, 60));
    platform::drainGlobalQueues();
    // The predicate is never true, so the loop is served for the full time and a late second
    // callback can still land.
    platform::runMainUntil([] { return false; }, 0.05);
    return deliveries();
  }
};

TEST_F(AsyncExports, EachCallsBackOnceOnTheMainThreadWithTheSyncResult) {
  testing::internal::CaptureStdout();
  for (const Request& r : kRequests) {
    SCOPED_TRACE(r.name);
    clearDeliveries();
    const auto expected = r.sync();
    ASSERT_TRUE(expected);
    r.async(record);
    // The work has run, but the result waits for the main queue.
    platform::drainGlobalQueues();
    // Draining the global queues does not serve the main queue, so a delivery seen here would have
    // been made from a worker.
    EXPECT_TRUE(deliveries().empty());
    auto got = awaitDeliveries(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].onMainThread);
    EXPECT_EQ(got[0].text, expected);
  }
  testing::internal::GetCapturedStdout();
}

TEST_F(AsyncExports, NullAppInfoIsDeliveredAsNull) {
  // Replaces the browser desktop with an empty one, which has no application to describe.
  loadDesktop(json::object());
  testing::internal::CaptureStdout();
  getFocusedAppInfoAsync(record);
  auto got = awaitDeliveries(1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, std::nullopt);
  EXPECT_TRUE(got[0].onMainThread);
}

TEST_F(AsyncExports, NullCallbackIsIgnored) {
  getFocusedAppInfoAsync(nullptr);
  getFocusedElementInfoAsync(nullptr);
  getFocusedVisibleTextAsync(10, 0, nullptr);
  getFocusedElementRelatedContentAsync(10, 10, 0, nullptr);
  // Waiting for zero is satisfied at once, so it is the draining and the short extra serving that
  // would reveal a stray callback.
  EXPECT_TRUE(awaitDeliveries(0).empty());
}

TEST_F(AsyncExports, TwoHundredOverlappingRequests) {
  testing::internal::CaptureStdout();
  std::map<std::string, int> expected;
  // Adding 0 creates the key for each text. Counts are kept by text, so two kinds of request with
  // equal results would simply share one.
  for (const Request& r : kRequests) expected[*r.sync()] += 0;
  for (int i = 0; i < 200; ++i) {
    // Cycles through the four kinds, 50 requests each: i = 5 picks the second.
    const Request& r = kRequests[i % 4];
    expected[*r.sync()] += 1;
    r.async(record);
  }
  auto got = awaitDeliveries(200);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(got.size(), 200u);
  std::map<std::string, int> counts;
  // Starts from the same keys as `expected`. The maps then match only if every text came as often
  // as it was requested, and an unforeseen text would add a key and fail. The order of arrival is
  // not checked.
  for (auto& [text, _] : expected) counts[text] = 0;
  for (const auto& d : got) {
    EXPECT_TRUE(d.onMainThread);
    ASSERT_TRUE(d.text);
    counts[*d.text] += 1;
  }
  EXPECT_EQ(counts, expected);
}

}  // namespace
