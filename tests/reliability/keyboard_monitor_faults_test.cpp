// libtamsel's keyboard monitor under event faults: starting the tap, typing through it, the
// restart after the window server disabled the tap, and typing after the restart. Whatever
// event call fails (or every one from then on), startMonitor answers true or false, every
// key event the tap saw is reported exactly once and on the main thread, the restart notice
// comes at most once, and the user's keys still reach the application.
#include "sweep.h"

#include <tamsel.h>

#include <platform/sim/desktop.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace reliability {
namespace {

struct Report {
  int32_t keyCode;
  std::string keyName;
  int32_t keyState;
  int32_t isBlocked;
  friend bool operator==(const Report&, const Report&) = default;
};

Deliveries<Report>& reports() {
  static Deliveries<Report> d;
  return d;
}

bool onKey(int32_t keyCode, const char* keyName, int32_t keyState, int32_t isBlocked, const char* pressedKeys) {
  EXPECT_NE(keyName, nullptr);
  EXPECT_NE(pressedKeys, nullptr);
  reports().add({keyCode, keyName ? keyName : "", keyState, isBlocked});
  return true;
}

constexpr int kKeyA = 0;
constexpr int kKeyB = 11;

void typeKey(int keyCode) {
  platform::sim::pressKey(keyCode, true);
  platform::sim::pressKey(keyCode, false);
  platform::sim::runUntilEventsDelivered();
  drainMainQueue();
}

json editorDesktop() {
  json field = {{"id", "field"}, {"role", "AXTextField"}, {"value", "Hello "}};
  json window = {{"id", "window"}, {"children", json::array({field})}};
  json app = {{"pid", 501},
              {"name", "TextEdit"},
              {"windows", json::array({window})},
              {"focusedWindow", "window"},
              {"focusedElement", "field"}};
  return {{"applications", json::array({app})}, {"frontmost", 501}};
}

class KeyboardMonitorFaults : public SweepTest {
 protected:
  void TearDown() override {
    stopMonitor();
    SweepTest::TearDown();
  }
};

TEST_F(KeyboardMonitorFaults, StartTypeRestartType) {
  auto started = std::make_shared<bool>(false);
  const Road road{"startMonitor, typing, restart", Category::Events,
                  [] {
                    stopMonitor();
                    drainMainQueue();
                    loadDesktop(editorDesktop());
                    reports().clear();
                  },
                  [started](const FaultPoint& point) {
                    *started = startMonitor(onKey);
                    if (point.clean()) { EXPECT_TRUE(*started); }
                    typeKey(kKeyA);
                    // The window server disables the tap; the monitor announces and restarts.
                    platform::sim::disableTapsByUserInput();
                    drainMainQueue(3);
                    typeKey(kKeyB);
                  },
                  [started](const FaultPoint& point) {
                    stopMonitor();
                    drainMainQueue();
                    EXPECT_TRUE(reports().allOnMainThread());
                    const auto heard = reports().values();
                    const Report aDown{kKeyA, "A", 1, 0}, aUp{kKeyA, "A", 0, 0};
                    const Report bDown{kKeyB, "B", 1, 0}, bUp{kKeyB, "B", 0, 0};
                    const Report notice{TAMSEL_RESTART_NOTICE, "tapDisabledByUserInput", TAMSEL_RESTART_NOTICE,
                                        TAMSEL_RESTART_NOTICE};
                    if (!*started) {
                      EXPECT_TRUE(heard.empty()) << heard.size() << " reports without a tap";
                    } else {
                      // The first tap saw "a"; then came the notice; "b" only with a new tap.
                      ASSERT_GE(heard.size(), 3u);
                      EXPECT_EQ(heard[0], aDown);
                      EXPECT_EQ(heard[1], aUp);
                      EXPECT_EQ(heard[2], notice);
                      if (heard.size() > 3) {
                        ASSERT_EQ(heard.size(), 5u);
                        EXPECT_EQ(heard[3], bDown);
                        EXPECT_EQ(heard[4], bUp);
                      }
                      if (point.clean()) { EXPECT_EQ(heard.size(), 5u); }
                    }
                    // Nothing is swallowed without a shortcut: the application got both keys.
                    EXPECT_EQ(platform::sim::focusedText().value_or(platform::sim::FocusedText{}).value, "Hello ab");
                  }};
  EXPECT_GT(sweep(road), 0);
}

}  // namespace
}  // namespace reliability
