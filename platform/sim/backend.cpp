// The simulated desktop as a backend: its implementation of every service, gathered into
// one table. Chosen with DN_PLATFORM=simulated.
#include "backend.h"

namespace platform::simulated {
#include "service_declarations.h"
}  // namespace platform::simulated

namespace platform::backend {

// The table is a function-local static, so it is built on the first call, and the language makes
// that first construction happen once even when several threads arrive together. The reference
// stays valid until the program ends, so a caller may hold on to it or to a function pointer taken
// from it. Building the table only takes addresses; no simulated service is called here.
const Backend& simulatedBackend() {
  namespace s = platform::simulated;
  // The service declarations are included inside namespace platform::simulated, so each function
  // is named through the alias s and its own service namespace. Designated initializers must
  // follow the order in which Backend and its nested tables declare their members, so a reordered
  // member there needs the same move here. A slot left out is not an error in the language: it
  // falls back to its default, so a new service function has to be added by hand. A function whose
  // signature does not fit its slot fails to compile at this point.
  static const Backend table{
      .kind = Kind::Simulated,
      .name = "simulated",
      .events = {.createEventSource = &s::events::createEventSource,
                 .createKeyboardEvent = &s::events::createKeyboardEvent,
                 .post = &s::events::post,
                 .tapCreate = &s::events::tapCreate,
                 .tapEnable = &s::events::tapEnable,
                 .tapIsEnabled = &s::events::tapIsEnabled,
                 .createRunLoopSource = &s::events::createRunLoopSource,
                 .invalidate = &s::events::invalidate,
                 .tapSetSwallowCandidates = &s::events::tapSetSwallowCandidates},
      .ax = {.isProcessTrusted = &s::ax::isProcessTrusted,
             .createSystemWide = &s::ax::createSystemWide,
             .createApplication = &s::ax::createApplication,
             .equal = &s::ax::equal,
             .hash = &s::ax::hash,
             .getPid = &s::ax::getPid,
             .copyAttributeValue = &s::ax::copyAttributeValue,
             .copyMultipleAttributeValues = &s::ax::copyMultipleAttributeValues,
             .copyAttributeNames = &s::ax::copyAttributeNames,
             .copyParameterizedAttributeValue = &s::ax::copyParameterizedAttributeValue,
             .setAttributeValue = &s::ax::setAttributeValue},
      .layout = {.copyCurrentKeyboardInputSource = &s::layout::copyCurrentKeyboardInputSource,
                 .unicodeKeyLayoutData = &s::layout::unicodeKeyLayoutData,
                 .keyboardType = &s::layout::keyboardType,
                 .keyTranslate = &s::layout::keyTranslate},
      .pasteboard = {.newItem = &s::pasteboard::newItem, .generalPasteboard = &s::pasteboard::generalPasteboard},
      .workspace = {.frontmostApplication = &s::workspace::frontmostApplication,
                    .runningApplications = &s::workspace::runningApplications,
                    .urlForApplicationWithBundleIdentifier = &s::workspace::urlForApplicationWithBundleIdentifier,
                    .fullPathForApplication = &s::workspace::fullPathForApplication,
                    .launchApplicationAtPath = &s::workspace::launchApplicationAtPath,
                    .mainBundleIdentifier = &s::workspace::mainBundleIdentifier,
                    .currentProcessIdentifier = &s::workspace::currentProcessIdentifier,
                    .copyOnScreenWindowInfo = &s::workspace::copyOnScreenWindowInfo},
      .coreAudio = {.hasProperty = &s::core_audio::hasProperty,
                    .getPropertyDataSize = &s::core_audio::getPropertyDataSize,
                    .getPropertyData = &s::core_audio::getPropertyData,
                    .isPropertySettable = &s::core_audio::isPropertySettable,
                    .setPropertyData = &s::core_audio::setPropertyData},
      .capture = {.discoverDevices = &s::capture::discoverDevices, .makeAudioEngine = &s::capture::makeAudioEngine},
      .power = {.getMatchingService = &s::power::getMatchingService,
                .createCFProperty = &s::power::createCFProperty,
                .objectRelease = &s::power::objectRelease},
      .keychain = {.copyMatchingData = &s::keychain::copyMatchingData,
                   .deleteItems = &s::keychain::deleteItems,
                   .addItem = &s::keychain::addItem},
  };
  // Every call returns the same const object, so two callers can compare addresses to see that
  // they share a backend.
  return table;
}

}  // namespace platform::backend
