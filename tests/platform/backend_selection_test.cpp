// Which desktop a process gets, and the simulated desktop's controls on the real one.
#include <simdesk.h>

#include "tree_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <stdlib.h>

namespace {

// Runs a probe (by default the one on the real desktop) with `environment` prefixed
// (through env(1)); its lines as a map, and its standard error in "stderr".
std::map<std::string, std::string> runProbe(const std::string& environment,
                                            const char* probe = DN_REAL_BACKEND_PROBE) {
  const std::string command =
      "env -u DN_PLATFORM -u SIMDESK_SCENARIO " + environment + " '" +
      dn_test::besideExecutable(probe) + "' 2>&1";
  std::map<std::string, std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return lines;
  // Whole lines, however long (a capability report is one line of a few kilobytes).
  std::string text;
  std::array<char, 1024> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) text.append(buffer.data(), n);
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const auto eq = line.find('=');
    if (line.rfind("dnplatform:", 0) == 0 || line.rfind("simdesk:", 0) == 0) lines["stderr"] += line;
    else if (eq != std::string::npos) lines[line.substr(0, eq)] = line.substr(eq + 1);
  }
  lines["status"] = std::to_string(::pclose(pipe));
  return lines;
}

TEST(BackendSelection, TheRealDesktopUnlessSimulationIsAskedFor) {
  struct Row {
    const char* environment;
    const char* backend;
    bool warns;
  };
  for (const Row& row : {Row{"", "linux", false}, Row{"DN_PLATFORM=", "linux", false},
                         Row{"DN_PLATFORM=linux", "linux", false}, Row{"DN_PLATFORM=simulated", "simulated", false},
                         Row{"DN_PLATFORM=Simulated", "linux", true}, Row{"DN_PLATFORM=x11", "linux", true},
                         // A scenario variable left over in a production host invents nothing.
                         Row{"SIMDESK_SCENARIO=/dev/null", "linux", false}}) {
    SCOPED_TRACE(row.environment);
    auto out = runProbe(row.environment);
    EXPECT_EQ(out["status"], "0");
    EXPECT_EQ(out["backend"], row.backend);
    EXPECT_EQ(out.count("stderr") == 1, row.warns) << out["stderr"];
  }
}

TEST(BackendSelection, ControlsRefuseOnTheRealDesktop) {
  auto out = runProbe("");
  const std::string refused = std::to_string(SIMDESK_ERR_NOT_SIMULATED);
  for (const char* call : {"load", "load_file", "press", "wait_idle", "fail_nth", "cpp_load"}) {
    EXPECT_EQ(out[call], refused) << call;
  }
  EXPECT_NE(out["reason"].find("DN_PLATFORM=simulated"), std::string::npos) << out["reason"];
  EXPECT_EQ(out["void_reason"], "kept");
  EXPECT_EQ(out["snapshot"], "null");
  EXPECT_EQ(out["cpp_press"], "0");
  EXPECT_EQ(out["status"], "0");
}

// A harness whose SIMDESK_SCENARIO does not load must not get the default, trusted
// desktop: it gets an untrusted one, and the reason on standard error.
TEST(BackendSelection, AScenarioThatDoesNotLoadLeavesTheDesktopUntrusted) {
  // A folder of this run's own: another run of the suite (another build's, at the same
  // time) must not share it, or its clean-up removes this run's files mid-check.
  std::string scratch = ::testing::TempDir() + "scenario_env_probe-XXXXXX";
  ASSERT_NE(::mkdtemp(scratch.data()), nullptr);
  const std::string broken = scratch + "/broken.json", fine = scratch + "/fine.json";
  std::ofstream(broken) << "{\"trusted\": true,";
  std::ofstream(fine) << "{\"trusted\": true}";
  struct Row {
    std::string scenario;
    const char* trusted;
    const char* reasonMentions;  // null: nothing on standard error
  };
  for (const Row& row : {Row{"", "true", nullptr}, Row{fine, "true", nullptr},
                         Row{scratch + "/typo.json", "false", "cannot open"},
                         Row{scratch, "false", "directory"}, Row{broken, "false", "not JSON"}}) {
    SCOPED_TRACE(row.scenario);
    auto out = runProbe("DN_PLATFORM=simulated SIMDESK_SCENARIO='" + row.scenario + "'", DN_SCENARIO_ENV_PROBE);
    EXPECT_EQ(out["status"], "0");
    EXPECT_EQ(out["trusted"], row.trusted);
    if (row.reasonMentions == nullptr) {
      EXPECT_EQ(out.count("stderr"), 0u) << out["stderr"];
    } else {
      EXPECT_NE(out["stderr"].find(row.reasonMentions), std::string::npos) << out["stderr"];
      EXPECT_NE(out["stderr"].find("untrusted"), std::string::npos) << out["stderr"];
    }
  }
  std::filesystem::remove_all(scratch);
}

