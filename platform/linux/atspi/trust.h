// Accessibility trust on a Linux desktop. There is no per-process grant: a process can
// read and drive other applications exactly when the accessibility bus is up and
// accessibility is switched on. So a process counts as trusted when
//   1. the AT-SPI bus launcher (org.a11y.Bus on the session bus) gives the accessibility
//      bus's address (GetAddress), and a connection to that bus succeeds; and
//   2. org.a11y.Status says IsEnabled or ScreenReaderEnabled is true (the two switches
//      toolkits read to expose their interfaces; a user turns them on in the desktop's
//      accessibility settings, e.g. GNOME's "toolkit-accessibility" or a screen reader).
// Nothing is started or switched on by asking. The answer comes within 2 seconds
// (kTrustCheckLimit); no session bus, no launcher or no answer in time means untrusted.
#pragma once

#include <chrono>

namespace platform::linuxdesk::ax {

inline constexpr std::chrono::milliseconds kTrustCheckLimit{2000};

bool isProcessTrusted();

}  // namespace platform::linuxdesk::ax
