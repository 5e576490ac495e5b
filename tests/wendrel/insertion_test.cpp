// Inserting text through the pasteboard and a synthetic Command-V, on the simulated
// desktop: what the focused field receives, which keys are posted, and that the user's
// pasteboard comes back half a second later.
#include "desktop_fixture.h"

#include <wendrel.h>

#include "pasteboard_snapshot.h"
#include "text_insertion.h"

#include <atomic>
#include <thread>

// Drives the text insertion exports end to end: a test loads a simulated desktop, calls an export,
// then moves the work along by hand. The export fills the pasteboard before it returns, the
// Command-V waits until the main run loop is served, and the restore waits until the simulated
// clock has passed half a second and the loop is served again. Checks sit between those steps, so
// their order matters. Further tests cover the lookup of the key for "v", refused pasteboard and
// event calls, and rejected arguments.
extern "C" int wendrelHeaderCompilesAsC(void);

namespace wendrel_test {
namespace {

TEST(PublicHeaderTest, CompilesAsCAndMatchesTheExports) { EXPECT_EQ(wendrelHeaderCompilesAsC(), 1); }

using platform::clock::advance;
using platform::clock::monotonic;

class InsertionTest : public DesktopTest {};

// ---- the road of an insertion ---------------------------------------------------------

struct CallingThread {
  // Also becomes the suffix of the test's name, so it must be unique within the suite and use
  // characters GoogleTest accepts, such as letters and digits.
  const char* name;
  // Without this, GoogleTest would print a failing parameter as raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const CallingThread& c) { return out << c.name; }
  bool fromWorker;
};

class InsertionRoadTest : public InsertionTest, public ::testing::WithParamInterface<CallingThread> {};

// Calls `insert` as the host would: on the main thread, or on a worker while the main run
// loop is being served.
int32_t callExport(bool fromWorker, const std::function<int32_t()>& insert) {
  // Nobody serves the run loop during this call, so an insert that waited for the main queue here
  // would hang.
  if (!fromWorker) return insert();
  // Differs from the 1 and 0 that the exports give in these tests, so any change from it means the
  // worker's call has returned.
  std::atomic<int32_t> result{-100};
  std::thread worker([&] { result = insert(); });
  // Serving has to come before the join: a worker waiting for the main queue would otherwise face
  // a main thread stuck in join(). A timeout is an EXPECT, so the join is still reached;
  // destroying a joinable std::thread would end the process.
  EXPECT_TRUE(serveUntil([&] { return result != -100; }));
  worker.join();
  return result;
}

TEST_P(InsertionRoadTest, FieldGetsTheTextAndTheUsersPasteboardComesBackAfterHalfASecond) {
  // The cursor stands at offset 3 with nothing selected, so the text lands between "Hi " and
  // "there" and replaces nothing.
  load(desktopWith(textField("Hi there", std::pair{3, 0}), userPasteboard()));
  const std::string dictated = "héllo 👋🏽";

  ASSERT_EQ(callExport(GetParam().fromWorker, [&] { return insertText(dictated.c_str()); }), 1);

  // One transient item, written for this host only, until the restore.
  EXPECT_EQ(observePasteboard(), insertedItem(dictated));
  // The default of 0 makes a missing option fail the check as well.
  EXPECT_EQ(json::parse(platform::sim::snapshotJson())["pasteboard"].value("options", 0), 1);

  // One stroke is two events, the key-down and the key-up.
  ASSERT_TRUE(serveUntilPosted(2));
  const double postedAt = monotonic();
  EXPECT_EQ(focusedValue(), "Hi héllo 👋🏽there");
  // "héllo" takes 5 units, the space 1, and the hand with its skin tone two surrogate pairs, so 4
  // more: 10 in all, which puts the cursor at 13.
  EXPECT_EQ(platform::sim::focusedText()->selectionLocation, 3 + 10);  // after the inserted text, in UTF-16 units
  EXPECT_EQ(postedKeys(), commandStroke(9)) << "Command-V is the only stroke, with exactly the Command flag";

  advance(0.3);
  serveBriefly();
  // The check for an early restore counts while less than half a second has passed since postedAt.
  // On a slow run the clock may already be beyond that, and a finished restore would then be
  // correct.
  if (monotonic() - postedAt < 0.5) {
    EXPECT_EQ(observePasteboard(), insertedItem(dictated)) << "restored too early";
  }

  // Together with the first step this makes 0.6 seconds, past the half second the restore waits
  // for.
  advance(0.3);
  EXPECT_TRUE(serveUntil([] { return observePasteboard() == userPasteboardObserved(); }))
      << "every item, type and byte of the user's pasteboard, in order";
  // The restore presses nothing: the count is still the one key-down and key-up.
  EXPECT_EQ(postedKeys().size(), 2u);
  EXPECT_EQ(focusedValue(), "Hi héllo 👋🏽there");
}

INSTANTIATE_TEST_SUITE_P(Callers, InsertionRoadTest,
                         ::testing::Values(CallingThread{"MainThread", false}, CallingThread{"WorkerThread", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InsertionTest, KeystrokeWaitsForTheMainQueueWhenCalledOnTheMainThread) {
  load(desktopWith(textField("", std::pair{0, 0})));
  // A result of 1 says that the paste is under way, not that the field has the text already.
  ASSERT_EQ(insertText("later"), 1);
  EXPECT_TRUE(postedKeys().empty()) << "nothing is pressed while the caller holds the main thread";
  EXPECT_EQ(focusedValue(), "");
  ASSERT_TRUE(serveUntilPosted(2));
  EXPECT_EQ(focusedValue(), "later");
}

TEST_F(InsertionTest, RichTextCarriesPlainTextThenHtmlThenTheMarker) {
  load(desktopWith(textField("", std::pair{0, 0}), userPasteboard()));
  // The export takes the HTML first, insertedItem the plain text first. The HTML spells é as an
  // entity while the plain text holds the letter, so swapped or converted content would show up in
  // the comparison.
  ASSERT_EQ(insertRichText("<p>h&eacute;llo <b>👋🏽</b></p>", "héllo 👋🏽"), 1);
  EXPECT_EQ(observePasteboard(), insertedItem("héllo 👋🏽", "<p>h&eacute;llo <b>👋🏽</b></p>"));

  ASSERT_TRUE(serveUntilPosted(2));
  // The simulated field takes the plain text, not the markup.
  EXPECT_EQ(focusedValue(), "héllo 👋🏽");
  EXPECT_EQ(postedKeys(), commandStroke(9));
  advance(0.6);
  EXPECT_TRUE(serveUntil([] { return observePasteboard() == userPasteboardObserved(); }));
}

// ---- the key for "v" --------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  friend std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }
  // The keyboard part of the scenario; "keyText" sets what individual key codes type.
  json keyboard;
  // The key code the stroke must carry: the layout's own key for "v", or 9 where no such key can
  // be found.
  int64_t pasteKey;
};

class PasteKeyTest : public InsertionTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(PasteKeyTest, CommandGoesToTheKeyTheLayoutGivesForV) {
  load(desktopWith(textField("", std::pair{0, 0}), nullptr, GetParam().keyboard));
  ASSERT_EQ(insertText("pasted"), 1);
  ASSERT_TRUE(serveUntilPosted(2));
  EXPECT_EQ(postedKeys(), commandStroke(GetParam().pasteKey));
  EXPECT_EQ(focusedValue(), "pasted");
}

// On Dvorak "v" sits where a US keyboard has the full stop, code 47. The last two cases and the
// Russian one offer no key for "v", and the stroke falls back to 9, the V position of an ANSI
// keyboard. In the custom layout key 9 types "x", so a fixed 9 would press the wrong key and 40
// must be found.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PasteKeyTest,
    ::testing::Values(LayoutCase{"Us", {{"layout", "us"}}, 9},
                      LayoutCase{"German", {{"layout", "de"}}, 9},
                      LayoutCase{"French", {{"layout", "fr"}}, 9},
                      LayoutCase{"Dvorak", {{"layout", "us"}, {"variant", "dvorak"}}, 47},
                      LayoutCase{"RussianHasNoV", {{"layout", "ru"}}, 9},
                      // A custom layout whose K position types "V" (and whose V position does not).
                      LayoutCase{"UpperCaseVMatches", {{"layout", "us"}, {"keyText", {{"9", "x"}, {"40", "V"}}}}, 40},
                      LayoutCase{"NoInputSource", {{"layout", nullptr}}, 9},
                      LayoutCase{"NoLayoutData", {{"layout", "us"}, {"layoutData", false}}, 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InsertionTest, LookupFindsNoKeyOnALayoutWithoutTheLetter) {
  load(desktopWith(textField(""), nullptr, {{"layout", "ru"}}));
  // The lookup reports -1 and leaves the fallback to 9 to the code that posts the stroke.
  EXPECT_EQ(wendrel::findKeyCodeForCharacter("v"), -1);
  // Finding a Cyrillic letter shows that the layout was read, so the -1 above does not come from
  // an empty mapping.
  EXPECT_EQ(wendrel::findKeyCodeForCharacter("м"), 9);
  EXPECT_EQ(wendrel::getKeyboardLayoutMapping().at(0), "ф");
}

TEST_F(InsertionTest, LayoutMappingHasNoDeadKeysAndOnlyTheFirst128Codes) {
  load(desktopWith(textField(""), nullptr, {{"layout", "de"}}));
  const wendrel::KeyboardLayoutMapping mapping = wendrel::getKeyboardLayoutMapping();
  EXPECT_EQ(mapping.count(24), 0u) << "a dead key types nothing on its own";
  // German swaps Y and Z, so the key in the ANSI Z position types "y". at() throws if the key is
  // missing, which also keeps the loop below from passing on an empty mapping.
  EXPECT_EQ(mapping.at(6), "y");
  for (const auto& [keyCode, typed] : mapping) {
    EXPECT_GE(keyCode, 0);
    EXPECT_LE(keyCode, 127);
    // Keys that type nothing must be absent from the mapping, not present with an empty string.
    EXPECT_FALSE(typed.empty());
  }
}

// Works on hand-made mappings, so no desktop has to be loaded.
TEST(KeyCodeInMappingTest, MatchesIgnoringCaseOnBothSides) {
  const wendrel::KeyboardLayoutMapping upperCaseV{{0, "a"}, {9, "V"}, {11, "b"}};
  EXPECT_EQ(wendrel::keyCodeInMapping(upperCaseV, "v"), 9) << "a key that types \"V\" still matches";
  EXPECT_EQ(wendrel::keyCodeInMapping(upperCaseV, "V"), 9);
  EXPECT_EQ(wendrel::keyCodeInMapping({{9, "м"}}, "v"), -1);
  // The case folding has to cover letters beyond ASCII; lowering single bytes would miss this
  // pair.
  EXPECT_EQ(wendrel::keyCodeInMapping({{9, "Ä"}}, "ä"), 9);
  EXPECT_EQ(wendrel::keyCodeInMapping({}, "v"), -1);
}

// ---- overlapping insertions and empty pasteboards ---------------------------------------

TEST_F(InsertionTest, TwoInsertionsWithinHalfASecondLeaveTheFirstInsertionLast) {
  // Timeline in rough seconds: first stroke at 0, second at 0.2, first restore due at 0.5, second
  // at 0.7. The later advances stop at 0.55 and 0.85, so each restore is seen on its own.
  load(desktopWith(textField("", std::pair{0, 0}), userPasteboard()));
  ASSERT_EQ(insertText("first "), 1);
  ASSERT_TRUE(serveUntilPosted(2));
  advance(0.2);
  ASSERT_EQ(insertText("second"), 1);  // its snapshot holds the first insertion's item
  // The count runs over the whole test: four events are the two strokes together.
  ASSERT_TRUE(serveUntilPosted(4));
  EXPECT_EQ(focusedValue(), "first second");

  // The first restore brings back the user's pasteboard...
  advance(0.35);
  EXPECT_TRUE(serveUntil([] { return observePasteboard() == userPasteboardObserved(); }));
  // ...then the second restore writes back what it saw: the first insertion, marker included.
  advance(0.3);
  EXPECT_TRUE(serveUntil([] { return observePasteboard() == insertedItem("first "); }));
}

TEST_F(InsertionTest, EmptyPasteboardKeepsTheInsertedText) {
  // No user pasteboard is given, so the snapshot is empty and restoring it leaves the board as it
  // is.
  load(desktopWith(textField("", std::pair{0, 0})));
  ASSERT_EQ(insertText("stays"), 1);
  ASSERT_TRUE(serveUntilPosted(2));
  advance(0.6);
  // There is no change to wait for here, so the loop is served for a short while instead of until
  // a condition holds.
  serveBriefly(0.05);
  EXPECT_EQ(observePasteboard(), insertedItem("stays"));
}

TEST_F(InsertionTest, EmptyTextIsPastedAndRestored) {
  load(desktopWith(textField("abc", std::pair{3, 0}), userPasteboard()));
  // An empty string is valid input and runs the whole road, unlike a null pointer, which is
  // rejected. With the cursor at 3 and nothing selected, the paste leaves "abc" as it was.
  ASSERT_EQ(insertText(""), 1);
  EXPECT_EQ(observePasteboard(), insertedItem(""));
  ASSERT_TRUE(serveUntilPosted(2));
  EXPECT_EQ(postedKeys(), commandStroke(9));
  EXPECT_EQ(focusedValue(), "abc");
  advance(0.6);
  EXPECT_TRUE(serveUntil([] { return observePasteboard() == userPasteboardObserved(); }));
}

// ---- key events that cannot be made -----------------------------------------------------

struct FailingEvent {
  const char* name;
  friend std::ostream& operator<<(std::ostream& out, const FailingEvent& c) { return out << c.name; }
  long nthEventCall;  // 1: the key-down, 2: the key-up
  // Events that still go out: none when the key-down cannot be made, one when the key-up cannot.
  std::size_t posted;
};

class FailingPasteTest : public InsertionTest, public ::testing::WithParamInterface<FailingEvent> {};

TEST_P(FailingPasteTest, RestoreStillFollowsHalfASecondLater) {
  load(desktopWith(textField("", std::pair{0, 0}), userPasteboard()));
  ASSERT_EQ(insertText("lost"), 1);
  // Armed after insertText has returned, because the key events are made later, when the main
  // queue is served. The last argument, false, makes the call fail once and not for good.
  platform::sim::faults::failNth(platform::sim::faults::Category::Events, GetParam().nthEventCall, false);
  // Waiting for two posted events would time out here, so the loop is served for a fixed time.
  serveBriefly(0.05);
  platform::sim::runUntilEventsDelivered();
  EXPECT_EQ(postedKeys().size(), GetParam().posted);
  // The text stays on the pasteboard until the restore is due, although the stroke is incomplete.
  EXPECT_EQ(observePasteboard(), insertedItem("lost"));
  advance(0.6);
  EXPECT_TRUE(serveUntil([] { return observePasteboard() == userPasteboardObserved(); }));
}

INSTANTIATE_TEST_SUITE_P(Events, FailingPasteTest,
                         ::testing::Values(FailingEvent{"KeyDown", 1, 0}, FailingEvent{"KeyUp", 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a pasteboard that refuses ------------------------------------------------------------

// The nth pasteboard call of an insertion that empties the pasteboard for the text.
long prepareCall() {
  namespace faults = platform::sim::faults;
  faults::clear();
  (void)wendrel::savePasteboard();
  // An insertion takes its snapshot first, so the call after the snapshot's calls is the clear.
  // The number depends on the pasteboard loaded, so load() must come first: one item with two
  // types costs one listing and two reads, which gives 4 here and 5 for the write after it.
  const long n = faults::callCount(faults::Category::Pasteboard) + 1;
  faults::clear();
  return n;
}

TEST_F(InsertionTest, PasteboardThatCannotBeEmptiedGetsNoKeystroke) {
  namespace faults = platform::sim::faults;
  load(desktopWith(textField("keep", std::pair{4, 0}), userPasteboard()));
  // Behind the user's items, Command-V would paste the user's clipboard: nothing is pressed.
  faults::failNth(faults::Category::Pasteboard, prepareCall(), true);
  // The refusal is permanent, so asking again does not help and the insertion reports 0.
  EXPECT_EQ(insertText("dictated"), 0);
  // Lifted before the loop is served, so the fault cannot hide a stray keystroke or restore.
  faults::clear();
  serveBriefly(0.05);
  // Moves past the half second, so a restore queued by mistake would also have run before the
  // checks.
  advance(0.6);
  serveBriefly(0.05);
  EXPECT_TRUE(postedKeys().empty());
  EXPECT_EQ(focusedValue(), "keep");
  EXPECT_EQ(observePasteboard(), userPasteboardObserved());
}

TEST_F(InsertionTest, PasteboardThatRefusesOnceIsAskedAgain) {
  namespace faults = platform::sim::faults;
  for (long offset : {0, 1}) {  // the clear, then the write of the text
    SCOPED_TRACE(offset == 0 ? "clear refused once" : "write refused once");
    load(desktopWith(textField("", std::pair{0, 0}), userPasteboard()));
    // prepareCall() clears the faults, but as an argument it is evaluated before failNth, so the
    // new fault survives. Offset 0 hits the clear, offset 1 the write.
    faults::failNth(faults::Category::Pasteboard, prepareCall() + offset, false);
    EXPECT_EQ(insertText("dictated"), 1);
    EXPECT_EQ(observePasteboard(), insertedItem("dictated"));
    ASSERT_TRUE(serveUntilPosted(2));
    EXPECT_EQ(focusedValue(), "dictated");
    advance(0.6);
    EXPECT_TRUE(serveUntil([] { return observePasteboard() == userPasteboardObserved(); }));
  }
}

// ---- bad input --------------------------------------------------------------------------

struct BadInsertion {
  const char* name;
  friend std::ostream& operator<<(std::ostream& out, const BadInsertion& c) { return out << c.name; }
  // Wraps one export call, so null and malformed arguments to both exports share a single test
  // body.
  std::function<int32_t()> call;
  // The expected log line without its newline, which the test adds.
  const char* message;
};

class BadInsertionTest : public InsertionTest, public ::testing::WithParamInterface<BadInsertion> {};

TEST_P(BadInsertionTest, IsRejectedWithItsMessageAndTouchesNothing) {
  load(desktopWith(textField("keep", std::pair{4, 0}), userPasteboard()));
  ::testing::internal::CaptureStderr();
  const int32_t result = GetParam().call();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 0);
  // An exact comparison: a second message, or the wrong one of two possible messages, fails the
  // test.
  EXPECT_EQ(logged, std::string(GetParam().message) + "\n");
  // Gives a wrongly queued keystroke the chance to appear before the checks below.
  serveBriefly(0.05);
  EXPECT_TRUE(postedKeys().empty());
  EXPECT_EQ(observePasteboard(), userPasteboardObserved());
  EXPECT_EQ(focusedValue(), "keep");
}

// The cases below pick these by index, so the order must stay. Two entries begin with valid text:
// one bad sequence anywhere rejects the whole string, and no valid part of it is inserted.
const char* const kInvalidUtf8[] = {"\xC3\x28", "ok\xC0\xAF", "\xED\xA0\x80", "cut \xE2\x82", "\xF4\x90\x80\x80"};

// Cases with two bad arguments pin the order of the checks: null HTML, null text, then the
// conversion of the HTML, then that of the text. Invalid HTML with null text therefore reports the
// null text.
INSTANTIATE_TEST_SUITE_P(
    Arguments, BadInsertionTest,
    ::testing::Values(
        BadInsertion{"TextNull", [] { return insertText(nullptr); }, "insertText: Input parameter is null"},
        BadInsertion{"TextInvalid", [] { return insertText(kInvalidUtf8[0]); },
                     "insertText: UTF-8 string conversion failed"},
        BadInsertion{"TextOverlong", [] { return insertText(kInvalidUtf8[1]); },
                     "insertText: UTF-8 string conversion failed"},
        BadInsertion{"TextSurrogate", [] { return insertText(kInvalidUtf8[2]); },
                     "insertText: UTF-8 string conversion failed"},
        BadInsertion{"TextTruncated", [] { return insertText(kInvalidUtf8[3]); },
                     "insertText: UTF-8 string conversion failed"},
        BadInsertion{"TextAboveUnicode", [] { return insertText(kInvalidUtf8[4]); },
                     "insertText: UTF-8 string conversion failed"},
        BadInsertion{"RichBothNull", [] { return insertRichText(nullptr, nullptr); },
                     "insertRichText: HTML parameter is null"},
        BadInsertion{"RichHtmlNull", [] { return insertRichText(nullptr, "text"); },
                     "insertRichText: HTML parameter is null"},
        BadInsertion{"RichTextNull", [] { return insertRichText("<b>x</b>", nullptr); },
                     "insertRichText: Text parameter is null"},
        BadInsertion{"RichTextNullHtmlInvalid", [] { return insertRichText(kInvalidUtf8[0], nullptr); },
                     "insertRichText: Text parameter is null"},
        BadInsertion{"RichHtmlInvalid", [] { return insertRichText(kInvalidUtf8[0], "text"); },
                     "insertRichText: UTF-8 string conversion failed for HTML"},
        BadInsertion{"RichTextInvalid", [] { return insertRichText("<b>x</b>", kInvalidUtf8[3]); },
                     "insertRichText: UTF-8 string conversion failed for text"},
        BadInsertion{"RichBothInvalid", [] { return insertRichText(kInvalidUtf8[2], kInvalidUtf8[1]); },
                     "insertRichText: UTF-8 string conversion failed for HTML"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InsertionTest, FiftyMegabytesArePastedWhole) {
  // The cursor stands between the brackets, so a lost beginning or end of the text would show next
  // to one of them.
  load(desktopWith(textField("[]", std::pair{1, 0}), userPasteboard()));
  std::string huge;
  huge.reserve(50u << 20);
  // Only whole pieces are appended while they fit into 50 MiB, so the text does not end in the
  // middle of a character.
  const std::string piece = "dictated words é 👋🏽 漢字 ";
  while (huge.size() + piece.size() <= (50u << 20)) huge += piece;

  ASSERT_EQ(insertText(huge.c_str()), 1);
  // The field takes a while to swallow it under the sanitizers.
  ASSERT_TRUE(serveUntilPosted(2, 180.0));
  const std::string value = focusedValue();
  // The two extra bytes are the brackets.
  EXPECT_EQ(value.size(), huge.size() + 2);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 50 MB.
  EXPECT_TRUE(value == "[" + huge + "]");
  advance(0.6);
  EXPECT_TRUE(serveUntil([] { return observePasteboard() == userPasteboardObserved(); }));
}

}  // namespace
}  // namespace wendrel_test
