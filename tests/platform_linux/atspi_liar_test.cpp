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
// below a hang. The endless window gives a thousand children per read of them, each walked
// (a second and more on a loaded machine, under a sanitizer), so the walks get 4 s.
constexpr double kExportBound = 10.0;
constexpr int32_t kWalkTimeoutMs = 4000;

std::unique_ptr<AtspiApp> startLiar(const std::string& lie) {
  auto app = std::make_unique<AtspiApp>(std::vector<std::string>{besideExecutable(DN_ATSPI_LIAR), lie});
  if (!app->ready("AXTextField")) return nullptr;
  return app;
}

// The liar's window: the focused entry's parent; null when it cannot be read.
ax::ElementRef liarFrame(const ax::ElementRef& entry) {
  auto parent = entry ? read(entry, "AXParent") : std::nullopt;
  return parent && parent->get<ax::ElementRef>() ? *parent->get<ax::ElementRef>() : nullptr;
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

// A slow application (a quarter of a second a call, half the time that counts as frozen):
// the writes that take two calls (the selection count, then the selection; the deletion of
// the selection, then the insertion) wait for each on its own, succeed, and leave the
// application answering.
TEST(AtspiLyingText, EachCallOfAWriteHasItsOwnBound) {
  DN_REQUIRE_PRIVATE_DESKTOP();
  auto app = startLiar("slow-edits");
  ASSERT_TRUE(app) << "the liar's entry never held the accessibility focus";
  auto entry = focusedElement();
  ASSERT_TRUE(entry);
  EXPECT_EQ(bounded("AXSelectedTextRange", [&] {
              return ax::setAttributeValue(entry, "AXSelectedTextRange", ax::Value(ax::Range{1, 3}));
            }),
            ax::kAXErrorSuccess);
  EXPECT_EQ(bounded("AXSelectedText",
                    [&] { return ax::setAttributeValue(entry, "AXSelectedText", ax::Value(std::string("ipp"))); }),
            ax::kAXErrorSuccess);
  EXPECT_EQ(readString(entry, "AXValue"), "hello");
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
    // (The endless window's thousand children, walked per step of the walk, may use up its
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

// An application slowed down, not frozen: each call answers in time (20 ms), but the endless
// window's thousand children would take twenty seconds to read. One read ends with "cannot
// complete" at its bound (3 s), and the application is not held as frozen for it. (The
// application slows itself: a process stopped and continued from outside runs for as long
// as the scheduler lets the controller oversleep, so on a busy machine it answered all.)
TEST(AtspiLyingTree, ASlowedApplicationCannotHoldOneRead) {
  DN_REQUIRE_PRIVATE_DESKTOP();
  auto app = startLiar("slow-children");
  ASSERT_TRUE(app) << "the liar's entry never held the accessibility focus";
  const ax::ElementRef frame = liarFrame(focusedElement());
  ASSERT_TRUE(frame);
  ASSERT_EQ(::kill(app->pid(), SIGUSR1), 0);  // from now on it answers children late
  ASSERT_TRUE(waitFor([&] { return app->outputSoFar().find("slow") != std::string::npos; }, std::chrono::seconds(10)));
  std::optional<ax::Value> children;
  ax::AXError error = ax::kAXErrorSuccess;
  const double seconds = secondsFor([&] { error = ax::copyAttributeValue(frame, "AXChildren", &children); });
  EXPECT_EQ(error, ax::kAXErrorCannotComplete);
  EXPECT_FALSE(children);
  EXPECT_LT(seconds, 3.0 + 0.5 + 1.0);
  // It answers the next read at once: a slow read does not count as a frozen application
  // (which is held for a second, every read of it failing meanwhile).
  EXPECT_EQ(readString(frame, "AXTitle"), "Liar");
  EXPECT_EQ(readString(frame, "AXRole"), "AXWindow");
}

// A web engine's paragraph keeps its text itself, U+FFFC where each child object sits (a
// link, an image). The backend shows each run of that text as a static-text child in its
// place among the real children, so the walks read the page's text in document order.
TEST(AtspiWebText, RunsBetweenEmbeddedObjectsAreStaticTextChildren) {
  DN_REQUIRE_PRIVATE_DESKTOP();
  auto app = startLiar("paragraph");
  ASSERT_TRUE(app) << "the liar's entry never held the accessibility focus";
  auto entry = focusedElement();
  ASSERT_TRUE(entry);
  const ax::ElementRef frame = liarFrame(entry);
  ASSERT_TRUE(frame);
  auto frameChildren = read(frame, "AXChildren");
  ASSERT_TRUE(frameChildren && frameChildren->get<ax::Array>());
  ASSERT_EQ(frameChildren->get<ax::Array>()->size(), 3u);
  const ax::ElementRef paragraph = *(*frameChildren->get<ax::Array>())[1].get<ax::ElementRef>();
  ASSERT_EQ(readString(paragraph, "AXRole"), "paragraph");

  auto childrenOf = [](const ax::ElementRef& e) {
    std::vector<ax::ElementRef> out;
    if (auto children = read(e, "AXChildren"); children && children->get<ax::Array>())
      for (const auto& c : *children->get<ax::Array>())
        if (c.get<ax::ElementRef>()) out.push_back(*c.get<ax::ElementRef>());
    return out;
  };
  struct Row {
    const char* role;
    const char* value;  // a run's text; null for a real child
    double x, width;    // a run's bounds along the strip (10 pixels a character)
  };
  // "See " U+FFFC " and " U+FFFC ".": runs at characters 0-4, 5-10 and 11-12.
  const Row rows[] = {{"AXStaticText", "See ", 130, 40}, {"AXLink", nullptr, 0, 0}, {"AXStaticText", " and ", 180, 50},
                      {"AXImage", nullptr, 0, 0},      {"AXStaticText", ".", 240, 10}};
  const auto children = childrenOf(paragraph);
  ASSERT_EQ(children.size(), std::size(rows));
  const auto again = childrenOf(paragraph);
  ASSERT_EQ(again.size(), children.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(i);
    const Row& row = rows[i];
    EXPECT_EQ(readString(children[i], "AXRole"), row.role);
    // The same element at every read of the children, and no other.
    EXPECT_TRUE(ax::equal(children[i], again[i]));
    EXPECT_EQ(ax::hash(children[i]), ax::hash(again[i]));
    for (std::size_t j = 0; j < children.size(); ++j) {
      if (j != i) {
        EXPECT_FALSE(ax::equal(children[i], again[j]));
      }
    }
    if (!row.value) continue;
    EXPECT_EQ(readString(children[i], "AXValue"), row.value);
    auto parent = read(children[i], "AXParent");
    ASSERT_TRUE(parent && parent->get<ax::ElementRef>());
    EXPECT_TRUE(ax::equal(*parent->get<ax::ElementRef>(), paragraph));
    EXPECT_TRUE(childrenOf(children[i]).empty());
    auto position = read(children[i], "AXPosition");
    auto size = read(children[i], "AXSize");
    ASSERT_TRUE(position && position->get<ax::Point>() && size && size->get<ax::Size>());
    EXPECT_EQ(position->get<ax::Point>()->x, row.x);
    EXPECT_EQ(size->get<ax::Size>()->width, row.width);
    auto window = read(children[i], "AXWindow");
    ASSERT_TRUE(window && window->get<ax::ElementRef>());
    EXPECT_TRUE(ax::equal(*window->get<ax::ElementRef>(), frame));
    int32_t pid = 0;
    EXPECT_EQ(ax::getPid(children[i], &pid), ax::kAXErrorSuccess);
    EXPECT_EQ(pid, app->pid());
  }
  // The link's own text is a run of its own; the image has none; the label and the entry
  // keep theirs whole (their value).
  const auto linkChildren = childrenOf(children[1]);
  ASSERT_EQ(linkChildren.size(), 1u);
  EXPECT_EQ(readString(linkChildren[0], "AXValue"), "the notes");
  EXPECT_TRUE(childrenOf(children[3]).empty());
  EXPECT_TRUE(childrenOf(entry).empty());
  EXPECT_TRUE(childrenOf(*(*frameChildren->get<ax::Array>())[0].get<ax::ElementRef>()).empty());

  // The walks read the paragraph's text in document order.
  json related = parse(bounded("getFocusedElementRelatedContent",
                               [] { return take(getFocusedElementRelatedContent(300, 300, kWalkTimeoutMs)); }));
  EXPECT_EQ(related.value("beforeContent", ""), "Name of the file:\nSee \nthe notes\n and \n.") << related.dump();
  EXPECT_EQ(bounded("getFocusedVisibleText", [] { return take(getFocusedVisibleText(1000, kWalkTimeoutMs)); }),
            "Name of the file:\nSee \nthe notes and \n.\nhello");
}

}  // namespace
