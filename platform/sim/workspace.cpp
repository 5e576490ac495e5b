// Workspace and window list. (Placeholder until the workspace lands.)
#include <platform/workspace.h>

#include <unistd.h>

namespace platform::workspace {
std::optional<RunningApplication> frontmostApplication() { return std::nullopt; }
std::vector<RunningApplication> runningApplications() { return {}; }
std::optional<std::string> urlForApplicationWithBundleIdentifier(const std::string&) { return std::nullopt; }
std::optional<std::string> fullPathForApplication(const std::string&) { return std::nullopt; }
LaunchResult launchApplicationAtPath(const std::string&) { return {std::nullopt, LaunchError{"not available"}}; }
std::optional<std::string> mainBundleIdentifier() { return std::nullopt; }
int32_t currentProcessIdentifier() { return static_cast<int32_t>(::getpid()); }
std::optional<std::vector<WindowInfo>> copyOnScreenWindowInfo() { return std::nullopt; }
}  // namespace platform::workspace
