// The real Linux desktop as a backend: one table entry per service function, each one a
// mechanism's `platform::linuxdesk::<service>::` function (every entry is filled; a
// mechanism gives its interface's "not there" answer itself when its system service is
// missing: no X server, no PulseAudio, no Secret Service). Chosen with DN_PLATFORM=linux,
// when DN_PLATFORM is unset or empty, or (with a line on standard error) for any other
// value than "simulated".
#include "linux_backend.h"

namespace platform::backend {

const Backend& linuxBackend() {
  static const Backend table{
      .kind = Kind::Linux,
      .name = "linux",
      // X11 (keyboard taps, posting, the keyboard layout, the pasteboard, the window list)
      // and AT-SPI (trust and elements, atspi/) come with their own mechanisms.
      .events = {.createEventSource = &linuxdesk::events::createEventSource,
                 .createKeyboardEvent = &linuxdesk::events::createKeyboardEvent,
                 .post = &linuxdesk::events::post,
                 .tapCreate = &linuxdesk::events::tapCreate,
                 .tapEnable = &linuxdesk::events::tapEnable,
                 .tapIsEnabled = &linuxdesk::events::tapIsEnabled,
                 .createRunLoopSource = &linuxdesk::events::createRunLoopSource,
                 .invalidate = &linuxdesk::events::invalidate,
                 .tapSetSwallowCandidates = &linuxdesk::events::tapSetSwallowCandidates},
      .ax = {.isProcessTrusted = &linuxdesk::ax::isProcessTrusted,
             .createSystemWide = &linuxdesk::ax::createSystemWide,
             .createApplication = &linuxdesk::ax::createApplication,
             .equal = &linuxdesk::ax::equal,
             .hash = &linuxdesk::ax::hash,
             .getPid = &linuxdesk::ax::getPid,
             .copyAttributeValue = &linuxdesk::ax::copyAttributeValue,
             .copyMultipleAttributeValues = &linuxdesk::ax::copyMultipleAttributeValues,
             .copyAttributeNames = &linuxdesk::ax::copyAttributeNames,
             .copyParameterizedAttributeValue = &linuxdesk::ax::copyParameterizedAttributeValue,
             .setAttributeValue = &linuxdesk::ax::setAttributeValue},
      .layout = {.copyCurrentKeyboardInputSource = &linuxdesk::layout::copyCurrentKeyboardInputSource,
                 .unicodeKeyLayoutData = &linuxdesk::layout::unicodeKeyLayoutData,
                 .keyboardType = &linuxdesk::layout::keyboardType,
                 .keyTranslate = &linuxdesk::layout::keyTranslate},
      .pasteboard = {.newItem = &linuxdesk::pasteboard::newItem, .generalPasteboard = &linuxdesk::pasteboard::generalPasteboard},
      .workspace = {.frontmostApplication = &linuxdesk::workspace::frontmostApplication,
                    .runningApplications = &linuxdesk::workspace::runningApplications,
                    .urlForApplicationWithBundleIdentifier = &linuxdesk::workspace::urlForApplicationWithBundleIdentifier,
                    .fullPathForApplication = &linuxdesk::workspace::fullPathForApplication,
                    .launchApplicationAtPath = &linuxdesk::workspace::launchApplicationAtPath,
                    .mainBundleIdentifier = &linuxdesk::workspace::mainBundleIdentifier,
                    .currentProcessIdentifier = &linuxdesk::workspace::currentProcessIdentifier,
                    .copyOnScreenWindowInfo = &linuxdesk::workspace::copyOnScreenWindowInfo},
      // PulseAudio (pulse/): devices, defaults, mute, capture.
      .coreAudio = {.hasProperty = &linuxdesk::core_audio::hasProperty,
                    .getPropertyDataSize = &linuxdesk::core_audio::getPropertyDataSize,
                    .getPropertyData = &linuxdesk::core_audio::getPropertyData,
                    .isPropertySettable = &linuxdesk::core_audio::isPropertySettable,
                    .setPropertyData = &linuxdesk::core_audio::setPropertyData},
      .capture = {.discoverDevices = &linuxdesk::capture::discoverDevices,
                  .makeAudioEngine = &linuxdesk::capture::makeAudioEngine},
      .power = {.getMatchingService = &linuxdesk::power::getMatchingService,
                .createCFProperty = &linuxdesk::power::createCFProperty,
                .objectRelease = &linuxdesk::power::objectRelease},
      .keychain = {.copyMatchingData = &linuxdesk::keychain::copyMatchingData,
                   .deleteItems = &linuxdesk::keychain::deleteItems,
                   .addItem = &linuxdesk::keychain::addItem},
  };
  return table;
}

}  // namespace platform::backend
