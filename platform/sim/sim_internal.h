// Internal seams between the simulated desktop's services. Not installed.
#pragma once

#include <platform/events.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace platform::sim {

// ---- the backend -----------------------------------------------------------------------

// True when the process chose the simulated desktop (DN_PLATFORM=simulated). Every control
// entry point (simdesk.h and platform/sim/*.h) checks it first and refuses on the real
// desktop, so a control call never acts on a desktop other than the simulated one.
bool simulatedBackendChosen();
// Why a control call was refused on the real desktop (a readable line).
const char* notSimulatedReason();

// ---- scenario sections ---------------------------------------------------------------
//
// A scenario is one JSON object; each top-level key is a section owned by one service
// ("windowServer", "keyboard", "applications", "pasteboard", "audio", ...). Loading is
// all-or-nothing: every service first *prepares* its section (parses and validates it,
// touching no live state) and returns a commit function; only when every section
// prepared without error are the commits run, so a bad scenario leaves the previous
// desktop in place.
//
// `prepare` receives the section, or null when the scenario has none (the service then
// returns a commit that restores its defaults). It throws std::invalid_argument with a
// readable reason ("keyboard.layout: unknown layout 'xx'") for a bad section.
using PrepareSection = std::function<std::function<void()>(const nlohmann::json& section)>;

// Registers a section (call from a static initialiser in the service's source file).
bool registerScenarioSection(const std::string& name, PrepareSection prepare);

// Several sections that refer to one another ("applications" and "frontmost", say),
// prepared together: `prepare` receives the whole scenario object (each named key may be
// absent) and throws std::invalid_argument like PrepareSection.
using PrepareSections = std::function<std::function<void()>(const nlohmann::json& scenario)>;
bool registerScenarioSections(const std::vector<std::string>& names, PrepareSections prepare);

// Loads the scenario file named by the environment variable SIMDESK_SCENARIO, once, unless
// a scenario was loaded or the desktop reset before. Every service calls this on entry so
// a child process sees its parent's desktop; cheap after the first call.
void ensureScenarioFromEnvironment();

// ---- provided by the keyboard layouts (keyboard_layout.cpp) ---------------------------

// The text the key types on the current layout with the given modifier flags (for the
// focused application's reaction to typed keys); empty when none.
std::string textForKey(uint16_t keyCode, uint64_t flags);

// ---- provided by the applications (applications.cpp / accessibility) ------------------

// Called by the window server, on its delivery thread, for every key event that passed
// all taps: the focused application reacts to it (types text, pastes with Command-V,
// copies with Command-C, deletes with Delete).
void deliverToFocusedApplication(const events::Event& event);

// An application fetching the first item's data of `type` from the pasteboard (a paste):
// counted by the read receipt when the contents are this program's (pasteboard.cpp).
std::optional<std::string> applicationReadsPasteboard(const std::string& type);

}  // namespace platform::sim
