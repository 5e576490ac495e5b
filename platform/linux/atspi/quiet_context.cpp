// The backend's own main context (see quiet_context.h).
#include "quiet_context.h"

namespace platform::linuxdesk::ax {
namespace {

GMainContext* quiet() {
  static GMainContext* const context = g_main_context_new();
  return context;
}

}  // namespace

QuietContext::QuietContext() { g_main_context_push_thread_default(quiet()); }

QuietContext::~QuietContext() {
  g_main_context_pop_thread_default(quiet());
  if (!g_main_context_acquire(quiet())) return;  // another thread is draining it
  while (g_main_context_iteration(quiet(), FALSE)) {
  }
  g_main_context_release(quiet());
}

}  // namespace platform::linuxdesk::ax
