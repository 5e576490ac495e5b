// Scenario loading and snapshots. (Placeholder until the scenario loader lands.)
#include <platform/sim/desktop.h>

#include "sim_internal.h"

namespace platform::sim {
bool registerScenarioSection(const std::string&, PrepareSection) { return true; }
LoadResult loadScenario(std::string_view) { return {kScenarioInvalid, "scenarios are not supported yet"}; }
LoadResult loadScenarioFile(const std::string&) { return {kScenarioUnreadableFile, "scenarios are not supported yet"}; }
void resetDesktop() {}
std::string snapshotJson() { return "{}"; }
}  // namespace platform::sim
