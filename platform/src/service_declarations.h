// Declares, inside the namespace that includes it, one function for every public function
// of every service, each with exactly the public function's type: a backend includes it
// in its own namespace (`namespace platform::simulated { #include ... }`) and defines
// there the functions it provides. Deliberately without include guard or includes of its
// own (backend.h must be included first, at file scope). Not installed.

namespace events {
decltype(::platform::events::createEventSource) createEventSource;
decltype(::platform::events::createKeyboardEvent) createKeyboardEvent;
decltype(::platform::events::post) post;
decltype(::platform::events::tapCreate) tapCreate;
decltype(::platform::events::tapEnable) tapEnable;
decltype(::platform::events::tapIsEnabled) tapIsEnabled;
decltype(::platform::events::createRunLoopSource) createRunLoopSource;
decltype(::platform::events::invalidate) invalidate;
decltype(::platform::events::tapSetSwallowCandidates) tapSetSwallowCandidates;
}  // namespace events

namespace ax {
decltype(::platform::ax::isProcessTrusted) isProcessTrusted;
decltype(::platform::ax::createSystemWide) createSystemWide;
decltype(::platform::ax::createApplication) createApplication;
decltype(::platform::ax::equal) equal;
decltype(::platform::ax::hash) hash;
decltype(::platform::ax::getPid) getPid;
decltype(::platform::ax::copyAttributeValue) copyAttributeValue;
decltype(::platform::ax::copyMultipleAttributeValues) copyMultipleAttributeValues;
decltype(::platform::ax::copyAttributeNames) copyAttributeNames;
decltype(::platform::ax::copyParameterizedAttributeValue) copyParameterizedAttributeValue;
decltype(::platform::ax::setAttributeValue) setAttributeValue;
}  // namespace ax

namespace layout {
decltype(::platform::layout::copyCurrentKeyboardInputSource) copyCurrentKeyboardInputSource;
decltype(::platform::layout::unicodeKeyLayoutData) unicodeKeyLayoutData;
decltype(::platform::layout::keyboardType) keyboardType;
decltype(::platform::layout::keyTranslate) keyTranslate;
}  // namespace layout

namespace pasteboard {
decltype(::platform::pasteboard::newItem) newItem;
decltype(::platform::pasteboard::generalPasteboard) generalPasteboard;
}  // namespace pasteboard

namespace workspace {
decltype(::platform::workspace::frontmostApplication) frontmostApplication;
decltype(::platform::workspace::runningApplications) runningApplications;
decltype(::platform::workspace::urlForApplicationWithBundleIdentifier) urlForApplicationWithBundleIdentifier;
decltype(::platform::workspace::fullPathForApplication) fullPathForApplication;
decltype(::platform::workspace::launchApplicationAtPath) launchApplicationAtPath;
decltype(::platform::workspace::mainBundleIdentifier) mainBundleIdentifier;
decltype(::platform::workspace::currentProcessIdentifier) currentProcessIdentifier;
decltype(::platform::workspace::copyOnScreenWindowInfo) copyOnScreenWindowInfo;
}  // namespace workspace

namespace core_audio {
decltype(::platform::core_audio::hasProperty) hasProperty;
decltype(::platform::core_audio::getPropertyDataSize) getPropertyDataSize;
decltype(::platform::core_audio::getPropertyData) getPropertyData;
decltype(::platform::core_audio::isPropertySettable) isPropertySettable;
decltype(::platform::core_audio::setPropertyData) setPropertyData;
}  // namespace core_audio

namespace capture {
decltype(::platform::capture::discoverDevices) discoverDevices;
decltype(::platform::capture::makeAudioEngine) makeAudioEngine;
}  // namespace capture

namespace power {
decltype(::platform::power::getMatchingService) getMatchingService;
decltype(::platform::power::createCFProperty) createCFProperty;
decltype(::platform::power::objectRelease) objectRelease;
}  // namespace power

namespace keychain {
decltype(::platform::keychain::copyMatchingData) copyMatchingData;
decltype(::platform::keychain::deleteItems) deleteItems;
decltype(::platform::keychain::addItem) addItem;
}  // namespace keychain
