// Reading the selection (accessibility and a synthetic Command-C) and deleting backwards
// with synthetic Delete keys, on the simulated desktop.
#include "desktop_fixture.h"

#include <wendrel.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace wendrel_test {
namespace {

using platform::clock::advance;
using platform::sim::faults::Category;

// Exercises three ways of acting on the focused field. Reading through accessibility gives its
// answer at once. The synthetic copy empties the pasteboard, posts Command-C and answers later
// through a callback, so those tests must serve the run loop and advance the clock before they
// look at the result. Deleting backwards posts pairs of Delete events. The accessibility read and
// the deletion report on standard output, which is captured around the call and compared exactly.
class SelectionTest : public DesktopTest {};

// ---- selected text through accessibility ------------------------------------------------

struct SelectedCase {
  const char* name;
  json scenario;
  std::string text;
  // Everything the call may print, newline included; an empty string means that it must stay
  // silent.
  std::string printed;
  friend std::ostream& operator<<(std::ostream& out, const SelectedCase& c) { return out << c.name; }
};

class SelectedTextTest : public SelectionTest, public ::testing::WithParamInterface<SelectedCase> {};

TEST_P(SelectedTextTest, ReadsTheFocusedElementsSelection) {
  load(GetParam().scenario);
  ::testing::internal::CaptureStdout();
  // The caller owns the returned string and gives it back through freeString. Failures yield an
  // empty string, not a null pointer.
  char* text = getSelectedText();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Has to stop the test, since building a std::string from null is undefined.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), GetParam().text);
  EXPECT_EQ(printed, GetParam().printed);
  freeString(text);
}

json untrustedSelection() {
  // "brave" really is selected, so the empty result can come from nothing but the missing
  // permission.
  json scenario = desktopWith(textField("Hello brave world", std::pair{6, 5}));
  scenario["trusted"] = false;
  return scenario;
}

json withoutFocus() {
  json scenario = desktopWith(textField("Hello"));
  // No focused element counts as nothing selected: the result is empty and no error is printed.
  scenario["applications"][0]["focusedElement"] = nullptr;
  return scenario;
}

