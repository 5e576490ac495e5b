// The real Linux desktop as a backend: one table entry per service function, chosen once
// for the session (session/session.h). Chosen with DN_PLATFORM=linux, when DN_PLATFORM is
// unset or empty, or (with a line on standard error) for any other value than "simulated".
//
// On an X11 session every entry is a mechanism's `platform::linuxdesk::<service>::`
// function; a mechanism gives its interface's "not there" answer itself when its system
// service is missing (no X server, no PulseAudio, no Secret Service). On a Wayland session
// the display's services (keys, the keyboard layout, the clipboard, the frontmost
// application and the window list) come from the Wayland mechanisms (wayland/) where the
// compositor has them, and from the "not available" answers of unavailable.cpp for the
// rest: never X11's through XWayland.
#include "linux_backend.h"
#include "evdev/access.h"
#include "evdev/event_tap.h"
#include "mutter/clipboard.h"
#include "mutter/keys.h"
#include "session/compositor.h"
#include "session/session.h"
#include "wayland/common/workspace.h"
#include "wayland/datacontrol/clipboard.h"
#include "common/keymap_source.h"
#include "wayland/foreigntoplevel/toplevels.h"
#include "wayland/keyboard/keyboard_layout.h"
#include "wayland/virtualkeyboard/events.h"

namespace platform::backend {

namespace {

namespace u = platform::linuxdesk::unavailable;

// The keyboard taps through the kernel's input devices (evdev/), where the session's
// monitor is evdev (evdev/access.h: a Wayland session, or DN_KEYBOARD_MONITOR=evdev).
void useEvdevTaps(EventsOps& events) {
  namespace e = linuxdesk::evdev;
  events.tapCreate = &e::tapCreate;
  events.tapEnable = &e::tapEnable;
  events.tapIsEnabled = &e::tapIsEnabled;
  events.createRunLoopSource = &e::createRunLoopSource;
  events.invalidate = &e::invalidate;
  events.tapSetSwallowCandidates = &e::tapSetSwallowCandidates;
}

// The X11 session's table: every service with the mechanism of its own folder.
Backend x11Table() {
  return Backend{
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
                 .unicodeKeyLayoutData = &linuxdesk::keymap_source::unicodeKeyLayoutData,
                 .keyboardType = &linuxdesk::keymap_source::keyboardType,
                 .keyTranslate = &linuxdesk::keymap_source::keyTranslate},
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
}

// The Wayland session's table: X11's without any X11 mechanism.
Backend waylandTable() {
  Backend table = x11Table();
  // Posting through the process's virtual keyboard (wayland/virtualkeyboard/); the event
  // itself is built as on X11. No keyboard monitor: no Wayland protocol shows every key.
  table.events = {.createEventSource = &linuxdesk::wayland::events::createEventSource,
                  .createKeyboardEvent = &linuxdesk::events::createKeyboardEvent,
                  .post = &linuxdesk::wayland::events::post,
                  .tapCreate = &u::events::tapCreate,
                  .tapEnable = &u::events::tapEnable,
                  .tapIsEnabled = &u::events::tapIsEnabled,
                  .createRunLoopSource = &u::events::createRunLoopSource,
                  .invalidate = &u::events::invalidate,
                  .tapSetSwallowCandidates = &u::events::tapSetSwallowCandidates};
  // The keyboard layout from the seat's keymap (wayland/keyboard/), on any compositor.
  table.layout = {.copyCurrentKeyboardInputSource = &linuxdesk::wayland::layout::copyCurrentKeyboardInputSource,
                  .unicodeKeyLayoutData = &linuxdesk::keymap_source::unicodeKeyLayoutData,
                  .keyboardType = &linuxdesk::keymap_source::keyboardType,
                  .keyTranslate = &linuxdesk::keymap_source::keyTranslate};
  // The clipboard through data-control (wayland/datacontrol/); a compositor without it gets
  // the failures clipboard.h documents.
  table.pasteboard = {.newItem = &linuxdesk::wayland::pasteboard::newItem,
                      .generalPasteboard = &linuxdesk::wayland::pasteboard::generalPasteboard};
  // The frontmost application and the window list from the first window-list protocol
  // the compositor offers (wayland/common/workspace.h: KWin's plasma window management,
  // wlr foreign-toplevel); without one its calls answer as without a window server.
  table.workspace.frontmostApplication = &linuxdesk::wayland::workspace::frontmostApplication;
  table.workspace.runningApplications = &linuxdesk::wayland::workspace::runningApplications;
  table.workspace.copyOnScreenWindowInfo = &linuxdesk::wayland::workspace::copyOnScreenWindowInfo;
  return table;
}

// GNOME's (session/compositor.h): the Wayland table with keys and the clipboard through
// mutter's remote-desktop session (mutter/).
Backend mutterTable() {
  Backend table = waylandTable();
  table.events.createEventSource = &linuxdesk::mutter::events::createEventSource;
  table.events.createKeyboardEvent = &linuxdesk::mutter::events::createKeyboardEvent;
  table.events.post = &linuxdesk::mutter::events::post;
  table.pasteboard = {.newItem = &linuxdesk::mutter::pasteboard::newItem,
                      .generalPasteboard = &linuxdesk::mutter::pasteboard::generalPasteboard};
  return table;
}

}  // namespace

const Backend& linuxBackend() {
  static const Backend table = [] {
    Backend t = !linuxdesk::session::isWayland()       ? x11Table()
                : linuxdesk::session::throughMutter() ? mutterTable()
                                                      : waylandTable();
    if (linuxdesk::evdev::monitor() == linuxdesk::evdev::Monitor::Evdev) useEvdevTaps(t.events);
    return t;
  }();
  return table;
}

}  // namespace platform::backend
