// The focused field of each backend (focused_field.h): a scenario on the simulated desktop,
// a real zenity on the real one.
#include "focused_field.h"

#include "ax_app.h"
#include "contract.h"

#include <common/text.h>
#include <platform/sim/desktop.h>
#include <platform/workspace.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <optional>

namespace dn::contract {
namespace {

namespace ax = platform::ax;
using dn_test::focusedElement;
using dn_test::readString;
using Lines = FocusedField::Lines;
using namespace std::chrono_literals;

int64_t utf16Length(const std::string& text) { return static_cast<int64_t>(common::text::utf16Length(text)); }

const char* roleOf(Lines lines) { return lines == Lines::Single ? "AXTextField" : "AXTextArea"; }

// ---- the simulated desktop: an application with one window, the field inside a group ----

class SimulatedField final : public FocusedField {
 public:
  explicit SimulatedField(Lines lines) : lines_(lines) {}
  int32_t pid() const override { return kPid; }
  std::string applicationTitle() const override { return "Notes"; }
  ax::ElementRef field() const override { return field_; }

 protected:
  Lines lines() const override { return lines_; }
  // A fresh desktop for every row: loading is all-or-nothing and costs next to nothing.
  bool put(const std::string& text) override {
    using nlohmann::json;
    const json field = {{"id", "field"},
                        {"role", roleOf(lines_)},
                        {"value", text},
                        {"settable", {"AXValue", "AXSelectedTextRange", "AXSelectedText", "AXFocused"}}};
    const json container = {{"role", lines_ == Lines::Single ? "AXGroup" : "AXScrollArea"}, {"children", {field}}};
    const json scenario = {
        {"applications",
         {{{"pid", kPid},
           {"name", applicationTitle()},
           {"windows",
            {{{"id", "window"}, {"title", kFieldWindowTitle}, {"windowNumber", 41}, {"position", {120, 80}},
              {"size", {420, 160}}, {"children", {container}}}}},
           {"focusedWindow", "window"},
           {"mainWindow", "window"},
           {"focusedElement", "field"}}}},
        {"frontmost", kPid}};
    const auto loaded = platform::sim::loadScenario(scenario.dump());
    if (loaded.code < 0) {
      ADD_FAILURE() << "the field's scenario: " << loaded.reason;
      return false;
    }
    field_ = focusedElement();
    if (!field_) ADD_FAILURE() << "the simulated desktop names no focused element";
    return field_ != nullptr;
  }

 private:
  static constexpr int32_t kPid = 4100;
  Lines lines_;
  ax::ElementRef field_;
};

// ---- the real desktop: zenity in the private desktop ----------------------------------------

class ZenityField final : public FocusedField {
 public:
  explicit ZenityField(Lines lines) : lines_(lines), app_(std::make_unique<dn_test::AtspiApp>(argv(lines))) {}
  ~ZenityField() override {
    const int32_t pid = app_->pid();
    app_.reset();
    // Gone for the accessibility registry and the window manager before whatever runs next
    // looks at the desktop (a row that wants no application on screen, say).
    const bool gone = dn_test::waitFor(
        [pid] {
          std::optional<ax::Value> value;
          const auto front = platform::workspace::frontmostApplication();
          return ax::copyAttributeValue(ax::createApplication(pid), "AXRole", &value) == ax::kAXErrorCannotComplete &&
                 (!front || front->processIdentifier != pid);
        },
        10s);
    EXPECT_TRUE(gone) << "zenity (" << pid << ") was still registered or frontmost 10 s after it was killed";
  }

  // Waits (bounded) until zenity's window holds the focus and its field is the focused element.
  bool ready() {
    if (!app_->ready(roleOf(lines_), 30s)) {
      ADD_FAILURE() << "zenity's " << roleOf(lines_) << " never held the focus (the focused element is "
                    << readString(focusedElement(), "AXRole") << ")";
      return false;
    }
    field_ = focusedElement();
    return field_ != nullptr;
  }

  int32_t pid() const override { return app_->pid(); }
  // GTK's bridge names the application after its program.
  std::string applicationTitle() const override { return "zenity"; }
  ax::ElementRef field() const override { return field_; }

 protected:
  Lines lines() const override { return lines_; }
  bool put(const std::string& text) override {
    // Activated again only when another window took the focus: each activation is a focus
    // change the toolkit reacts to.
    const bool active = dn_test::X11App::trim(dn_test::capture("xdotool getactivewindow 2>/dev/null")) == app_->window();
    const char* role = roleOf(lines_);
    if (active ? !dn_test::waitFor([&] { return app_->focusIsOurs(role); }, 10s) : !app_->ready(role, 10s)) {
      ADD_FAILURE() << "zenity's field lost the focus (the focused element is " << readString(focusedElement(), "AXRole")
                    << ")";
      return false;
    }
    const int64_t end = utf16Length(text);
    EXPECT_EQ(ax::setAttributeValue(field_, "AXValue", ax::Value(text)), ax::kAXErrorSuccess);
    EXPECT_EQ(ax::setAttributeValue(field_, "AXSelectedTextRange", ax::Value(ax::Range{end, 0})), ax::kAXErrorSuccess);
    const bool held = dn_test::waitFor(
        [&] {
          std::optional<ax::Value> range;
          return readString(field_, "AXValue") == text &&
                 ax::copyAttributeValue(field_, "AXSelectedTextRange", &range) == ax::kAXErrorSuccess && range &&
                 range->get<ax::Range>() && range->get<ax::Range>()->location == end &&
                 range->get<ax::Range>()->length == 0;
        },
        10s);
    if (!held) ADD_FAILURE() << "zenity's field holds \"" << readString(field_, "AXValue") << "\", not \"" << text << "\"";
    return held;
  }

 private:
  static std::vector<std::string> argv(Lines lines) {
    std::vector<std::string> args{"zenity", std::string("--title=") + kFieldWindowTitle};
    if (lines == Lines::Single) {
      args.insert(args.end(), {"--entry", "--text=Name of the file:"});
    } else {
      const std::string file = dn_test::env("DN_DESKTOP_DIR") + "/contract-field-" + std::to_string(::getpid()) + ".txt";
      std::ofstream(file) << "\n";
      args.insert(args.end(), {"--text-info", "--editable", "--filename=" + file});
    }
    return args;
  }
  Lines lines_;
  std::unique_ptr<dn_test::AtspiApp> app_;
  ax::ElementRef field_;
};

// The field shown for the running table's suite, and the kind that could not be shown in it
// (asked again, it fails at once rather than waiting out the same bounds).
std::unique_ptr<FocusedField> gShown;
std::optional<Lines> gRefused;
bool gEndRegistered = false;

std::unique_ptr<FocusedField> make(Lines lines) {
  if (backend() == "simulated") return std::make_unique<SimulatedField>(lines);
  auto zenity = std::make_unique<ZenityField>(lines);
  if (!zenity->ready()) return nullptr;
  return zenity;
}

}  // namespace

FocusedField* showField(Lines lines, const std::string& text) {
  if (!gEndRegistered) {
    atSuiteEnd([] {
      gShown.reset();
      gRefused.reset();
      gEndRegistered = false;
    });
    gEndRegistered = true;
  }
  if (gRefused == lines) {
    ADD_FAILURE() << "the " << roleOf(lines) << " could not be shown earlier in this suite";
    return nullptr;
  }
  if (gShown && gShown->lines() != lines) gShown.reset();
  if (!gShown) gShown = make(lines);
  if (!gShown) {
    gRefused = lines;
    return nullptr;
  }
  return gShown->put(text) ? gShown.get() : nullptr;
}

}  // namespace dn::contract