// The first selection is 10 UTF-16 units long: "brave" 5, the space 1, the hand with its skin tone
// 4. Error code 0 appears when the read itself succeeds but gives a number or no value instead of
// a string.
INSTANTIATE_TEST_SUITE_P(
    Reads, SelectedTextTest,
    ::testing::Values(
        SelectedCase{"Selection", desktopWith(textField("Hello brave 👋🏽 world", std::pair{6, 10})), "brave 👋🏽", ""},
        SelectedCase{"NothingSelected", desktopWith(textField("Hello", std::pair{2, 0})), "", ""},
        SelectedCase{"Untrusted", untrustedSelection(), "", "Error: Accessibility permission not granted\n"},
        SelectedCase{"NoFocusedElement", withoutFocus(), "", ""},
        SelectedCase{"ReadFails",
                     desktopWith(textField("Hello", std::pair{0, 5}, {{"failingAttributes", {{"AXSelectedText", -25204}}}})),
                     "", "Error: Could not get selected text, error code: -25204\n"},
        SelectedCase{"NotAString",
                     desktopWith({{"id", "b"}, {"role", "AXButton"}, {"attributes", {{"AXSelectedText", 7}}}}), "",
                     "Error: Could not get selected text, error code: 0\n"},
        SelectedCase{"NoValue", desktopWith({{"id", "b"}, {"role", "AXButton"}, {"attributes", {{"AXSelectedText", nullptr}}}}),
                     "", "Error: Could not get selected text, error code: 0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- selected text by a synthetic copy --------------------------------------------------

// Collects what the copy hands back, and on which thread.
struct CopyResult {
  // Guards the fields below, because the callback might arrive on a thread other than the one that
  // runs the test.
  std::mutex mutex;
  std::vector<std::string> texts;
  // Once a callback has come from another thread this stays false, whatever follows.
  bool onMainThread = true;
};
// The callback receives nothing but the text, so it has to find the running test's result through
// a global.
CopyResult* gCopy = nullptr;

void onCopied(char* text) {
  std::lock_guard lock(gCopy->mutex);
  gCopy->onMainThread = gCopy->onMainThread && platform::isMainThread();
  // Copied before the text is freed. Null gets a mark of its own, so it cannot be taken for an
  // empty selection.
  gCopy->texts.push_back(text ? text : "<null>");
  freeString(text);
}

class CopyTest : public SelectionTest {
 protected:
  void SetUp() override {
    SelectionTest::SetUp();
    gCopy = &result_;
  }
  void TearDown() override {
    // The base tears down first, so a callback arriving during that step still finds a valid
    // result.
    SelectionTest::TearDown();
    gCopy = nullptr;
  }
  std::size_t callbacks() {
    std::lock_guard lock(result_.mutex);
    return result_.texts.size();
  }
  // Lets the focused application copy, then lets the copy's wait run out.
  bool finishCopy() {
    // Returns false instead of asserting, so that the calling test can stop itself with
    // ASSERT_TRUE.
    if (!serveUntilPosted(2)) return false;
    advance(0.1);
    // Accepts more than one callback, so a surplus one is left for the tests to detect and does
    // not look like a timeout.
    return serveUntil([&] { return callbacks() >= 1; });
  }
  CopyResult result_;
};

TEST_F(CopyTest, ReturnsTheSelectionAndPutsTheUsersPasteboardBack) {
  load(desktopWith(textField("Hello brave 👋🏽 world", std::pair{6, 10}), userPasteboard()));
  getSelectedTextBySimulateCopyAsync(onCopied);
  // Checked before the loop is served: the snapshot and the clear are done by the time the call
  // returns.
  EXPECT_TRUE(observePasteboard().empty()) << "emptied, so whatever appears comes from the copy";

  ASSERT_TRUE(finishCopy());
  EXPECT_EQ(postedKeys(), commandStroke(8));
  EXPECT_EQ(result_.texts, std::vector<std::string>{"brave 👋🏽"});
  EXPECT_TRUE(result_.onMainThread);
  // Nothing is served between the callback and this check, so the user's items must be back by
  // then.
  EXPECT_EQ(observePasteboard(), userPasteboardObserved());
  EXPECT_EQ(focusedValue(), "Hello brave 👋🏽 world");
  serveBriefly(0.05);
  EXPECT_EQ(callbacks(), 1u) << "exactly one callback";
}

TEST_F(CopyTest, WorksFromAWorkerThread) {
  load(desktopWith(textField("Hello brave world", std::pair{6, 5}), userPasteboard()));
  std::thread worker([] { getSelectedTextBySimulateCopyAsync(onCopied); });
  // The join comes before any serving, so the call must return without waiting for the main
  // thread.
  worker.join();
  ASSERT_TRUE(finishCopy());
  EXPECT_EQ(result_.texts, std::vector<std::string>{"brave"});
  EXPECT_TRUE(result_.onMainThread);
  EXPECT_EQ(observePasteboard(), userPasteboardObserved());
}

TEST_F(CopyTest, NothingSelectedGivesTheEmptyString) {
  // The copy adds nothing to the emptied pasteboard, so the answer is the empty string and not the
  // user's old clipboard text.
  load(desktopWith(textField("Hello", std::pair{5, 0}), userPasteboard()));
  getSelectedTextBySimulateCopyAsync(onCopied);
  ASSERT_TRUE(finishCopy());
  EXPECT_EQ(result_.texts, std::vector<std::string>{""});
  EXPECT_EQ(observePasteboard(), userPasteboardObserved());
}

TEST_F(CopyTest, EmptyPasteboardKeepsTheCopiedText) {
  load(desktopWith(textField("Hello brave world", std::pair{0, 5})));
  getSelectedTextBySimulateCopyAsync(onCopied);
  ASSERT_TRUE(finishCopy());
  EXPECT_EQ(result_.texts, std::vector<std::string>{"Hello"});
  // With nothing saved there is nothing to put back, and the copied text remains.
  EXPECT_EQ(observePasteboard(), (ObservedPasteboard{{{platform::pasteboard::kTypeString, "Hello"}}}));
}

TEST_F(CopyTest, UsesTheKeyTheLayoutGivesForC) {
  load(desktopWith(textField("Hello brave world", std::pair{6, 5}), nullptr, {{"layout", "us"}, {"variant", "dvorak"}}));
  getSelectedTextBySimulateCopyAsync(onCopied);
  ASSERT_TRUE(finishCopy());
  EXPECT_EQ(postedKeys(), commandStroke(34));
  EXPECT_EQ(result_.texts, std::vector<std::string>{"brave"});
}

TEST_F(CopyTest, CyrillicLayoutFallsBackToTheAnsiPositionOfC) {
  // Offsets count UTF-16 units, not bytes: six letters and a space put "мир" at 7.
  load(desktopWith(textField("Привет мир", std::pair{7, 3}), nullptr, {{"layout", "ru"}}));
  getSelectedTextBySimulateCopyAsync(onCopied);
  ASSERT_TRUE(finishCopy());
  EXPECT_EQ(postedKeys(), commandStroke(8));
  EXPECT_EQ(result_.texts, std::vector<std::string>{"мир"});
}

struct FailingCopy {
  const char* name;
  long nthEventCall;  // 1: the key-down, 2: the key-up
  friend std::ostream& operator<<(std::ostream& out, const FailingCopy& c) { return out << c.name; }
};

class FailingCopyTest : public CopyTest, public ::testing::WithParamInterface<FailingCopy> {};

TEST_P(FailingCopyTest, RestoresAtOnceAndCallsBackWithTheEmptyString) {
  load(desktopWith(textField("Hello brave world", std::pair{6, 5}), userPasteboard()));
  // Armed before the call and for one failure only, so the events of this copy meet it.
  platform::sim::faults::failNth(Category::Events, GetParam().nthEventCall, false);
  getSelectedTextBySimulateCopyAsync(onCopied);
  // No waiting on the clock: nothing was pressed, so there is nothing to wait for.
  ASSERT_TRUE(serveUntil([&] { return callbacks() >= 1; }));
  EXPECT_EQ(result_.texts, std::vector<std::string>{""});
  // Holds for the failed key-up too: both events must exist before either is posted.
  EXPECT_TRUE(postedKeys().empty());
  EXPECT_EQ(observePasteboard(), userPasteboardObserved());
}

INSTANTIATE_TEST_SUITE_P(Events, FailingCopyTest,
                         ::testing::Values(FailingCopy{"KeyDown", 1}, FailingCopy{"KeyUp", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CopyTest, NullCallbackLeavesEverythingAlone) {
  load(desktopWith(textField("Hello brave world", std::pair{6, 5}), userPasteboard()));
  // Without a callback the copy must not even start: emptying the pasteboard would already be a
  // change.
  getSelectedTextBySimulateCopyAsync(nullptr);
  serveBriefly(0.05);
  // Longer than the wait of 0.1 seconds that finishCopy allows, so a copy started by mistake would
  // have ended.
  advance(0.2);
  serveBriefly(0.05);
  EXPECT_TRUE(postedKeys().empty());
  EXPECT_EQ(observePasteboard(), userPasteboardObserved());
}

// ---- deleting backwards -----------------------------------------------------------------

struct DeleteCase {
  const char* name;
  std::string value;
  int32_t count;
  // 0 for success, -1 for a count that is not positive.
  int32_t result;
  // Reports the number of presses asked for, not how much text was there to delete.
  std::string printed;
  std::string remaining;
  friend std::ostream& operator<<(std::ostream& out, const DeleteCase& c) { return out << c.name; }
};

class DeleteBackwardTest : public SelectionTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteBackwardTest, PressesDeleteCountTimes) {
  const DeleteCase& c = GetParam();
  load(desktopWith(textField(c.value)));
  ::testing::internal::CaptureStdout();
  const int32_t result = deleteBackward(c.count);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(platform::sim::runUntilEventsDelivered());
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(printed, c.printed);
  EXPECT_EQ(focusedValue(), c.remaining);

  std::vector<PostedKey> expected;
  // A rejected count must post nothing. An accepted one posts a down and an up each time, so a
  // count of 3 gives 6 events, without modifier flags.
  for (int32_t i = 0; i < (c.result == 0 ? c.count : 0); ++i) {
    expected.push_back({platform::events::kEventKeyDown, 51, 0});
    expected.push_back({platform::events::kEventKeyUp, 51, 0});
  }
  EXPECT_EQ(postedKeys(), expected);
}

// One press removes one visible character: from "a👋🏽é🇫🇷" three presses take the flag, the letter
// with its combining accent, and the hand with its skin tone. Four presses on "ab" are all posted,
// though two find nothing to delete. INT32_MIN checks that the lowest count is refused like other
// negative ones.
INSTANTIATE_TEST_SUITE_P(
    Counts, DeleteBackwardTest,
    ::testing::Values(DeleteCase{"Three", "Hello", 3, 0, "Deleted 3 characters backward\n", "He"},
                      DeleteCase{"WholeCharacters", "a👋🏽e\u0301🇫🇷", 3, 0, "Deleted 3 characters backward\n", "a"},
                      DeleteCase{"MoreThanThereIs", "ab", 4, 0, "Deleted 4 characters backward\n", ""},
                      DeleteCase{"Zero", "Hello", 0, -1, "Error: Invalid delete count\n", "Hello"},
                      DeleteCase{"Negative", "Hello", -7, -1, "Error: Invalid delete count\n", "Hello"},
                      DeleteCase{"Minimum", "Hello", INT32_MIN, -1, "Error: Invalid delete count\n", "Hello"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectionTest, DeleteWithoutAnEventSourceFails) {
  load(desktopWith(textField("Hello")));
  // The first event call of a deletion makes the event source. Its failure has its own result, -2,
  // apart from the -1 for a bad count.
  platform::sim::faults::failNth(Category::Events, 1, false);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(deleteBackward(2), -2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: Failed to create event source\n");
  platform::sim::runUntilEventsDelivered();
  EXPECT_TRUE(postedKeys().empty());
  EXPECT_EQ(focusedValue(), "Hello");
}

TEST_F(SelectionTest, DeleteSkipsAKeyEventThatCannotBeMade) {
  load(desktopWith(textField("Hello")));
  // Call 1 is the source, so call 2 is the first key-down.
  platform::sim::faults::failNth(Category::Events, 2, false);  // the first key-down
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(deleteBackward(2), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Deleted 2 characters backward\n");
  ASSERT_TRUE(platform::sim::runUntilEventsDelivered());
  // Two presses would be four events; without the first key-down three remain, and just the second
  // press is complete. The deletion still reports 2, but "Hello" loses one letter.
  EXPECT_EQ(postedKeys().size(), 3u);
  EXPECT_EQ(focusedValue(), "Hell");
}

}  // namespace
}  // namespace wendrel_test
