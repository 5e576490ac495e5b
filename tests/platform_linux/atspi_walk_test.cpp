// libdovrane's walks over a rich real tree (Debian's gtk3-widget-factory: labels, buttons,
// entries, text views, lists) through the AT-SPI backend, and the faults that matter on a
// real desktop: an application that freezes (SIGSTOP) and one that exits mid-walk. Every
// export must come back within its bound, with its documented answer.
#include "atspi_app.h"

#include <dovrane.h>
#include <wendrel.h>

#include <csignal>
#include <future>

namespace {

using namespace dn_test;
using nlohmann::json;

// Far above the walks' own bounds (the per-call bound is 0.5 s), far below a hang.
constexpr double kExportBound = 5.0;
// A walk's timeout, and how far past it an export may end: the read under way when it runs
// out (3 s at most, plus its last call's 0.5 s), and a second for the rest.
constexpr int32_t kSlowedTimeoutMs = 500;
constexpr double kSlowedBound = kSlowedTimeoutMs / 1000.0 + 3.0 + 0.5 + 1.0;

class AtspiWidgetFactory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DN_TEST_DESKTOP") == nullptr) return;
    app_ = new AtspiApp({"gtk3-widget-factory"});
    ready_ = app_->ready("AXTextField");
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override {
    DN_REQUIRE_PRIVATE_DESKTOP();
    ASSERT_TRUE(ready_) << "gtk3-widget-factory's entry never held the accessibility focus";
  }
  static inline AtspiApp* app_ = nullptr;
  static inline bool ready_ = false;
};

TEST_F(AtspiWidgetFactory, RelatedContentAndVisibleTextOfARichTree) {
  json related = parse(take(getFocusedElementRelatedContent(300, 300, 10000)));
  ASSERT_TRUE(related.is_object());
  EXPECT_EQ(related["beforeContent"], "");  // the focused entry is the first text of the page
  const std::string after = related["afterContent"];
  EXPECT_EQ(after.rfind("comboboxentry\nentry\n", 0), 0u) << after;
  EXPECT_NE(after.find("Lorem ipsum dolor sit amet"), std::string::npos);

  const std::string visible = take(getFocusedVisibleText(100000, 20000));
  // The list's names are the text of its cells (table cells with the text interface and no
  // children): each cell's text is a run, a static-text child of the cell.
  for (const char* text : {"comboboxentry", "Inset", "Lorem ipsum dolor sit amet", "Andrea", "Redenbacher"})
    EXPECT_NE(visible.find(text), std::string::npos) << text;
  // The character budget holds on real text.
  const std::string shortText = take(getFocusedVisibleText(20, 20000));
  EXPECT_EQ(visible.rfind(shortText, 0), 0u) << shortText;
  EXPECT_LT(shortText.size(), 25u);
}

TEST_F(AtspiWidgetFactory, CooperativeTimeoutsHoldAgainstARealApplication) {
  // A timeout far shorter than one walk ends it with the timeout answer.
  json related = parse(take(getFocusedElementRelatedContent(300, 300, 1)));
  EXPECT_EQ(related.value("timeout", false), true) << related.dump();
  EXPECT_LT(take(getFocusedVisibleText(100000, 1)).size(), 100u);
}

TEST_F(AtspiWidgetFactory, CooperativeTimeoutsHoldAgainstASlowedApplication) {
  const std::string whole = take(getFocusedVisibleText(100000, 20000));
  const json wholeRelated = parse(take(getFocusedElementRelatedContent(5000, 5000, 20000)));
  ASSERT_FALSE(wholeRelated.contains("timeout")) << wholeRelated.dump();
  std::string related, visible, relatedLines, lines;
  double relatedSeconds = 0, visibleSeconds = 0;
  constexpr const char* kNoFocus = R"({"error": "Failed to get focused element"})";
  // On a loaded machine a stopped phase can outlast the backend's call bound (0.5 s) while
  // the focus is read; the application then counts as frozen, the request answers the
  // focus error (documented) and no walk runs. Such a try says nothing of the walks: up to
  // three tries, each once the application answers again.
  for (int attempt = 0; attempt < 3 && (attempt == 0 || related == kNoFocus); ++attempt) {
    if (attempt > 0) {
      ASSERT_TRUE(waitFor([] { return app_->focusIsOurs("AXTextField"); }, std::chrono::seconds(10)));
    }
    // Stopped 45 ms of every 47: each call waits up to 45 ms, so the application is slow,
    // never frozen, and either walk takes far longer than its timeout.
    DutyCycle slowed(app_->pid(), std::chrono::milliseconds(45), std::chrono::milliseconds(2));
    testing::internal::CaptureStdout();
    relatedSeconds = secondsFor([&] { related = take(getFocusedElementRelatedContent(5000, 5000, kSlowedTimeoutMs)); });
    relatedLines = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    visibleSeconds = secondsFor([&] { visible = take(getFocusedVisibleText(100000, kSlowedTimeoutMs)); });
    lines = testing::internal::GetCapturedStdout();
    EXPECT_LT(relatedSeconds, kSlowedBound);
    EXPECT_LT(visibleSeconds, kSlowedBound);
  }
  ASSERT_NE(related, kNoFocus) << "the slowed application looked frozen in three tries";
  // The entry is the page's first text, so the walk before it gathers nothing, and how many
  // of the slowed application's answers it takes decides where the walk ends: the time runs
  // out during the walk before the element (the time-up object), or one read outlasts the
  // backend's bound for a read (3 s) and goes unanswered (the time-up object too), or the
  // time runs out during the walk after it, which it only ends (what was gathered by then:
  // the start of the whole after-content, and the deadline's line on standard output).
  json content = parse(related);
  EXPECT_EQ(content.value("beforeContent", "?"), "") << related;
  if (content.contains("timeout")) {
    EXPECT_EQ(content["timeout"], true) << related;
    EXPECT_EQ(content.value("afterContent", "?"), "") << related;
  } else {
    const std::string after = content.value("afterContent", "?");
    EXPECT_LT(after.size(), wholeRelated["afterContent"].get<std::string>().size()) << related;
    EXPECT_EQ(wholeRelated["afterContent"].get<std::string>().rfind(after, 0), 0u) << related;
    EXPECT_NE(relatedLines.find("DEBUG: getFocusedElementRelatedContentSync timeout after "), std::string::npos)
        << relatedLines;
  }
  // The visible text is what was read by then, the deadline's or a read's bound ending the
  // walk: the start of the whole text.
  EXPECT_LT(visible.size(), whole.size()) << lines;
  EXPECT_EQ(whole.rfind(visible, 0), 0u) << visible;
}

