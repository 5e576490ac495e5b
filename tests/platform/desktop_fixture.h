// Shared by the simulated desktop's contract tests: a fixture that starts every test from
// the default desktop, and helpers to load scenarios and read attributes briefly.
#pragma once

#include <platform/accessibility.h>
#include <platform/sim/desktop.h>
#include <platform/sim/faults.h>

#include <gtest/gtest.h>

#include <string>

namespace desktop_test {

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::sim::resetDesktop(); }
  void TearDown() override { platform::sim::resetDesktop(); }

  // Loads a scenario that must be valid.
  static void load(const std::string& json) {
    auto result = platform::sim::loadScenario(json);
    ASSERT_EQ(result.code, 0) << result.reason;
  }
};

// The element with the given id, reached from the system-wide focus or by walking the
// application's windows.
inline platform::ax::ElementRef focused() {
  std::optional<platform::ax::Value> v;
  platform::ax::copyAttributeValue(platform::ax::createSystemWide(), "AXFocusedUIElement", &v);
  if (!v || !v->is<platform::ax::ElementRef>()) return nullptr;
  return *v->get<platform::ax::ElementRef>();
}

inline std::optional<platform::ax::Value> read(const platform::ax::ElementRef& e, const std::string& name,
                                               platform::ax::AXError* error = nullptr) {
  std::optional<platform::ax::Value> v;
  auto code = platform::ax::copyAttributeValue(e, name, &v);
  if (error) *error = code;
  return v;
}

inline platform::ax::ElementRef element(const platform::ax::ElementRef& e, const std::string& name) {
  auto v = read(e, name);
  if (!v || !v->is<platform::ax::ElementRef>()) return nullptr;
  return *v->get<platform::ax::ElementRef>();
}

inline std::string string(const platform::ax::ElementRef& e, const std::string& name) {
  auto v = read(e, name);
  return v && v->is<std::string>() ? *v->get<std::string>() : std::string("<none>");
}

}  // namespace desktop_test
