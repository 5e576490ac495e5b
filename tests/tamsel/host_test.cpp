// libtamsel as a host sees it: loaded with dlopen, reached only through its six C
// exports, on the simulated desktop.
#include <tamsel.h>

#include <platform/dispatch.h>
#include <platform/sim/desktop.h>

#include <gtest/gtest.h>
#include <tree_paths.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace {

// The field types come from the header through decltype, so a changed signature reaches these
// tests without an edit here. decltype does not evaluate its operand, so naming the exports
// creates no link-time reference and the loaded library stays their only source.
struct Exports {
  decltype(&::startMonitor) startMonitor = nullptr;
  decltype(&::stopMonitor) stopMonitor = nullptr;
  decltype(&::processEvents) processEvents = nullptr;
  decltype(&::updateTargetShortcuts) updateTargetShortcuts = nullptr;
  decltype(&::resetPressingKeycodes) resetPressingKeycodes = nullptr;
  decltype(&::setWatcherInterval) setWatcherInterval = nullptr;
};

template <typename F>
void bind(void* library, const char* name, F& out) {
  // F is deduced from the field that receives the pointer, so the cast gives the symbol the type
  // its header declares.
  out = reinterpret_cast<F>(dlsym(library, name));
  ASSERT_NE(out, nullptr) << name << ": " << dlerror();
}

// Owns copies of both strings, so a test can read them after the callback has returned, however
// long the library keeps its buffers.
struct Report {
  int32_t keyCode;
  std::string keyName;
  int32_t keyState;
  int32_t isBlocked;
  std::string pressedKeys;
};
std::vector<Report> reports;  // written on the main thread only

bool onKey(int32_t keyCode, const char* keyName, int32_t keyState, int32_t isBlocked, const char* pressedKeys) {
  EXPECT_TRUE(platform::isMainThread());
  reports.push_back({keyCode, keyName, keyState, isBlocked, pressedKeys});
  return true;
}

class Host : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // and not a later call. RTLD_LOCAL keeps its symbols out of the global scope, which leaves the
    // handle as the way to reach them.
    library_ = dlopen(dn_test::besideExecutable(TAMSEL_LIBRARY_PATH).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    bind(library_, "startMonitor", tamsel_.startMonitor);
    bind(library_, "stopMonitor", tamsel_.stopMonitor);
    bind(library_, "processEvents", tamsel_.processEvents);
    bind(library_, "updateTargetShortcuts", tamsel_.updateTargetShortcuts);
    bind(library_, "resetPressingKeycodes", tamsel_.resetPressingKeycodes);
    bind(library_, "setWatcherInterval", tamsel_.setWatcherInterval);
  }
  void SetUp() override {
    // A failed load or lookup leaves this pointer null; the fatal failure keeps the test body from
    // calling through it.
    ASSERT_NE(tamsel_.startMonitor, nullptr);
    platform::sim::resetDesktop();
    reports.clear();
  }
  void TearDown() override {
    tamsel_.stopMonitor();
    tamsel_.processEvents();
  }

  // What a host's event loop does: serve the main loop slice by slice.
  static void serveUntilReports(size_t count) {
    // The count is the total since SetUp, not the number of new reports. The limit of 100 slices
    // turns a missing report into a failed assertion instead of a hang.
    for (int i = 0; i < 100 && reports.size() < count; ++i) tamsel_.processEvents();
  }

  static inline void* library_ = nullptr;
  static inline Exports tamsel_;
};

TEST_F(Host, DictationShortcutRoad) {
  tamsel_.updateTargetShortcuts(R"([["LeftCmd","Space"],["Fn"]])");
  tamsel_.setWatcherInterval(2.0);
  ASSERT_TRUE(tamsel_.startMonitor(onKey));
  for (auto [code, down] : {std::pair{55, true}, {49, true}, {49, false}, {55, false}})
    platform::sim::pressKey(code, down);
  serveUntilReports(4);
  ASSERT_EQ(reports.size(), 4u);
  // LeftCmd alone is no target, so its press passes. Space completes the chord and is blocked, and
  // so is its release, although the chord is then broken. The release of LeftCmd passes again.
  const int32_t blocked[] = {0, 1, 1, 0};
  const int32_t states[] = {1, 1, 0, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports[i].keyState, states[i]) << i;
    EXPECT_EQ(reports[i].isBlocked, blocked[i]) << i;
  }
  EXPECT_EQ(reports[1].pressedKeys,
            R"([{"keyCode":55,"keyName":"LeftCmd","enKeyName":"LeftCmd"},)"
            R"({"keyCode":49,"keyName":"Space","enKeyName":"Space"}])");
  EXPECT_EQ(reports[3].pressedKeys, "[]");
}

TEST_F(Host, RestartNoticeThenMonitoringGoesOn) {
  ASSERT_TRUE(tamsel_.startMonitor(onKey));
  platform::sim::disableTapsByUserInput();
  serveUntilReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].keyCode, TAMSEL_RESTART_NOTICE);
  EXPECT_EQ(reports[0].keyName, "tapDisabledByUserInput");
  EXPECT_EQ(reports[0].pressedKeys, "[]");
  platform::sim::pressKey(0, true);
  serveUntilReports(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].keyName, "A");
}

TEST_F(Host, BadArgumentsAreHarmless) {
  tamsel_.updateTargetShortcuts(nullptr);
  tamsel_.updateTargetShortcuts("\xff\xfe");
  // A hundred thousand open brackets would exhaust the stack of a parser that recurses without a
  // depth limit. These calls have no result to check; getting past them is the test.
  tamsel_.updateTargetShortcuts(std::string(100000, '[').c_str());
  tamsel_.setWatcherInterval(-1);
  tamsel_.resetPressingKeycodes();
  tamsel_.stopMonitor();
  platform::sim::setRefuseTaps(true);
  EXPECT_FALSE(tamsel_.startMonitor(onKey));
}

}  // namespace
