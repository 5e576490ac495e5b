// libbrintel's exports on the real Linux backend (DN_PLATFORM=linux), inside the private
// desktop of scripts/with-desktop: the device identifier in the Secret Service, the lid from
// UPower, launches through desktop entries, and accessibility trust from AT-SPI.
#include "private_desktop.h"

#include <brintel.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// This binary asks for the real desktop; the test main lets it have it only inside the
// private desktop (elsewhere it runs on the simulated one and every test here skips).
[[maybe_unused]] const bool kAskedForLinux = [] {
  ::setenv("DN_PLATFORM", "linux", 1);
  return true;
}();

using dn_test::ctl;
using dn_test::env;
using dn_test::secondsFor;

// The identifier's homes for a host without a desktop-file id of its own.
const std::string kService = std::string(DN_FALLBACK_BUNDLE_ID) + ".deviceIdentifier";
const std::string kAccount = std::string(DN_FALLBACK_BUNDLE_ID) + ".security.auth_key";
std::string cacheFile() { return env("XDG_DATA_HOME") + "/" + DN_FALLBACK_BUNDLE_ID + "/device.cache"; }

std::string deviceId() {
  char* id = getDeviceId();
  std::string text = id ? id : "";
  std::free(id);
  return text;
}

std::string keyringItem() {
  return dn_test::capture("secret-tool lookup service '" + kService + "' account '" + kAccount + "' 2>/dev/null");
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Another process of this binary, running one test (a restart of the host).
std::string runChild(const std::string& test) {
  const std::string self = dn_test::capture("readlink /proc/" + std::to_string(::getpid()) + "/exe");
  return dn_test::capture("DN_TEST_CHILD=1 '" + self.substr(0, self.find('\n')) + "' --gtest_filter=" + test +
                          " 2>/dev/null | grep '^child:'");
}

class BrintelOnLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    DN_REQUIRE_PRIVATE_DESKTOP();
    if (env("DN_PLATFORM") != "linux") GTEST_SKIP() << "runs with DN_PLATFORM=linux";
  }
};

TEST(BrintelOnLinuxChild, PrintsTheDeviceId) {
  if (env("DN_TEST_CHILD") != "1") GTEST_SKIP() << "runs as a child of the device identifier tests";
  std::printf("child:%s\n", deviceId().c_str());
}

TEST_F(BrintelOnLinux, DeviceIdSurvivesRestartsOfTheProcessAndTheKeyring) {
  const std::string id = deviceId();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(keyringItem(), id);
  EXPECT_EQ(readFile(cacheFile()), id);
  EXPECT_NE(dn_test::capture("secret-tool search service '" + kService + "' 2>&1").find("secret = " + id),
            std::string::npos);

  EXPECT_EQ(runChild("BrintelOnLinuxChild.PrintsTheDeviceId"), "child:" + id + "\n");
  ASSERT_TRUE(ctl("kill", "keyring") && ctl("start", "keyring"));
  EXPECT_EQ(deviceId(), id);
  // The keychain is the authority: a lost cache file comes back from it.
  ASSERT_EQ(std::remove(cacheFile().c_str()), 0);
  EXPECT_EQ(deviceId(), id);
  EXPECT_EQ(readFile(cacheFile()), id);
}

