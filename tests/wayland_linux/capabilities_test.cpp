// The capability report on the Wayland sessions of the run: sway or KWin (the private
// desktop's compositor) and weston (a compositor without the wlr protocols, started here).
#include "wayland_desktop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace {

using nlohmann::json;
using dn_test::capabilitiesOf;

const std::string kProbe = dn_test::besideExecutable(DN_CAPABILITIES_PROBE);

void expectUnavailable(const json& report, const char* service) {
  SCOPED_TRACE(service);
  const json& entry = report["services"][service];
  EXPECT_EQ(entry["available"], false) << entry.dump();
  EXPECT_TRUE(entry["reason"].is_string() && !entry["reason"].get<std::string>().empty()) << entry.dump();
  EXPECT_TRUE(entry["remedy"].is_string() && !entry["remedy"].get<std::string>().empty()) << entry.dump();
}

// The keyboard monitor on a Wayland session is the kernel's input devices where this user may
// read a keyboard and write /dev/uinput (these machines have neither: then it says what is
// missing), whatever the compositor.
void expectKeyboardMonitorAsThisMachineAllows(const json& report) {
  bool readable = false;
  std::error_code error;
  for (const auto& node : std::filesystem::directory_iterator("/dev/input", error))
    if (node.path().filename().string().rfind("event", 0) == 0 && ::access(node.path().c_str(), R_OK) == 0)
      readable = true;
  const bool writable = ::access("/dev/uinput", W_OK) == 0;
  if (readable && writable) {
    EXPECT_EQ(report["services"]["keyboardMonitor"],
              (json{{"available", true}, {"mechanism", "kernel input devices (evdev grabs, uinput re-emits)"}}));
    return;
  }
  expectUnavailable(report, "keyboardMonitor");
  const std::string reason = report["services"]["keyboardMonitor"].value("reason", "");
  if (!writable) EXPECT_NE(reason.find("/dev/uinput"), std::string::npos) << reason;
}

TEST(WaylandCapabilities, SwayNamesItsProtocolsAndTheMechanismsOfItsServices) {
  DN_REQUIRE_SWAY_DESKTOP();
  const json report = capabilitiesOf(kProbe);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["session"], "wayland");
  EXPECT_EQ(report["sessionDecidedBy"], "WAYLAND_DISPLAY");
  EXPECT_EQ(report["display"], dn_test::env("WAYLAND_DISPLAY"));
  EXPECT_EQ(report["compositor"], "sway");
  EXPECT_GE(report["protocols"].value("zwlr_data_control_manager_v1", 0), 2) << report["protocols"].dump();
  EXPECT_GE(report["protocols"].value("zwp_virtual_keyboard_manager_v1", 0), 1);
  EXPECT_EQ(report["services"]["clipboard"], (json{{"available", true}, {"mechanism", "wlr-data-control v2"}}));
  EXPECT_EQ(report["services"]["keyboardLayout"],
            (json{{"available", true}, {"mechanism", "wl_keyboard keymap (libxkbcommon)"}}));
  EXPECT_EQ(report["services"]["postingKeys"],
            (json{{"available", true}, {"mechanism", "zwp_virtual_keyboard_v1 (the seat's keymap)"}}));
  for (const char* service : {"frontmostApplication", "windowList"})
    EXPECT_EQ(report["services"][service],
              (json{{"available", true}, {"mechanism", "wlr-foreign-toplevel-management v3"}}));
  expectKeyboardMonitorAsThisMachineAllows(report);
  // The same session told X11 by the override: no X server, and it says so.
  const json forced = capabilitiesOf(kProbe, "DN_DISPLAY=x11");
  EXPECT_EQ(forced["session"], "x11");
  EXPECT_EQ(forced["sessionDecidedBy"], "DN_DISPLAY");
  expectUnavailable(forced, "clipboard");
}

