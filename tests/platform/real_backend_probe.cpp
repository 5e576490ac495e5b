// A process on the real desktop (DN_PLATFORM unset) that calls the simulated desktop's
// controls and prints what they answered, one "name=value" line each. It calls only
// controls, which must refuse before doing anything, and nothing that could reach a real
// service. Run by backend_selection_test.cpp.
#include <dnplatform.h>
#include <platform/sim/desktop.h>
#include <simdesk.h>

#include <cstdio>
#include <cstring>

int main() {
  std::printf("backend=%s\n", dnplatform_backend());
  std::printf("load=%d\n", simdesk_load("{}"));
  std::printf("reason=%s\n", simdesk_last_error());
  std::printf("load_file=%d\n", simdesk_load_file("/nonexistent.json"));
  std::printf("press=%d\n", simdesk_press(0, 1));
  std::printf("wait_idle=%d\n", simdesk_wait_idle(0));
  std::printf("fail_nth=%d\n", simdesk_fail_nth(0, 1, 0));
  simdesk_reset();
  simdesk_set_trusted(1);
  simdesk_advance_clock(1);
  simdesk_run(0);
  std::printf("void_reason=%s\n", std::strlen(simdesk_last_error()) > 0 ? "kept" : "none");
  char* snapshot = simdesk_snapshot();
  std::printf("snapshot=%s\n", snapshot ? "text" : "null");
  simdesk_free(snapshot);
  std::printf("cpp_load=%d\n", platform::sim::loadScenario("{}").code);
  std::printf("cpp_press=%d\n", platform::sim::pressKey(0, true) ? 1 : 0);
  platform::sim::resetDesktop();
  return 0;
}
