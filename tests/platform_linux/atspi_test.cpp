// The AT-SPI accessibility backend against real GTK applications (zenity, and Debian's
// gtk3-widget-factory in atspi_walk_test.cpp): the element interface itself, and libdovrane's
// and libwendrel's reads through it, with DN_PLATFORM=linux. Each suite starts its
// application once.
#include "atspi_app.h"

#include <dovrane.h>
#include <wendrel.h>

#include <platform/dispatch.h>
#include <platform/workspace.h>

#include <glib.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <fstream>

namespace {

using namespace dn_test;
using nlohmann::json;

// ---- no accessibility bus, accessibility switched off ------------------------------------

// The reads, in a process of its own that has never reached the bus (a process connects
// once, so this cannot run in the process the other suites share).
TEST(AtspiRefusedProcess, EveryReadRefuses) {
  // The case is registered in every run, so an ordinary run has to skip it. The variable must
  // reach the child process: a skipped test also exits with 0, and refusedProcessPasses would then
  // report success without a single read having been made.
  if (env("DN_ATSPI_REFUSED_PROCESS") != "1") GTEST_SKIP() << "runs only in the process AtspiRefused starts";
  EXPECT_FALSE(ax::isProcessTrusted());
  std::optional<ax::Value> value;
  // The interface reports the refusal as an error code, while the exports below each have their
  // own form of it: an empty object, an error object, an empty string or -1.
  EXPECT_EQ(ax::copyAttributeValue(ax::createSystemWide(), "AXFocusedUIElement", &value), ax::kAXErrorAPIDisabled);
  EXPECT_EQ(take(getFocusedElementInfo()), "{}");
  EXPECT_EQ(take(getFocusedElementRelatedContent(10, 10, 1000)), R"({"error": "Accessibility permission not granted"})");
  EXPECT_EQ(take(getFocusedVisibleText(100, 1000)), "");
  EXPECT_EQ(take(getSelectedText()), "");
  EXPECT_EQ(setFocusedWindowEnhancedUserInterface(), -1);
}

// Runs AtspiRefusedProcess in a new process with `environment` in front; true when it passed.
bool refusedProcessPasses(const std::string& environment) {
  // Both runs write to the same log and the redirection truncates it, so it holds only the latest
  // run.
  const std::string log = env("DN_DESKTOP_DIR") + "/refused.log";
  // The path names this test's own binary through this process's pid. /proc/self would be resolved
  // in the shell's process and name the shell instead. The filter limits the child to the refusal
  // case, so it does not start the other suites again.
  const int status = shell(environment + " DN_ATSPI_REFUSED_PROCESS=1 /proc/" + std::to_string(::getpid()) +
                           "/exe --gtest_filter=AtspiRefusedProcess.* >" + log + " 2>&1");
  // The child's output is attached to the parent's failure, because its own assertions are
  // otherwise seen only in the log.
  if (status != 0) ADD_FAILURE() << capture("cat " + log);
  return status == 0;
}

TEST(AtspiRefused, NoBusAndAccessibilityOffRefuseInBoundedTime) {
  DN_REQUIRE_PRIVATE_DESKTOP();
  // No session bus to find the accessibility bus on.
  EXPECT_LT(secondsFor([] { EXPECT_TRUE(refusedProcessPasses("DBUS_SESSION_BUS_ADDRESS='" + deadBusAddress() + "'")); }),
            15.0);
  // The bus is up but accessibility is off (as a user leaves it by default).
  auto status = [](bool on) {
    // The property takes a variant, written <true> or <false>. The escaped quotes keep the shell
    // from reading the angle brackets as redirections.
    return shell(std::string("gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m "
                             "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled \"<") +
                 (on ? "true" : "false") + ">\" >/dev/null");
  };
  // Asserted, because the second run would prove nothing with accessibility still on.
  ASSERT_EQ(status(false), 0);
  // Only an expectation, so a failed or slow run still reaches the line that switches
  // accessibility back on for the suites sharing this bus. The bound includes the start of the
  // child process.
  EXPECT_LT(secondsFor([] { EXPECT_TRUE(refusedProcessPasses("")); }), 15.0);
  ASSERT_EQ(status(true), 0);
}

// ---- a single-line field: zenity --entry ------------------------------------------------

class AtspiEntry : public ::testing::Test {
 protected:
  // Without DN_TEST_DESKTOP nothing is started: app_ stays null and ready_ false, so SetUp must
  // return before it uses app_. The result of ready() is kept rather than asserted here, and each
  // test then reports it from SetUp.
  static void SetUpTestSuite() {
    if (std::getenv("DN_TEST_DESKTOP") == nullptr) return;
    app_ = new AtspiApp({"zenity", "--entry", "--title=Rename", "--text=Name of the file:", "--entry-text=hello world"});
    ready_ = app_->ready("AXTextField");
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override {
    DN_REQUIRE_PRIVATE_DESKTOP();
    ASSERT_TRUE(ready_) << "zenity's entry never held the accessibility focus";
    // Each case starts from the field focused, holding "hello world", caret at the end.
    if (!app_->focusIsOurs("AXTextField")) app_->keys("shift+Tab");
    // The keys reach the application asynchronously, so the focus is polled for. A test that
    // stopped with the button focused is brought back by the shift+Tab above.
    ASSERT_TRUE(waitFor([] { return app_->focusIsOurs("AXTextField"); }, std::chrono::seconds(10)));
    // Fetched anew for each test, and only once the focus is back, since otherwise it could name
    // the button.
    field_ = focusedElement();
    // The text goes in before the caret: offset 11 is the end of "hello world", and an earlier
    // test may have left a shorter text, such as the 10 units of the offsets test.
    ASSERT_EQ(ax::setAttributeValue(field_, "AXValue", ax::Value("hello world")), ax::kAXErrorSuccess);
    ASSERT_EQ(ax::setAttributeValue(field_, "AXSelectedTextRange", ax::Value(ax::Range{11, 0})), ax::kAXErrorSuccess);
  }
  static inline AtspiApp* app_ = nullptr;
  static inline bool ready_ = false;
  ax::ElementRef field_;
};

TEST_F(AtspiEntry, FocusedAppInfoNamesTheApplicationAndItsWindow) {
  json info = parse(take(getFocusedAppInfo()));
  // No desktop entry names zenity's windows (WM_CLASS "zenity", "Zenity") in the run's
  // applications: the name is the WM_CLASS class, the window list's owner name.
  EXPECT_EQ(info["appName"], "Zenity");
  EXPECT_EQ(info["executablePath"], "/usr/bin/zenity");
  EXPECT_EQ(info["processId"], app_->pid());
  EXPECT_EQ(info["isActive"], true);
  EXPECT_EQ(info["windowTitle"], "Rename");
  // The window id and geometry are the X11 window list's, as the real platform's are.
  EXPECT_EQ(info.value("windowId", json()).dump(), app_->window());
  auto windows = platform::workspace::copyOnScreenWindowInfo();
  ASSERT_TRUE(windows);
  auto listed = std::find_if(windows->begin(), windows->end(),
                             [](const auto& w) { return std::to_string(w.windowNumber) == app_->window(); });
  ASSERT_NE(listed, windows->end());
  EXPECT_EQ(listed->ownerPID, app_->pid());
  EXPECT_EQ(listed->ownerName, "Zenity");
  const auto& bounds = info["windowBounds"];
  EXPECT_EQ(bounds["x"].get<double>(), listed->x);
  EXPECT_EQ(bounds["y"].get<double>(), listed->y);
  EXPECT_EQ(bounds["width"].get<double>(), listed->width);
  EXPECT_EQ(bounds["height"].get<double>(), listed->height);
}

TEST_F(AtspiEntry, FocusedElementInfoDescribesTheField) {
  json info = parse(take(getFocusedElementInfo()));
  EXPECT_EQ(info["role"], "AXTextField");
  EXPECT_EQ(info["editable"], true);
  EXPECT_EQ(info["multiline"], false);
  EXPECT_EQ(info["focused"], true);
  EXPECT_EQ(info["enabled"], true);
  // Checked first, because indexing a missing key would insert null and reading a double from that
  // throws.
  ASSERT_TRUE(info.contains("bounds"));
  EXPECT_GT(info["bounds"]["width"].get<double>(), 0);
}

TEST_F(AtspiEntry, RelatedContentAndVisibleTextComeFromTheWindow) {
  // The field's own text appears in neither part, only the label before it. The visible text below
  // includes both.
  EXPECT_EQ(take(getFocusedElementRelatedContent(200, 200, 5000)),
            R"({"beforeContent":"Name of the file:","afterContent":""})");
  const std::string visible = take(getFocusedVisibleText(500, 5000));
  // Searched for rather than compared whole, so other text in the window does not matter.
  EXPECT_NE(visible.find("Name of the file:"), std::string::npos) << visible;
  EXPECT_NE(visible.find("hello world"), std::string::npos) << visible;
}

TEST_F(AtspiEntry, InputStateFollowsTheCaretAndTyping) {
  EXPECT_EQ(take(getCurrentInputState()),
            R"({"startIndex":11,"endIndex":11,"beforeText":"hello world","selectedText":"","afterText":""})");
  // Typed by the user (XTest), then read straight away: never a stale answer.
  app_->keys("Home");
  app_->type("A ");
  // Waits until the application has handled the keys. The input state after it is read once,
  // without a retry, so it must already agree with the new value.
  EXPECT_TRUE(waitFor([] { return readString(focusedElement(), "AXValue") == "A hello world"; }, std::chrono::seconds(10)));
  EXPECT_EQ(take(getCurrentInputState()),
            R"({"startIndex":2,"endIndex":2,"beforeText":"A ","selectedText":"","afterText":"hello world"})");
  // Selects from the caret at 2 to the end of "A hello world", which is 13 characters long; hence
  // the indices 2 and 13.
  app_->keys("shift+End");
  EXPECT_TRUE(waitFor([] { return take(getSelectedText()) == "hello world"; }, std::chrono::seconds(10)));
  EXPECT_EQ(take(getCurrentInputState()),
            R"({"startIndex":2,"endIndex":13,"beforeText":"A ","selectedText":"hello world","afterText":""})");
}

TEST_F(AtspiEntry, OffsetsAreUtf16UnitsAndIndicesCharacters) {
  // 👍🏽 is two code points (four UTF-16 units, one character); é is e + U+0301.
  const std::string text = "e\u0301 \U0001F44D\U0001F3FD ok";
  ASSERT_EQ(ax::setAttributeValue(field_, "AXValue", ax::Value(text)), ax::kAXErrorSuccess);
  // In UTF-16 units the text is e and its accent (0 to 2), a space (2 to 3), the emoji (3 to 7)
  // and " ok" (7 to 10). The range at 3 of length 4 is therefore exactly the emoji, with no
  // surrogate pair cut.
  ASSERT_EQ(ax::setAttributeValue(field_, "AXSelectedTextRange", ax::Value(ax::Range{3, 4})), ax::kAXErrorSuccess);
  auto range = read(field_, "AXSelectedTextRange");
  ASSERT_TRUE(range && range->get<ax::Range>());
  EXPECT_EQ(range->get<ax::Range>()->location, 3);
  EXPECT_EQ(range->get<ax::Range>()->length, 4);
  EXPECT_EQ(readString(field_, "AXSelectedText"), "\U0001F44D\U0001F3FD");
  auto count = read(field_, "AXNumberOfCharacters");
  ASSERT_TRUE(count && count->get<int64_t>());
  // The count is in units as well: 2 + 1 + 4 + 3 = 10, though the text has 8 code points and 6
  // characters.
  EXPECT_EQ(*count->get<int64_t>(), 10);
  std::optional<ax::Value> slice;
  ASSERT_EQ(ax::copyParameterizedAttributeValue(field_, "AXStringForRange", ax::Value(ax::Range{0, 2}), &slice),
            ax::kAXErrorSuccess);
  EXPECT_EQ(slice->get<std::string>() ? *slice->get<std::string>() : "", "e\u0301");
  // 8 + 5 = 13 goes past the 10 units, and such a range is refused rather than shortened to the
  // two units that remain.
  EXPECT_EQ(ax::copyParameterizedAttributeValue(field_, "AXStringForRange", ax::Value(ax::Range{8, 5}), &slice),
            ax::kAXErrorIllegalArgument);
  // The export counts characters instead: the accented e and the space come before the selection,
  // so it starts at 2, and the whole emoji is one character, so it ends at 3.
  EXPECT_EQ(take(getCurrentInputState()),
            "{\"startIndex\":2,\"endIndex\":3,\"beforeText\":\"e\u0301 \",\"selectedText\":\"\U0001F44D\U0001F3FD\",\"afterText\":\" ok\"}");
}

TEST_F(AtspiEntry, RangesEndingPastAnyTextAreClamped) {
  // "hello world": 11 units. A range whose end does not fit in 64 bits ends at the text's end.
  struct Row {
    int64_t location, length;
    int64_t location2, length2;  // the selection read back
  };
  const Row rows[] = {
      {5, INT64_MAX, 5, 6},
      {1, INT64_MAX, 1, 10},
      {0, INT64_MAX, 0, 11},
      {INT64_MAX, INT64_MAX, 11, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.location) + "+" + std::to_string(row.length));
    ASSERT_EQ(ax::setAttributeValue(field_, "AXSelectedTextRange", ax::Value(ax::Range{row.location, row.length})),
              ax::kAXErrorSuccess);
    auto range = read(field_, "AXSelectedTextRange");
    ASSERT_TRUE(range && range->get<ax::Range>());
    EXPECT_EQ(range->get<ax::Range>()->location, row.location2);
    EXPECT_EQ(range->get<ax::Range>()->length, row.length2);
  }
}

TEST_F(AtspiEntry, TreeIdentityAndMultipleReads) {
  int32_t pid = 0;
  ASSERT_EQ(ax::getPid(field_, &pid), ax::kAXErrorSuccess);
  EXPECT_EQ(pid, app_->pid());
  // Two reads of the focused element name the same element; the parent lists it.
  ax::ElementRef again = focusedElement();
  EXPECT_TRUE(ax::equal(field_, again));
  // Equal elements must also hash alike, even when they come from separate reads.
  EXPECT_EQ(ax::hash(field_), ax::hash(again));
  auto parent = read(field_, "AXParent");
  ASSERT_TRUE(parent && parent->get<ax::ElementRef>());
  auto children = read(*parent->get<ax::ElementRef>(), "AXChildren");
  ASSERT_TRUE(children && children->get<ax::Array>());
  // Exactly one match is needed: none would mean that elements reached through the parent do not
  // compare equal to the focused one, and more would mean that siblings are confused with it.
  int same = 0;
  for (const auto& child : *children->get<ax::Array>())
    if (auto* e = child.get<ax::ElementRef>(); e && ax::equal(*e, field_)) ++same;
  EXPECT_EQ(same, 1);
  EXPECT_FALSE(ax::equal(field_, *parent->get<ax::ElementRef>()));
  // The field's window is the application's focused window, titled as X11 titles it.
  auto window = read(field_, "AXWindow");
  auto focusedWindow = read(ax::createApplication(app_->pid()), "AXFocusedWindow");
  ASSERT_TRUE(window && focusedWindow);
  // The same window is reached in two ways, upwards from the field and downwards from the
  // application made from its pid.
  EXPECT_TRUE(ax::equal(*window->get<ax::ElementRef>(), *focusedWindow->get<ax::ElementRef>()));
  EXPECT_EQ(readString(*window->get<ax::ElementRef>(), "AXRole"), "AXWindow");
  EXPECT_EQ(readString(*window->get<ax::ElementRef>(), "AXTitle"), "Rename");
  // One message, one slot per name: an unknown attribute fails its own slot only.
  std::vector<ax::Value> slots;
  ASSERT_EQ(ax::copyMultipleAttributeValues(field_, {"AXRole", "AXNoSuchAttribute", "AXValue", "AXFocused"}, 0, &slots),
            ax::kAXErrorSuccess);
  // The slots follow the order of the names asked for. The unknown name keeps its place and holds
  // an AXValueError with the code, so the values after it do not move up.
  ASSERT_EQ(slots.size(), 4u);
  EXPECT_EQ(*slots[0].get<std::string>(), "AXTextField");
  ASSERT_TRUE(slots[1].get<ax::AXValueError>());
  EXPECT_EQ(slots[1].get<ax::AXValueError>()->code, ax::kAXErrorAttributeUnsupported);
  EXPECT_EQ(*slots[2].get<std::string>(), "hello world");
  EXPECT_EQ(*slots[3].get<bool>(), true);
  std::vector<std::string> names;
  ASSERT_EQ(ax::copyAttributeNames(field_, &names), ax::kAXErrorSuccess);
  for (const char* name : {"AXRole", "AXValue", "AXSelectedTextRange", "AXParent", "AXPosition", "AXSize"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  // An attribute that cannot be set on this backend is not advertised either;
  // setFocusedWindowEnhancedUserInterface answers -4 here.
  EXPECT_EQ(std::find(names.begin(), names.end(), "AXEnhancedUserInterface"), names.end());
}

TEST_F(AtspiEntry, FocusMovesAreSeenAtOnce) {
  app_->keys("Tab");
  // Only the arrival of the focus is waited for. The exports after it are read once, so an answer
  // kept from the field would fail.
  ASSERT_TRUE(waitFor([] { return readString(focusedElement(), "AXRole") == "AXButton"; }, std::chrono::seconds(10)));
  json info = parse(take(getFocusedElementInfo()));
  EXPECT_EQ(info["role"], "AXButton");
  // "editable" may be absent or false for a button. contains() comes first so that the lookup does
  // not add the key.
  EXPECT_FALSE(info.contains("editable") && info["editable"] == true);
  // Rules out a selection that starts with the field's text; the rest of the state is left open
  // for a button.
  EXPECT_EQ(take(getCurrentInputState()).find("\"selectedText\":\"hello"), std::string::npos);
  app_->keys("shift+Tab");
  ASSERT_TRUE(waitFor([] { return app_->focusIsOurs("AXTextField"); }, std::chrono::seconds(10)));
  EXPECT_EQ(parse(take(getFocusedElementInfo()))["role"], "AXTextField");
}

TEST_F(AtspiEntry, ReadsFromManyThreadsAtOnce) {
  // The asynchronous exports read from worker threads: one session serves them all.
  const std::string element = take(getFocusedElementInfo());
  // Both reference answers are taken before the threads start, and nothing moves the focus or
  // edits the text afterwards, so every later read must match them exactly.
  const std::string state = take(getCurrentInputState());
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // The parity mixes the two exports at each step: for i = 0, threads 0 and 2 read the input
        // state while 1 and 3 read the element. Mismatches go into an atomic counter, as all four
        // threads add to it.
        if ((t + i) % 2 ? take(getFocusedElementInfo()) != element : take(getCurrentInputState()) != state) ++wrong;
      }
    });
  // The threads hold references to the locals of this test, so they have to be joined before it
  // returns and before the count is read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The ...Async exports run their twins' reads on a worker thread and call back on the main
// thread: against the real application they answer exactly what their twins answer.
struct AsyncResults {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> got;  // (request, result)
  std::atomic<int> offMain{0};
};
AsyncResults gAsync;
template <int Request>
void onAsync(char* result) {
  if (!platform::isMainThread()) ++gAsync.offMain;
  std::lock_guard lock(gAsync.mutex);
  gAsync.got.emplace_back(Request, take(result));
}

TEST_F(AtspiEntry, AsyncExportsAnswerAsTheirTwins) {
  const std::vector<std::string> expected = {take(getFocusedAppInfo()), take(getFocusedElementInfo()),
                                             take(getFocusedVisibleText(500, 5000)),
                                             take(getFocusedElementRelatedContent(200, 200, 5000))};
  {
    std::lock_guard lock(gAsync.mutex);
    gAsync.got.clear();
  }
  getFocusedAppInfoAsync(&onAsync<0>);
  getFocusedElementInfoAsync(&onAsync<1>);
  getFocusedVisibleTextAsync(500, 5000, &onAsync<2>);
  getFocusedElementRelatedContentAsync(200, 200, 5000, &onAsync<3>);
  auto arrived = [] {
    std::lock_guard lock(gAsync.mutex);
    return gAsync.got.size();
  };
  ASSERT_TRUE(platform::runMainUntil([&] { return arrived() >= expected.size(); }, 30.0));
  EXPECT_EQ(gAsync.offMain.load(), 0);
  std::lock_guard lock(gAsync.mutex);
  ASSERT_EQ(gAsync.got.size(), expected.size());  // each callback once
  std::vector<bool> seen(expected.size(), false);
  for (const auto& [request, result] : gAsync.got) {
    EXPECT_FALSE(seen[request]) << "request " << request << " called back twice";
    seen[request] = true;
    EXPECT_EQ(result, expected[request]) << "request " << request;
  }
}

// -4 with a reachable bus, as opposed to the -1 that EveryReadRefuses expects when accessibility
// is refused.
TEST_F(AtspiEntry, EnhancedUserInterfaceIsNotSettable) { EXPECT_EQ(setFocusedWindowEnhancedUserInterface(), -4); }

// ---- a GLib host: the reads attach nothing to the host's main context ---------------------

// The live sources of `context`. Source ids count up per context, so a new source's id
// bounds every live one.
int sourcesOn(GMainContext* context) {
  GSource* probe = g_idle_source_new();
  const guint last = g_source_attach(probe, context);
  g_source_destroy(probe);
  g_source_unref(probe);
  int count = 0;
  for (guint id = 1; id < last; ++id)
    if (g_main_context_find_source_by_id(context, id)) ++count;
  return count;
}

// A GLib host (Electron, GTK) iterates the default main context on its own thread while
// the libraries read on theirs, and its own accessibility bridge uses libatspi's
// process-wide state. The first reads (the trust check, the connection to the bus) and the
// reads of an application this process has never met (its own connection opened, its tree
// walked, its focus found) leave both alone: no source on the default context, and
// libatspi's main context never set.
TEST(AtspiGlibHost, ReadsAttachNothingToTheHostsMainContext) {
  DN_REQUIRE_PRIVATE_DESKTOP();
  const int before = sourcesOn(g_main_context_default());
  take(getFocusedElementInfo());  // connects

  AtspiApp app({"zenity", "--entry", "--title=Host", "--text=Met here:"});
  ASSERT_TRUE(app.ready("AXTextField"));
  EXPECT_EQ(parse(take(getFocusedElementInfo()))["role"], "AXTextField");
  take(getFocusedElementRelatedContent(100, 100, 5000));
  EXPECT_EQ(sourcesOn(g_main_context_default()), before);
  // libatspi's main context (atspi_set_main_context's; libatspi exports the variable, no
  // header declares it), when libatspi is in the process at all.
  if (auto* context = static_cast<GMainContext**>(::dlsym(RTLD_DEFAULT, "atspi_main_context"))) {
    EXPECT_EQ(*context, nullptr);
  }
}

// ---- the accessibility bus restarted ------------------------------------------------------

// The session's accessibility bus goes away (its launcher stopped) and comes back: while it
// is gone a read fails in bounded time, and once it is back the reads connect again and
// find an application that registered on the new bus.
TEST(AtspiBusRestart, ReadsConnectAgainOnceTheBusIsBack) {
  DN_REQUIRE_PRIVATE_DESKTOP();
  {
    AtspiApp before({"zenity", "--entry", "--title=Before", "--text=Before the restart:"});
    ASSERT_TRUE(before.ready("AXTextField"));
  }
  {
    ServiceDown down("atspi");
    std::optional<ax::Value> value;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(ax::copyAttributeValue(ax::createSystemWide(), "AXFocusedUIElement", &value), ax::kAXErrorSuccess);
    // At most the trust check's 2 s and one call's bound, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_FALSE(value);
  }
  AtspiApp after({"zenity", "--entry", "--title=After", "--text=After the restart:"});
  EXPECT_TRUE(after.ready("AXTextField")) << "the reads never connected to the new bus";
}

// ---- a multi-line field: zenity --text-info --editable ----------------------------------

class AtspiTextView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DN_TEST_DESKTOP") == nullptr) return;
    // The pid in the name keeps processes sharing the desktop directory from writing to each
    // other's file.
    const std::string file = env("DN_DESKTOP_DIR") + "/textview-" + std::to_string(::getpid()) + ".txt";
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before zenity opens the file.
    std::ofstream(file) << "Dear team,\nthe meeting moves to Friday.\n";
    app_ = new AtspiApp({"zenity", "--text-info", "--editable", "--title=Notes", "--filename=" + file});
    ready_ = app_->ready("AXTextArea");
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override {
    DN_REQUIRE_PRIVATE_DESKTOP();
    ASSERT_TRUE(ready_) << "zenity's text view never held the accessibility focus";
    // Unlike AtspiEntry, nothing is reset here: the tests of this suite neither edit the text nor
    // move the focus, and those that need a selection set it themselves. A test that edits would
    // have to restore the text.
    view_ = focusedElement();
  }
  static inline AtspiApp* app_ = nullptr;
  static inline bool ready_ = false;
  ax::ElementRef view_;
};