TEST_F(AtspiWidgetFactory, AFrozenApplicationNeverHangsAnExport) {
  ASSERT_EQ(::kill(app_->pid(), SIGSTOP), 0);
  std::string related, visible, element, state;
  const double seconds = secondsFor([&] {
    related = take(getFocusedElementRelatedContent(300, 300, 1000));
    visible = take(getFocusedVisibleText(1000, 1000));
    element = take(getFocusedElementInfo());
    state = take(getCurrentInputState());
  });
  ::kill(app_->pid(), SIGCONT);
  EXPECT_LT(seconds, kExportBound);
  EXPECT_EQ(related, R"({"error": "Failed to get focused element"})");
  EXPECT_EQ(visible, "");
  EXPECT_EQ(element, "{}");
  EXPECT_EQ(state, R"({"error":"no_focused_element"})");
  // Continued, it answers again (after the short hold on a frozen application).
  EXPECT_TRUE(waitFor([] { return parse(take(getFocusedElementInfo())).value("role", "") == "AXTextField"; },
                      std::chrono::seconds(10)));
}

// A walk the application stops answering in the middle of ends with the time-up object
// (what was gathered before the silence), never with partial content that looks whole. A
// walk that ended before the stop is the whole content; one stopped before it began, the
// focus error.
TEST_F(AtspiWidgetFactory, FreezingInTheMiddleOfAWalk) {
  const std::string whole = take(getFocusedElementRelatedContent(5000, 5000, 20000));
  ASSERT_FALSE(parse(whole).contains("timeout")) << whole;
  for (int delayMs : {30, 120}) {
    SCOPED_TRACE(delayMs);
    auto walk = std::async(std::launch::async, [] { return take(getFocusedElementRelatedContent(5000, 5000, 20000)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ASSERT_EQ(::kill(app_->pid(), SIGSTOP), 0);
    const bool done = walk.wait_for(std::chrono::duration<double>(kExportBound)) == std::future_status::ready;
    ::kill(app_->pid(), SIGCONT);
    ASSERT_TRUE(done);
    const std::string result = walk.get();
    const json content = parse(result);
    // Stopped while its focus was being read, there is no walk: the focus error says so.
    if (result != whole && result != R"({"error": "Failed to get focused element"})") {
      EXPECT_EQ(content.value("timeout", false), true) << result;
      EXPECT_EQ(content.value("afterContent", "?"), "") << result;
    }
    ASSERT_TRUE(waitFor([] { return app_->focusIsOurs("AXTextField"); }, std::chrono::seconds(10)));
  }
}

TEST(AtspiAppExit, AnApplicationThatExitsMidWalk) {
  DN_REQUIRE_PRIVATE_DESKTOP();
  for (int delayMs : {30, 120}) {
    SCOPED_TRACE(delayMs);
    auto app = std::make_unique<AtspiApp>(std::vector<std::string>{"gtk3-widget-factory"});
    ASSERT_TRUE(app->ready("AXTextField"));
    auto walk = std::async(std::launch::async, [] { return take(getFocusedVisibleText(100000, 5000)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    app.reset();  // SIGKILL
    ASSERT_EQ(walk.wait_for(std::chrono::duration<double>(kExportBound)), std::future_status::ready);
    walk.get();
    // Nothing of it is left focused.
    EXPECT_EQ(take(getFocusedElementInfo()), "{}");
  }
}

}  // namespace

// Under AddressSanitizer: whole stacks for leaks (a leak inside a system library is then
// told apart by its caller), and libatspi's own leak: a call that timed out (the frozen
// application above) keeps its D-Bus pending call and timeout for ever.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:dbind_send_and_allow_reentry\n"; }
