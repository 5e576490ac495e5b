// Small helpers for building simulated desktops in the focus context tests: one frontmost
// application with a window tree written as scenario JSON, reading the focused element,
// and capturing the lines written to standard output.
#pragma once

#include <platform/accessibility.h>
#include <platform/sim/desktop.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace dovrane_test {

using json = nlohmann::json;

inline constexpr int kPid = 501;

// Replaces the simulated desktop; fails the test with the loader's reason on error.
inline void loadDesktop(const json& scenario) {
  auto result = platform::sim::loadScenario(scenario.dump());
  ASSERT_TRUE(result) << result.reason << "\n" << scenario.dump().substr(0, 2000);
}

// One application (pid 501), frontmost, with `window` as its only window (focused and
// main unless the window's own keys say otherwise) and `focused` as its focused element.
// `app` and `top` are merged into the application and the scenario.
inline json oneWindowDesktop(json window, const std::string& focused = "", json app = json::object(),
                             json top = json::object()) {
  if (!window.contains("id")) window["id"] = "win";
  json a = {{"pid", kPid},
            {"name", "TextEdit"},
            {"bundleId", "com.apple.TextEdit"},
            {"windows", json::array({window})},
            {"focusedWindow", window["id"]},
            {"mainWindow", window["id"]}};
  if (!focused.empty()) a["focusedElement"] = focused;
  for (auto& [k, v] : app.items()) a[k] = v;
  json scenario = {{"applications", json::array({a})}, {"frontmost", kPid}};
  for (auto& [k, v] : top.items()) scenario[k] = v;
  return scenario;
}

// A desktop whose focused element is `element` (given an id "x" when it has none), alone in
// a window.
inline json focusedElementDesktop(json element) {
  if (!element.contains("id")) element["id"] = "x";
  const std::string id = element["id"];
  return oneWindowDesktop({{"id", "win"}, {"children", json::array({element})}}, id);
}

// The system-wide focused element.
inline platform::ax::ElementRef focusedElement() {
  std::optional<platform::ax::Value> value;
  platform::ax::copyAttributeValue(platform::ax::createSystemWide(), "AXFocusedUIElement", &value);
  if (!value) return nullptr;
  const auto* e = value->get<platform::ax::ElementRef>();
  return e ? *e : nullptr;
}

// Lines `body` writes to standard output.
inline std::vector<std::string> stdoutLinesOf(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  std::istringstream in(testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A static text element.
inline json staticText(const std::string& text, const std::string& id = "") {
  json e = {{"role", "AXStaticText"}, {"value", text}};
  if (!id.empty()) e["id"] = id;
  return e;
}

// A group element with children.
inline json group(json children, const std::string& id = "") {
  json e = {{"role", "AXGroup"}, {"children", std::move(children)}};
  if (!id.empty()) e["id"] = id;
  return e;
}

// `n` copies of `c` as UTF-8.
inline std::string repeat(const std::string& c, std::size_t n) {
  std::string s;
  s.reserve(c.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += c;
  return s;
}

}  // namespace dovrane_test