TEST_F(AtspiTextView, ATextViewIsAMultiLineTextArea) {
  json info = parse(take(getFocusedElementInfo()));
  EXPECT_EQ(info["role"], "AXTextArea");
  EXPECT_EQ(info["multiline"], true);
  EXPECT_EQ(info["editable"], true);
  // The newline that ends the file is part of the value and is not trimmed.
  EXPECT_EQ(readString(view_, "AXValue"), "Dear team,\nthe meeting moves to Friday.\n");
}

TEST_F(AtspiTextView, SelectionAcrossLinesAndCaretInAWord) {
  // "Dear " takes 5 units, and "team,", the newline and "the" take 5 + 1 + 3 = 9, so the selection
  // ends at 14. The line break counts as one unit and one character.
  ASSERT_EQ(ax::setAttributeValue(view_, "AXSelectedTextRange", ax::Value(ax::Range{5, 9})), ax::kAXErrorSuccess);
  EXPECT_EQ(take(getSelectedText()), "team,\nthe");
  EXPECT_EQ(take(getCurrentInputState()),
            R"({"startIndex":5,"endIndex":14,"beforeText":"Dear ","selectedText":"team,\nthe","afterText":" meeting moves to Friday.\n"})");
  ASSERT_EQ(ax::setAttributeValue(view_, "AXSelectedTextRange", ax::Value(ax::Range{2, 0})), ax::kAXErrorSuccess);
  EXPECT_EQ(take(getSelectedText()), "");
  // The first 59 characters stop inside the selectedText key, so this checks both indices and the
  // text before the caret, and leaves the rest open.
  EXPECT_EQ(take(getCurrentInputState()).substr(0, 59), R"({"startIndex":2,"endIndex":2,"beforeText":"De","selectedTex)");
}

}  // namespace
