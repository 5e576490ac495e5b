// Control of the simulated capture devices and audio engines (the scenario's "capture"
// section): which devices discovery finds and how long it takes, how engines start, and
// the signal their input delivers. Tests can follow what the engines did.
#pragma once

#include <platform/api.h>
#include <platform/capture.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform::sim::capture {

// Replaces the capture world with the one a "capture" section describes (JSON text of the
// section's value). Engines already made keep their settings. On error returns false,
// stores the reason, and changes nothing.
PLATFORM_API bool loadCapture(std::string_view sectionJson, std::string* error = nullptr);
// The default: no capture devices; engines start and hear sound after 0.05 s of silence.
PLATFORM_API void resetCapture();

// What the engines did, in order, with the platform's monotonic time.
struct EngineEvent {
  enum class Kind { Created, TapInstalled, StartFailed, Started, Stopped, TapRemoved, Destroyed };
  Kind kind;
  int engine;  // 0 for the first engine made since the last load or reset
  double time;
};
PLATFORM_API std::vector<EngineEvent> engineEvents();

// Audio threads still running.
PLATFORM_API int runningAudioThreads();
// Discoveries made since the last load or reset.
PLATFORM_API int discoveryCount();

}  // namespace platform::sim::capture
