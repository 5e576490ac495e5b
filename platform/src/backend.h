// The seam between the platform interfaces and the desktops behind them. Every public
// free function of a service forwards through that service's operations table (a struct
// of function pointers, one table per backend, SQLite-VFS style). The process chooses its
// backend once, at first use, from DN_PLATFORM (see dnplatform.h); a backend is one
// `Backend` value: the tables of all services, filled by the backend's own sources.
//
// Each member's type is the public function's own type (decltype), so a backend's
// implementation must have exactly the public signature. Not installed.
#pragma once

#include <platform/accessibility.h>
#include <platform/capture.h>
#include <platform/core_audio.h>
#include <platform/events.h>
#include <platform/keyboard_layout.h>
#include <platform/keychain.h>
#include <platform/pasteboard.h>
#include <platform/power.h>
#include <platform/workspace.h>

#include <string>

namespace platform::backend {

struct EventsOps {
  decltype(&events::createEventSource) createEventSource;
  decltype(&events::createKeyboardEvent) createKeyboardEvent;
  decltype(&events::post) post;
  decltype(&events::tapCreate) tapCreate;
  decltype(&events::tapEnable) tapEnable;
  decltype(&events::tapIsEnabled) tapIsEnabled;
  decltype(&events::createRunLoopSource) createRunLoopSource;
  decltype(&events::invalidate) invalidate;
  decltype(&events::tapSetSwallowCandidates) tapSetSwallowCandidates;
};

struct AccessibilityOps {
  decltype(&ax::isProcessTrusted) isProcessTrusted;
  decltype(&ax::createSystemWide) createSystemWide;
  decltype(&ax::createApplication) createApplication;
  decltype(&ax::equal) equal;
  decltype(&ax::hash) hash;
  decltype(&ax::getPid) getPid;
  decltype(&ax::copyAttributeValue) copyAttributeValue;
  decltype(&ax::copyMultipleAttributeValues) copyMultipleAttributeValues;
  decltype(&ax::copyAttributeNames) copyAttributeNames;
  decltype(&ax::copyParameterizedAttributeValue) copyParameterizedAttributeValue;
  decltype(&ax::setAttributeValue) setAttributeValue;
};

struct KeyboardLayoutOps {
  decltype(&layout::copyCurrentKeyboardInputSource) copyCurrentKeyboardInputSource;
  decltype(&layout::unicodeKeyLayoutData) unicodeKeyLayoutData;
  decltype(&layout::keyboardType) keyboardType;
  decltype(&layout::keyTranslate) keyTranslate;
};

struct PasteboardOps {
  decltype(&pasteboard::newItem) newItem;
  decltype(&pasteboard::generalPasteboard) generalPasteboard;
};

struct WorkspaceOps {
  decltype(&workspace::frontmostApplication) frontmostApplication;
  decltype(&workspace::runningApplications) runningApplications;
  decltype(&workspace::urlForApplicationWithBundleIdentifier) urlForApplicationWithBundleIdentifier;
  decltype(&workspace::fullPathForApplication) fullPathForApplication;
  decltype(&workspace::launchApplicationAtPath) launchApplicationAtPath;
  decltype(&workspace::mainBundleIdentifier) mainBundleIdentifier;
  decltype(&workspace::currentProcessIdentifier) currentProcessIdentifier;
  decltype(&workspace::copyOnScreenWindowInfo) copyOnScreenWindowInfo;
};

struct CoreAudioOps {
  decltype(&core_audio::hasProperty) hasProperty;
  decltype(&core_audio::getPropertyDataSize) getPropertyDataSize;
  decltype(&core_audio::getPropertyData) getPropertyData;
  decltype(&core_audio::isPropertySettable) isPropertySettable;
  decltype(&core_audio::setPropertyData) setPropertyData;
};

struct CaptureOps {
  decltype(&capture::discoverDevices) discoverDevices;
  decltype(&capture::makeAudioEngine) makeAudioEngine;
};

struct PowerOps {
  decltype(&power::getMatchingService) getMatchingService;
  decltype(&power::createCFProperty) createCFProperty;
  decltype(&power::objectRelease) objectRelease;
};

struct KeychainOps {
  decltype(&keychain::copyMatchingData) copyMatchingData;
  decltype(&keychain::deleteItems) deleteItems;
  decltype(&keychain::addItem) addItem;
};

enum class Kind { Simulated, Linux };

// One backend: a name ("simulated", "linux") and a table per service, held by value so
// a forwarded call costs one load from a fixed address.
struct Backend {
  Kind kind;
  const char* name;
  EventsOps events;
  AccessibilityOps ax;
  KeyboardLayoutOps layout;
  PasteboardOps pasteboard;
  WorkspaceOps workspace;
  CoreAudioOps coreAudio;
  CaptureOps capture;
  PowerOps power;
  KeychainOps keychain;
};

// The backends linked into the library (platform/sim/backend.cpp, platform/linux/backend.cpp).
const Backend& simulatedBackend();
const Backend& linuxBackend();

// Which backend DN_PLATFORM names: "simulated" the simulated desktop; "linux", unset or
// empty the real one; any other value the real one, with one line on stderr. SIMDESK_SCENARIO
// plays no part. `value` is the variable's value or null when unset.
Kind selectBackend(const char* value, bool* unknownValue);

// The process's backend, chosen at the first call (thread-safe) and fixed from then on.
const Backend& chooseBackend();
inline const Backend& current() {
  static const Backend& chosen = chooseBackend();
  return chosen;
}

inline bool isSimulated() { return current().kind == Kind::Simulated; }

// The capability report of the process's backend (dnplatform_capabilities' text).
std::string capabilitiesJson();

}  // namespace platform::backend
