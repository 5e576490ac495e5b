// Accessibles that lie, through the real AT-SPI backend and the public exports: an
// application of our own (atspi_liar.cpp) speaks AT-SPI on the run's accessibility bus and
// tells one lie per case, about its text offsets or about its tree. It is found as a
// toolkit's application is (the X11 active window's process, its registered application,
// its active window, the focused element by search), and every export must give its
// documented failure or a clamped, sane answer in bounded time.
//
// What cannot be told at all: invalid UTF-8 and lone surrogates in a string. D-Bus strings
// are valid UTF-8 by the protocol; the bus daemon and libdbus drop a message that breaks
// it, and GDBus will not send one (docs/linux.md). The offset conversion's handling of
// stray bytes stays tested in atspi_offsets_test.cpp.
#include "atspi_app.h"

#include <tree_paths.h>

#include <dovrane.h>
#include <wendrel.h>

namespace {

using namespace dn_test;
using nlohmann::json;

// Far above the backend's own bounds (0.5 s a call) and the walks' timeouts below, far
// below a hang. The endless window costs a thousand calls per read of its children (a
// second and more on a loaded machine, under a sanitizer), so the walks get 4 s.
constexpr double kExportBound = 10.0;
constexpr int32_t kWalkTimeoutMs = 4000;

std::unique_ptr<AtspiApp> startLiar(const std::string& lie) {
  auto app = std::make_unique<AtspiApp>(std::vector<std::string>{besideExecutable(DN_ATSPI_LIAR), lie});
  if (!app->ready("AXTextField")) return nullptr;
  return app;
}

// Runs `f`, failing the test when it takes longer than the bound; its result.
template <typename F>
auto bounded(const char* what, F&& f) {
  decltype(f()) out;
  const double seconds = secondsFor([&] { out = f(); });
  EXPECT_LT(seconds, kExportBound) << what;
  return out;
}

// Lies about the text offsets: each is clamped to the text.
TEST(AtspiLyingText, OffsetsOutsideTheTextAreClamped) {
  DN_REQUIRE_PRIVATE_DESKTOP();
  struct Row {
    const char* lie;
    const char* inputState;
    const char* selected;
  };
  const Row rows[] = {
      {"caret-past-end", R"({"startIndex":5,"endIndex":5,"beforeText":"hello","selectedText":"","afterText":""})", ""},
      {"caret-negative", R"({"startIndex":0,"endIndex":0,"beforeText":"","selectedText":"","afterText":"hello"})", ""},
      {"selection-out-of-range",
       R"({"startIndex":0,"endIndex":5,"beforeText":"","selectedText":"hello","afterText":""})", "hello"},
      {"selection-count-negative",
       R"({"startIndex":2,"endIndex":2,"beforeText":"he","selectedText":"","afterText":"llo"})", ""},
      // A text read that fails is no usable selection.
      {"selection-fails", "{}", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lie);
    auto app = startLiar(row.lie);
    ASSERT_TRUE(app) << "the liar's entry never held the accessibility focus";
    EXPECT_EQ(bounded("getCurrentInputState", [] { return take(getCurrentInputState()); }), row.inputState);
    EXPECT_EQ(bounded("getSelectedText", [] { return take(getSelectedText()); }), row.selected);
    json info = parse(bounded("getFocusedElementInfo", [] { return take(getFocusedElementInfo()); }));
    EXPECT_EQ(info.value("role", ""), "AXTextField") << info.dump();
    // The interface's own ranges stay inside the text.
    auto element = focusedElement();
    ASSERT_TRUE(element);
    auto range = read(element, "AXSelectedTextRange");
    if (std::string(row.inputState) == "{}") {
      EXPECT_FALSE(range);
      continue;
    }
    ASSERT_TRUE(range && range->get<ax::Range>());
    EXPECT_GE(range->get<ax::Range>()->location, 0);
    EXPECT_GE(range->get<ax::Range>()->length, 0);
    EXPECT_LE(range->get<ax::Range>()->location + range->get<ax::Range>()->length, 5);
  }
}

// Text that is no UTF-8 (a lone surrogate, a stray byte) cannot be sent at all: the bus
// daemon disconnects the application that writes it, so the read fails as for an application
// that went away, and the application is gone from the bus while its process lives on.
TEST(AtspiLyingText, InvalidUtf8CutsTheLiarOffTheBus) {
  DN_REQUIRE_PRIVATE_DESKTOP();
  auto app = startLiar("invalid-utf8");
  ASSERT_TRUE(app) << "the liar's entry never held the accessibility focus";
  const std::string state = bounded("getCurrentInputState", [] { return take(getCurrentInputState()); });
  EXPECT_TRUE(state == "{}" || state == R"({"error":"no_focused_element"})") << state;
  EXPECT_EQ(bounded("getSelectedText", [] { return take(getSelectedText()); }), "");
  EXPECT_TRUE(waitFor([] { return take(getFocusedElementInfo()) == "{}"; }, std::chrono::seconds(5)));
  EXPECT_EQ(bounded("getCurrentInputState", [] { return take(getCurrentInputState()); }),
            R"({"error":"no_focused_element"})");
  EXPECT_EQ(::kill(app->pid(), 0), 0) << "the liar itself must still run";
}

// Lies about the tree: parents that are their own children, a cycle with no way up to the
// window, a child count without end. The focus is still found, and every walk ends.
TEST(AtspiLyingTree, CyclesAndEndlessChildrenEndEveryWalk) {
  DN_REQUIRE_PRIVATE_DESKTOP();
  struct Row {
    const char* lie;
    const char* before;  // the related content before the entry; null: not checked
  };
  const Row rows[] = {
      {"self-parent", "Name of the file:"},
      {"entry-own-parent", nullptr},
      {"cycle", nullptr},
      {"endless-children", "Name of the file:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lie);
    auto app = startLiar(row.lie);
    ASSERT_TRUE(app) << "the liar's entry never held the accessibility focus";
    json info = parse(bounded("getFocusedElementInfo", [] { return take(getFocusedElementInfo()); }));
    EXPECT_EQ(info.value("role", ""), "AXTextField") << info.dump();
    EXPECT_EQ(info.value("editable", false), true) << info.dump();
    json appInfo = parse(bounded("getFocusedAppInfo", [] { return take(getFocusedAppInfo()); }));
    EXPECT_EQ(appInfo.value("processId", 0), app->pid()) << appInfo.dump();
    EXPECT_EQ(appInfo.value("windowTitle", ""), "Liar") << appInfo.dump();
    json related = parse(bounded("getFocusedElementRelatedContent",
                                 [] { return take(getFocusedElementRelatedContent(300, 300, kWalkTimeoutMs)); }));
    ASSERT_TRUE(related.is_object());
    EXPECT_FALSE(related.contains("error")) << related.dump();
    // (The endless window's thousand children, read per step of the walk, may use up its
    // time under a sanitizer: the timeout answer is as documented.)
    if (row.before && !related.value("timeout", false)) {
      EXPECT_EQ(related.value("beforeContent", ""), row.before) << related.dump();
    }
    const std::string visible = bounded("getFocusedVisibleText", [] { return take(getFocusedVisibleText(1000, kWalkTimeoutMs)); });
    EXPECT_NE(visible.find("Name of the file:"), std::string::npos) << visible;
    EXPECT_EQ(bounded("getCurrentInputState", [] { return take(getCurrentInputState()); }),
              R"({"startIndex":5,"endIndex":5,"beforeText":"hello","selectedText":"","afterText":""})");
    // The element's window: found, or no value where no parent leads to it; never a hang.
    auto element = focusedElement();
    ASSERT_TRUE(element);
    std::optional<ax::Value> window;
    const ax::AXError error = bounded("AXWindow", [&] { return ax::copyAttributeValue(element, "AXWindow", &window); });
    EXPECT_TRUE(error == ax::kAXErrorSuccess || error == ax::kAXErrorNoValue) << error;
  }
}

}  // namespace