// Locked or gone, the keyring is unreadable: the identifier is never lost or replaced.
TEST_F(BrintelOnLinux, DeviceIdIsNeverReplacedWhileTheKeyringIsUnreadable) {
  const std::string id = deviceId();
  ASSERT_EQ(keyringItem(), id);
  for (const char* fault : {"lock", "stop"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(ctl(fault, "keyring"));
    EXPECT_LT(secondsFor([&] { EXPECT_EQ(deviceId(), id); }), 10.0);  // from the cache file
    // Both copies unreadable: a temporary identifier, and the keyring's item stays.
    ASSERT_EQ(std::remove(cacheFile().c_str()), 0);
    const std::string temporary = deviceId();
    EXPECT_NE(temporary, id);
    EXPECT_EQ(temporary.size(), 36u);
    // Restarting the daemon unlocks the keyring again; its item wins over the cache.
    if (std::string(fault) == "lock") {
      ASSERT_TRUE(ctl("stop", "keyring"));
    }
    ASSERT_TRUE(ctl("start", "keyring"));
    EXPECT_EQ(keyringItem(), id);
    EXPECT_EQ(deviceId(), id);
    EXPECT_EQ(readFile(cacheFile()), id);
  }
}

TEST_F(BrintelOnLinux, LidFollowsTheMock) {
  auto set = [](const char* property, const char* value) {
    ASSERT_EQ(dn_test::shell(std::string("gdbus call --system -d org.freedesktop.UPower -o /org/freedesktop/UPower "
                                         "-m org.freedesktop.DBus.Properties.Set org.freedesktop.UPower ") +
                             property + " \"" + value + "\" >/dev/null"),
              0);
  };
  set("LidIsPresent", "<true>");
  set("LidIsClosed", "<false>");
  EXPECT_EQ(deviceIsLidOpen(), 1);
  set("LidIsClosed", "<true>");
  EXPECT_EQ(deviceIsLidOpen(), 0);
  set("LidIsClosed", "<'closed'>");
  EXPECT_EQ(deviceIsLidOpen(), -1);
  set("LidIsClosed", "<false>");
  set("LidIsPresent", "<false>");
  EXPECT_EQ(deviceIsLidOpen(), -1);
  set("LidIsPresent", "<true>");
  {
    dn_test::ServiceDown down("upower");
    EXPECT_LT(secondsFor([] { EXPECT_EQ(deviceIsLidOpen(), -1); }), 3.0);
  }
  EXPECT_EQ(deviceIsLidOpen(), 1);
}

TEST_F(BrintelOnLinux, AccessibilityPermissionFollowsTheBus) {
  EXPECT_EQ(checkAccessibilityPermission(), 1);
  {
    dn_test::ServiceDown down("atspi");
    EXPECT_EQ(checkAccessibilityPermission(), 0);
  }
  EXPECT_EQ(checkAccessibilityPermission(), 1);
}

TEST_F(BrintelOnLinux, PelmoraPrintsTheRealAnswer) {
  const std::string pelmora = std::string("'") + PELMORA_PATH + "'";
  for (const char* platform : {"DN_PLATFORM=linux ", "env -u DN_PLATFORM "}) {
    SCOPED_TRACE(platform);
    EXPECT_EQ(dn_test::capture(platform + pelmora), "true\n");
    dn_test::ServiceDown down("atspi");
    EXPECT_EQ(dn_test::capture(platform + pelmora), "false\n");
  }
}

// Launches go through desktop entries written before the first lookup (GIO reads them once).
class BrintelLaunchOnLinux : public BrintelOnLinux {
 protected:
  static std::string marker() { return env("DN_DESKTOP_DIR") + "/brintel-launched-" + std::to_string(::getpid()); }
  static void SetUpTestSuite() {
    if (env("DN_TEST_DESKTOP") != "1") return;
    const std::string dir = env("DN_TEST_APPLICATIONS");
    std::ofstream(dir + "/com.example.BrintelMarker.desktop")
        << "[Desktop Entry]\nType=Application\nName=Brintel Marker\nExec=/bin/touch " << marker() << "\n";
    std::ofstream(dir + "/com.example.BrintelMissing.desktop")
        << "[Desktop Entry]\nType=Application\nName=Brintel Missing\nExec=/nonexistent/program\n";
  }
};

TEST_F(BrintelLaunchOnLinux, LaunchStartsTheEntrysProgram) {
  for (const char* name : {"com.example.BrintelMarker", "Brintel Marker"}) {
    SCOPED_TRACE(name);
    ::unlink(marker().c_str());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(launchApplicationByName(name));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Found application at: " + env("DN_TEST_APPLICATIONS") + "/com.example.BrintelMarker.desktop\n");
    EXPECT_TRUE(dn_test::waitFor([] { return ::access(marker().c_str(), F_OK) == 0; }, std::chrono::seconds(5)));
  }
}

TEST_F(BrintelLaunchOnLinux, UnlaunchableNamesAreNotFound) {
  for (const std::string name : {"com.example.BrintelMissing", "Brintel Missing", "Bad\xff Name", "Absent App"}) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(launchApplicationByName(name.c_str()));
    const std::string out = testing::internal::GetCapturedStdout();
    // The export refuses invalid UTF-8 before any lookup, and writes the name repaired.
    EXPECT_EQ(out.rfind("Application not found: ", 0), 0u) << out;
    if (name.find('\xff') == std::string::npos) {
      EXPECT_EQ(out, "Application not found: " + name + "\n");
    }
  }
}

}  // namespace
