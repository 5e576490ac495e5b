// Shared ground for the libwendrel tests: a simulated desktop with a focused text field,
// the user's pasteboard as a user would observe it, and serving the main run loop.
#pragma once

#include <observed_pasteboard.h>

#include <gtest/gtest.h>

#include <platform/clock.h>
#include <platform/dispatch.h>
#include <platform/events.h>
#include <platform/pasteboard.h>
#include <platform/sim/desktop.h>
#include <platform/sim/faults.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wendrel_test {

using nlohmann::json;

using test_support::ObservedItem;
using test_support::ObservedPasteboard;
using test_support::observePasteboard;

// A text element as a scenario describes it.
inline json textField(const std::string& value, std::optional<std::pair<long, long>> selection = std::nullopt,
                      json extra = json::object()) {
  json field = {{"id", "field"}, {"role", "AXTextField"}, {"value", value}};
  if (selection) field["selection"] = {selection->first, selection->second};
  field.update(extra);
  return field;
}

// A desktop whose frontmost application has `focused` as its focused element.
inline json desktopWith(const json& focused, json pasteboard = nullptr, json keyboard = nullptr) {
  json window = {{"id", "window"}, {"title", "Untitled"}, {"children", json::array({focused})}};
  json app = {{"pid", 501},
              {"name", "TextEdit"},
              {"bundleId", "com.apple.TextEdit"},
              {"windows", json::array({window})},
              {"focusedWindow", "window"},
              {"focusedElement", focused.value("id", json())}};
  json scenario = {{"applications", json::array({app})}, {"frontmost", 501}};
  if (!pasteboard.is_null()) scenario["pasteboard"] = std::move(pasteboard);
  if (!keyboard.is_null()) scenario["keyboard"] = std::move(keyboard);
  return scenario;
}

// The user's pasteboard in the tests: two items with several types, one of them binary
// and one provided by its application only when asked.
inline json userPasteboard() {
  return {{"items",
           {{{"types",
              {{{"type", "public.utf8-plain-text"}, {"text", "the user's words"}},
               {{"type", "public.html"}, {"text", "<p>the <b>user's</b> words</p>"}},
               {{"type", "public.png"}, {"base64", "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg=="}}}}},
            {{"types",
              {{{"type", "public.utf8-plain-text"}, {"text", "second item"}},
               {{"type", "com.example.lazy"}, {"text", "made on demand ✨"}, {"lazy", true}}}}}}}};
}

// What a user reads from userPasteboard(), byte for byte.
inline ObservedPasteboard userPasteboardObserved() {
  static const std::string png = [] {
    const unsigned char bytes[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00,
        0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05,
        0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42,
        0x60, 0x82};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }();
  return {{{"public.utf8-plain-text", "the user's words"},
           {"public.html", "<p>the <b>user's</b> words</p>"},
           {"public.png", png}},
          {{"public.utf8-plain-text", "second item"}, {"com.example.lazy", "made on demand ✨"}}};
}

// The one item an insertion writes.
inline ObservedPasteboard insertedItem(const std::string& text, std::optional<std::string> html = std::nullopt) {
  ObservedItem item{{platform::pasteboard::kTypeString, text}};
  if (html) item.emplace_back(platform::pasteboard::kTypeHTML, *html);
  item.emplace_back("org.nspasteboard.TransientType", std::string());
  return {item};
}

inline std::string focusedValue() {
  auto text = platform::sim::focusedText();
  return text ? text->value : std::string("<no focused text>");
}

// Serves the main run loop until `done` holds (real-time bound; nothing here waits on it
// unless something is broken).
inline bool serveUntil(const std::function<bool()>& done, double seconds = 10.0) {
  return platform::runMainUntil(done, seconds);
}

// Serves the main run loop for a moment without expecting anything.
inline void serveBriefly(double seconds = 0.02) {
  platform::runMainUntil([] { return false; }, seconds);
}

// Serves the main loop until the program has posted `count` events and every event has
// reached the focused application (within `seconds` of real time for each).
inline bool serveUntilPosted(std::size_t count, double seconds = 10.0) {
  const bool posted = serveUntil([&] { return platform::sim::postedEvents().size() >= count; }, seconds);
  return platform::sim::runUntilEventsDelivered(seconds) && posted;
}

// A fresh desktop per test; pending restores and copies of the test before have finished.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settle();
    platform::sim::faults::clear();
    platform::sim::clearPostedEvents();
  }

  void TearDown() override {
    settle();
    platform::sim::faults::clear();
  }

  void load(const json& scenario) {
    const platform::sim::LoadResult result = platform::sim::loadScenario(scenario.dump());
    ASSERT_TRUE(result) << result.reason;
    platform::sim::clearPostedEvents();
  }

  // Lets every delayed job of the library run out: restores, copies, their callbacks.
  static void settle() {
    platform::clock::advance(1.0);
    platform::drainGlobalQueues();
    platform::sim::runUntilEventsDelivered();
    serveBriefly(0.01);
    platform::drainGlobalQueues();
    serveBriefly(0.01);
  }
};

// Events as compact tuples, for exact comparisons: type, key code, flags.
struct PostedKey {
  uint32_t type;
  int64_t keyCode;
  uint64_t flags;
  friend bool operator==(const PostedKey&, const PostedKey&) = default;
  friend std::ostream& operator<<(std::ostream& out, const PostedKey& k) {
    return out << "{type " << k.type << ", key " << k.keyCode << ", flags 0x" << std::hex << k.flags << std::dec
               << "}";
  }
};

inline std::vector<PostedKey> postedKeys() {
  std::vector<PostedKey> keys;
  for (const auto& e : platform::sim::postedEvents()) keys.push_back({e.type, e.keyCode, e.flags});
  return keys;
}

inline std::vector<PostedKey> commandStroke(int64_t keyCode) {
  using namespace platform::events;
  return {{kEventKeyDown, keyCode, kFlagMaskCommand}, {kEventKeyUp, keyCode, kFlagMaskCommand}};
}

}  // namespace wendrel_test
