// The lid through UPower (python3-dbusmock's template on the run's private system bus):
// the registry contract, the mock's changes, and the faults that must read as "unknown".
#include "private_desktop.h"

#include <upower/power.h>

namespace {

using namespace platform::power;
namespace lid = platform::linuxdesk::power;
using dn_test::secondsFor;

constexpr double kBound = 3.0;  // seconds: the 2-second limit plus slack

// Sets one property of the UPower mock (a GVariant text such as "<true>" or "<'yes'>").
void setUPower(const std::string& property, const std::string& variant) {
  ASSERT_EQ(dn_test::shell("gdbus call --system -d org.freedesktop.UPower -o /org/freedesktop/UPower -m "
                           "org.freedesktop.DBus.Properties.Set org.freedesktop.UPower " +
                           property + " \"" + variant + "\" >/dev/null"),
            0)
      << property << " := " << variant;
}

// The lid state as brintel reads it: -1 unknown, 0 closed, 1 open.
int clamshell() {
  const io_service_t service = lid::getMatchingService(kRootDomainClass);
  if (service == kIOObjectNull) return -1;
  const auto value = lid::createCFProperty(service, kAppleClamshellStateKey);
  EXPECT_EQ(lid::objectRelease(service), kIOReturnSuccess);
  if (!value) return -1;
  const bool* closed = std::get_if<bool>(&*value);
  return closed ? (*closed ? 0 : 1) : -1;
}

class UPowerLid : public ::testing::Test {
 protected:
  void SetUp() override {
    DN_REQUIRE_PRIVATE_DESKTOP();
    setUPower("LidIsPresent", "<true>");
    setUPower("LidIsClosed", "<false>");
    // Each read opens its own connection and has 2 s for all of it. While the machine is
    // busy (the private desktop just started, python3-dbusmock and the other suites
    // starting), a first read can spend that on connecting alone; wait, within a bound,
    // until the mock is read within it, so the cases judge answers, not the machine's load.
    ASSERT_TRUE(dn_test::waitFor([] { return clamshell() == 1; }, std::chrono::seconds(30)))
        << "UPower's mock was never read within the limit";
  }
  void TearDown() override {
    if (dn_test::env("DN_TEST_DESKTOP") != "1") return;
    setUPower("LidIsPresent", "<true>");
    setUPower("LidIsClosed", "<false>");
  }
};

TEST_F(UPowerLid, FollowsTheMock) {
  struct Row {
    const char* present;
    const char* closed;
    int expected;
  };
  const Row rows[] = {
      {"<true>", "<false>", 1},
      {"<true>", "<true>", 0},
      {"<false>", "<false>", -1},  // no lid (a desktop machine)
      {"<false>", "<true>", -1},
      {"<true>", "<'yes'>", -1},   // wrong types
      {"<true>", "<uint32 1>", -1},
      {"<'true'>", "<false>", -1},
      {"<true>", "<false>", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.present) + " " + row.closed);
    setUPower("LidIsPresent", row.present);
    setUPower("LidIsClosed", row.closed);
    EXPECT_EQ(clamshell(), row.expected);
  }
}

TEST_F(UPowerLid, RegistryHandles) {
  EXPECT_EQ(lid::getMatchingService("IOPMPowerSource"), kIOObjectNull);
  const io_service_t service = lid::getMatchingService(kRootDomainClass);
  ASSERT_NE(service, kIOObjectNull);
  EXPECT_FALSE(lid::createCFProperty(service, "SleepWakeUUID"));
  EXPECT_EQ(lid::objectRelease(service), kIOReturnSuccess);
  EXPECT_EQ(lid::objectRelease(service), kIOReturnBadArgument);
  // A released handle names nothing.
  EXPECT_FALSE(lid::createCFProperty(service, kAppleClamshellStateKey));
}

TEST_F(UPowerLid, AbsentOrSilentUPowerIsUnknownInBoundedTime) {
  {
    dn_test::ServiceDown down("upower");
    EXPECT_LT(secondsFor([] { EXPECT_EQ(clamshell(), -1); }), kBound);
  }
  {
    // Present when looked up, gone when read.
    const io_service_t service = lid::getMatchingService(kRootDomainClass);
    ASSERT_NE(service, kIOObjectNull);
    {
      dn_test::ServiceDown down("upower", "kill");
      EXPECT_FALSE(lid::createCFProperty(service, kAppleClamshellStateKey));
    }
    EXPECT_EQ(lid::objectRelease(service), kIOReturnSuccess);
  }
  {
    dn_test::ServicePaused hung("upower");
    EXPECT_LT(secondsFor([] { EXPECT_EQ(clamshell(), -1); }), kBound);
  }
  EXPECT_EQ(clamshell(), 1);
}

TEST_F(UPowerLid, NoSystemBusIsUnknown) {
  dn_test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", dn_test::deadBusAddress());
  EXPECT_LT(secondsFor([] { EXPECT_EQ(clamshell(), -1); }), kBound);
}

}  // namespace