// The real desktop's display mechanisms follow the session, and the capability report says
// which it chose and why. No display server is reached here: the sessions named lead
// nowhere (an empty runtime directory, no DISPLAY), so every display service must say it
// is not available and why, never answer as if it were.
TEST(BackendSelection, TheSessionChoosesTheDisplayMechanisms) {
  std::string runtime = ::testing::TempDir() + "capabilities-XXXXXX";
  ASSERT_NE(::mkdtemp(runtime.data()), nullptr);
  const std::string clean = "-u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u DN_DISPLAY -u XDG_CURRENT_DESKTOP "
                            "-u DN_KEYBOARD_MONITOR "
                            "XDG_RUNTIME_DIR='" + runtime + "' ";
  struct Row {
    std::string environment;
    const char* session;
    const char* decidedBy;
    const char* display;      // null: JSON null
    const char* reasonHolds;  // what the clipboard's reason says
    bool warns;
  };
  const std::string gone = runtime + "/wayland-gone";
  for (const Row& row : {
           Row{"", "x11", "default", nullptr, "DISPLAY is not set", false},
           Row{"DISPLAY=:9999", "x11", "default", ":9999", "cannot be reached", false},
           Row{"WAYLAND_DISPLAY='" + gone + "' DISPLAY=:9999", "wayland", "WAYLAND_DISPLAY", gone.c_str(),
               "cannot be reached", false},
           Row{"XDG_SESSION_TYPE=wayland", "wayland", "XDG_SESSION_TYPE", "wayland-0", "cannot be reached", false},
           Row{"XDG_SESSION_TYPE=x11 DISPLAY=:9999", "x11", "default", ":9999", "cannot be reached", false},
           // The override wins over what the session says, both ways.
           Row{"DN_DISPLAY=x11 WAYLAND_DISPLAY='" + gone + "'", "x11", "DN_DISPLAY", nullptr, "DISPLAY is not set",
               false},
           Row{"DN_DISPLAY=wayland DISPLAY=:9999 WAYLAND_DISPLAY='" + gone + "'", "wayland", "DN_DISPLAY",
               gone.c_str(), "cannot be reached", false},
           // A value that names no kind: the session decides, and one line says so.
           Row{"DN_DISPLAY=mir WAYLAND_DISPLAY='" + gone + "'", "wayland", "WAYLAND_DISPLAY", gone.c_str(),
               "cannot be reached", true},
           // The keyboard monitor: the kernel's input devices when asked for, on any session;
           // the X11 tap named on Wayland counts as unset; a value that names none warns.
           Row{"DN_KEYBOARD_MONITOR=evdev", "x11", "default", nullptr, "DISPLAY is not set", false},
           Row{"DN_KEYBOARD_MONITOR=x11 WAYLAND_DISPLAY='" + gone + "'", "wayland", "WAYLAND_DISPLAY", gone.c_str(),
               "cannot be reached", false},
           Row{"DN_KEYBOARD_MONITOR=hid", "x11", "default", nullptr, "DISPLAY is not set", true},
       }) {
    SCOPED_TRACE(row.environment);
    auto out = runProbe(clean + row.environment, DN_CAPABILITIES_PROBE);
    EXPECT_EQ(out["status"], "0");
    EXPECT_EQ(out.count("stderr") == 1, row.warns) << out["stderr"];
    const auto report = nlohmann::json::parse(out["capabilities"], nullptr, false);
    ASSERT_TRUE(report.is_object()) << out["capabilities"];
    EXPECT_EQ(report["backend"], "linux");
    EXPECT_EQ(report["session"], row.session);
    EXPECT_EQ(report["sessionDecidedBy"], row.decidedBy);
    EXPECT_EQ(report["display"], row.display ? nlohmann::json(row.display) : nlohmann::json(nullptr));
    EXPECT_TRUE(report["compositor"].is_null());
    for (const char* service : {"postingKeys", "keyboardLayout", "clipboard", "frontmostApplication", "windowList"}) {
      SCOPED_TRACE(service);
      const auto& entry = report["services"][service];
      EXPECT_EQ(entry["available"], false);
      EXPECT_TRUE(entry["reason"].is_string() && entry["remedy"].is_string()) << entry.dump();
    }
    // A Wayland session, or the override, takes the kernel's input devices: there when this
    // user may use them (a machine with the udev rule), else it says which permission is missing.
    const auto& monitor = report["services"]["keyboardMonitor"];
    const bool evdev = std::string(row.session) == "wayland" ||
                       row.environment.find("DN_KEYBOARD_MONITOR=evdev") != std::string::npos;
    if (monitor["available"] == true) {
      EXPECT_TRUE(evdev) << monitor.dump();
      EXPECT_NE(monitor["mechanism"].get<std::string>().find("kernel input devices"), std::string::npos);
    } else {
      ASSERT_TRUE(monitor["reason"].is_string() && monitor["remedy"].is_string()) << monitor.dump();
      EXPECT_EQ(monitor["reason"].get<std::string>().find("kernel's input devices") != std::string::npos, evdev)
          << monitor.dump();
    }
    EXPECT_NE(report["services"]["clipboard"]["reason"].get<std::string>().find(row.reasonHolds), std::string::npos)
        << report["services"]["clipboard"].dump();
    for (const char* service : {"accessibility", "audio", "keychain", "lid", "launch"})
      EXPECT_EQ(report["services"][service]["available"], true) << service;
  }
  auto simulated = nlohmann::json::parse(runProbe("DN_PLATFORM=simulated", DN_CAPABILITIES_PROBE)["capabilities"],
                                         nullptr, false);
  EXPECT_EQ(simulated["session"], "simulated");
  EXPECT_EQ(simulated["services"]["clipboard"]["available"], true);
  std::filesystem::remove_all(runtime);
}

}  // namespace
