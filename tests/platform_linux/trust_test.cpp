// Accessibility trust from the AT-SPI bus launcher on the run's session bus.
#include "private_desktop.h"

#include <atspi/trust.h>

namespace {

namespace ax = platform::linuxdesk::ax;
using dn_test::secondsFor;

constexpr double kBound = 3.0;  // seconds: the 2-second limit plus slack

// The GVariant text goes out as "<true>" or "<false>"; the inner quotes keep the shell from taking
// the angle brackets as redirections.
void setStatus(const std::string& property, bool on) {
  ASSERT_EQ(dn_test::shell("gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m "
                           "org.freedesktop.DBus.Properties.Set org.a11y.Status " +
                           property + " \"<" + (on ? "true" : "false") + ">\" >/dev/null"),
            0);
}

class AtspiTrust : public ::testing::Test {
 protected:
  void SetUp() override { DN_REQUIRE_PRIVATE_DESKTOP(); }
};

TEST_F(AtspiTrust, TrustedWhileTheBusIsUpAndAccessibilityOn) {
  EXPECT_TRUE(ax::isProcessTrusted());
  // The two switches toolkits read.
  struct Row {
    bool enabled, screenReader, trusted;
  };
  // Either switch alone is enough for trust; only the row with both off expects false.
  for (const Row row : {Row{false, false, false}, Row{false, true, true}, Row{true, false, true}}) {
    SCOPED_TRACE(std::to_string(row.enabled) + std::to_string(row.screenReader));
    setStatus("IsEnabled", row.enabled);
    setStatus("ScreenReaderEnabled", row.screenReader);
    EXPECT_EQ(ax::isProcessTrusted(), row.trusted);
  }
  // The switches belong to the bus, not to this process, so they outlast the test. IsEnabled stays
  // on because the other test ends by expecting trust.
  setStatus("ScreenReaderEnabled", false);
  setStatus("IsEnabled", true);
  EXPECT_TRUE(ax::isProcessTrusted());
}

TEST_F(AtspiTrust, UntrustedWithoutTheBusInBoundedTime) {
  {
    dn_test::ServiceDown down("atspi");
    // The inner expectation checks the answer, the outer one the time it took.
    EXPECT_LT(secondsFor([] { EXPECT_FALSE(ax::isProcessTrusted()); }), kBound);
  }
  {
    dn_test::ServicePaused hung("atspi");
    EXPECT_LT(secondsFor([] { EXPECT_FALSE(ax::isProcessTrusted()); }), kBound);
  }
  {
    dn_test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", dn_test::deadBusAddress());
    EXPECT_LT(secondsFor([] { EXPECT_FALSE(ax::isProcessTrusted()); }), kBound);
  }
  // Each disturbance above sits in its own block, so it must have ended by now and trust must be
  // back.
  EXPECT_TRUE(ax::isProcessTrusted());
}

}  // namespace
