/*
 * Reads the lid state from the power-management registry, finds and launches applications through
 * the workspace, and reports accessibility trust as a number. The three functions are independent
 * and keep no state, so each call asks the platform afresh. Failure comes back in the return
 * value; the detail goes to the silent log for the lid and to standard output for a launch.
 */
#include "lid_launch_trust.h"

#include <common/log.h>
#include <common/stdout_line.h>
#include <platform/accessibility.h>
#include <platform/power.h>
#include <platform/workspace.h>

#include <optional>
#include <string>

namespace brintel {

namespace {

// Releases a registry service on every path out of the scope.
class ServiceHandle {
 public:
  explicit ServiceHandle(platform::power::io_service_t service) : service_(service) {}
  ~ServiceHandle() {
    if (service_ != platform::power::kIOObjectNull) platform::power::objectRelease(service_);
  }
  // A copy would release the same service a second time when it went out of scope, so the handle
  // has exactly one owner.
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  platform::power::io_service_t get() const { return service_; }

 private:
  platform::power::io_service_t service_;
};

}  // namespace

int getClamshellState() {
  ServiceHandle service(platform::power::getMatchingService(platform::power::kRootDomainClass));
  if (service.get() == platform::power::kIOObjectNull) {
    DN_LOG("❌ Failed to get IOPMrootDomain service");
    return -1;
  }
  const auto value = platform::power::createCFProperty(service.get(), platform::power::kAppleClamshellStateKey);
  if (value) {
    // The property says closed while the result says open, so true becomes 0 and false becomes 1.
    // A value that is not a boolean falls through to -1, like a missing one.
    if (const bool* closed = std::get_if<bool>(&*value)) return *closed ? 0 : 1;
  }
  DN_LOG("⚠️ Failed to read AppleClamshellState property, device may not support it");
  return -1;
}

bool launchApplication(std::string_view name) {
  if (name.empty()) return false;
  const std::string key(name);
  std::optional<std::string> path = platform::workspace::urlForApplicationWithBundleIdentifier(key);
  // The name lookup runs only when no bundle identifier matched, so an identifier match wins.
  if (!path) path = platform::workspace::fullPathForApplication(key);
  if (!path) {
    common::printLine("Application not found: " + key);
    return false;
  }
  common::printLine("Found application at: " + *path);
  const auto launched = platform::workspace::launchApplicationAtPath(*path);
  // Success is judged by the returned application alone; the error is read only once that is
  // absent.
  if (launched.application) return true;
  const std::string error = launched.error ? launched.error->description : std::string("unknown error");
  common::printLine("Failed to launch application " + key + " at path " + *path + ". Error: " + error);
  return false;
}

int32_t accessibilityPermission() { return platform::ax::isProcessTrusted() ? 1 : 0; }

}  // namespace brintel