// KWin offers data-control to every client, and fake input and plasma window management
// only to a program a desktop file authorises (the test desktop authorises the test
// programs): a copy of the probe elsewhere is not, and its report says what to install.
TEST(WaylandCapabilities, KWinNamesItsProtocolsAndWhatAuthorisationGives) {
  DN_REQUIRE_KWIN_DESKTOP();
  const json report = capabilitiesOf(kProbe);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["session"], "wayland");
  EXPECT_EQ(report["compositor"], "KDE");
  EXPECT_GE(report["protocols"].value("zwlr_data_control_manager_v1", 0), 2) << report["protocols"].dump();
  EXPECT_GE(report["protocols"].value("org_kde_kwin_fake_input", 0), 4);
  EXPECT_GE(report["protocols"].value("org_kde_plasma_window_management", 0), 16);
  EXPECT_FALSE(report["protocols"].contains("zwp_virtual_keyboard_manager_v1"));
  EXPECT_EQ(report["services"]["clipboard"], (json{{"available", true}, {"mechanism", "wlr-data-control v2"}}));
  for (const char* service : {"frontmostApplication", "windowList"})
    EXPECT_EQ(report["services"][service], (json{{"available", true}, {"mechanism", "KDE plasma window management v16"}}))
        << service;
  EXPECT_EQ(report["services"]["postingKeys"],
            (json{{"available", true}, {"mechanism", "KDE fake input v4 (the seat's keymap)"}}));
  expectKeyboardMonitorAsThisMachineAllows(report);

  const std::string copy = ::testing::TempDir() + "unauthorised-probe-" + std::to_string(::getpid());
  std::filesystem::copy_file(kProbe, copy, std::filesystem::copy_options::overwrite_existing);
  const json stranger = capabilitiesOf(copy);
  std::filesystem::remove(copy);
  ASSERT_TRUE(stranger.is_object());
  EXPECT_FALSE(stranger["protocols"].contains("org_kde_kwin_fake_input")) << stranger["protocols"].dump();
  EXPECT_FALSE(stranger["protocols"].contains("org_kde_plasma_window_management"));
  EXPECT_EQ(stranger["services"]["clipboard"], report["services"]["clipboard"]);
  for (const char* service : {"frontmostApplication", "windowList"}) {
    expectUnavailable(stranger, service);
    const std::string reason = stranger["services"][service]["reason"];
    const std::string remedy = stranger["services"][service]["remedy"];
    EXPECT_NE(reason.find("org_kde_plasma_window_management"), std::string::npos) << reason;
    EXPECT_NE(reason.find(copy), std::string::npos) << reason;
    EXPECT_NE(remedy.find("Exec=" + copy), std::string::npos) << remedy;
    EXPECT_NE(remedy.find("X-KDE-Wayland-Interfaces="), std::string::npos) << remedy;
  }
}

TEST(WaylandCapabilities, ACompositorWithoutTheProtocolsSaysWhy) {
  DN_REQUIRE_SWAY_DESKTOP();
  dn_test::Weston weston;
  ASSERT_TRUE(weston.up());
  const json report = capabilitiesOf(kProbe, "-u XDG_CURRENT_DESKTOP WAYLAND_DISPLAY='" + weston.socket() + "'");
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["session"], "wayland");
  EXPECT_TRUE(report["compositor"].is_null());
  EXPECT_TRUE(report["protocols"].contains("weston_desktop_shell")) << report["protocols"].dump();
  EXPECT_FALSE(report["protocols"].contains("zwlr_data_control_manager_v1"));
  for (const char* service : {"postingKeys", "keyboardLayout", "clipboard", "frontmostApplication", "windowList"})
    expectUnavailable(report, service);
  expectKeyboardMonitorAsThisMachineAllows(report);
  EXPECT_NE(report["services"]["postingKeys"]["reason"].get<std::string>().find("available"), std::string::npos);
  EXPECT_NE(report["services"]["clipboard"]["reason"].get<std::string>().find("data-control"), std::string::npos);
}

// A compositor that stops answering (stopped, not gone): the report still comes, within
// its bound, and says the compositor does not answer.
TEST(WaylandCapabilities, AStoppedCompositorIsReportedWithinTheBound) {
  DN_REQUIRE_WAYLAND_DESKTOP();
  json report;
  double seconds;
  {
    dn_test::ServicePaused paused(dn_test::compositorService());
    seconds = dn_test::secondsFor([&] { report = capabilitiesOf(kProbe); });
  }
  EXPECT_LT(seconds, 10.0);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["session"], "wayland");
  EXPECT_NE(report["services"]["clipboard"]["reason"].get<std::string>().find("does not answer"), std::string::npos)
      << report["services"]["clipboard"].dump();
}

}  // namespace
