// The AT-SPI backend's own GLib main context, for the D-Bus connections it makes (the
// accessibility bus, applications' own connections, the trust check's session bus).
//
// GDBus tells that a connection closed through an idle source on the context that was the
// thread's default when the connection was made: made on a host's thread (a GTK or
// Electron host's main thread calls the exports), that would put our sources on the host's
// main context, for the host's loop to run. Made inside a QuietContext, they go to this
// context instead, which only the backend iterates: each QuietContext drains what is
// ready when it ends (on whichever thread, unless another thread is iterating it then).
#pragma once

#include <glib.h>

namespace platform::linuxdesk::ax {

class QuietContext {
 public:
  QuietContext();
  ~QuietContext();
  QuietContext(const QuietContext&) = delete;
  QuietContext& operator=(const QuietContext&) = delete;
};

}  // namespace platform::linuxdesk::ax
