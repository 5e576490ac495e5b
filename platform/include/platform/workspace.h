// The shared workspace (running applications, lookup and launch), the on-screen window
// list, and this process's own bundle.
#pragma once

#include <platform/api.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::workspace {

struct RunningApplication {
  std::optional<std::string> localizedName;
  int32_t processIdentifier = 0;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> executablePath;  // file-system path of executableURL
  std::optional<std::string> bundlePath;      // file-system path of bundleURL
  bool isActive = false;
  bool isHidden = false;
  bool isTerminated = false;
  int activationPolicy = 0;  // 0 regular, 1 accessory, 2 prohibited
};

PLATFORM_API std::optional<RunningApplication> frontmostApplication();
PLATFORM_API std::vector<RunningApplication> runningApplications();

// File-system path of the application with that bundle identifier, or none.
PLATFORM_API std::optional<std::string> urlForApplicationWithBundleIdentifier(const std::string& bundleIdentifier);
// Full path of the application with that name, or none.
PLATFORM_API std::optional<std::string> fullPathForApplication(const std::string& name);

struct LaunchError {
  // The platform's full textual description: domain, code and user information.
  std::string description;
};
// Launches the application at `path`; on success the running application, otherwise the error.
struct LaunchResult {
  std::optional<RunningApplication> application;
  std::optional<LaunchError> error;
};
PLATFORM_API LaunchResult launchApplicationAtPath(const std::string& path);

// This process's main-bundle identifier, or none (a plain executable has none).
PLATFORM_API std::optional<std::string> mainBundleIdentifier();
// This process's identifier.
PLATFORM_API int32_t currentProcessIdentifier();

// One entry of the on-screen window list.
struct WindowInfo {
  int32_t ownerPID = 0;
  uint32_t windowNumber = 0;
  double x = 0, y = 0, width = 0, height = 0;  // bounds
  int32_t layer = 0;
  std::optional<std::string> ownerName;
  std::optional<std::string> name;
};

// On-screen windows, front to back (the list the window server reports for
// "on-screen only, excluding desktop elements").
PLATFORM_API std::optional<std::vector<WindowInfo>> copyOnScreenWindowInfo();

}  // namespace platform::workspace
