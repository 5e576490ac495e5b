/* A host in plain C, linked against the installed libraries: it loads a desktop, asks
 * each library one question, and checks the answers. Usage: c_consumer SCENARIO.json */
#define _POSIX_C_SOURCE 200809L /* setenv */

#include <brintel.h>
#include <dnplatform.h>
#include <dovrane.h>
#include <simdesk.h>
#include <sonvale.h>
#include <tamsel.h>
#include <wendrel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void expect(const char* what, int ok) {
  printf("  %s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

static int reports = 0;
static bool onKey(int32_t keyCode, const char* keyName, int32_t keyState, int32_t isBlocked, const char* pressedKeys) {
  (void)keyCode, (void)keyName, (void)keyState, (void)isBlocked, (void)pressedKeys;
  ++reports;
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: c_consumer SCENARIO.json\n");
    return 2;
  }
  /* This consumer plays on the simulated desktop: ask for it before the first platform
   * call; unset, a process gets the real desktop. */
  setenv("DN_PLATFORM", "simulated", 1);
  if (strcmp(dnplatform_backend(), "simulated") != 0) {
    fprintf(stderr, "c_consumer: the platform library chose the %s desktop\n", dnplatform_backend());
    return 1;
  }
  if (simdesk_load_file(argv[1]) != 0) {
    fprintf(stderr, "c_consumer: scenario refused: %s\n", simdesk_last_error());
    return 1;
  }
  printf("c_consumer: %s\n", opus_unified_version());

  expect("trusted for accessibility", checkAccessibilityPermission() == 1);

  char* app = getFocusedAppInfo();
  expect("focused application described", app != NULL && strstr(app, "\"bundleId\"") != NULL);
  freeString(app); /* the result string is ours: released with the library's freeString */

  char* state = getCurrentInputState();
  expect("input state has a cursor", state != NULL && strstr(state, "\"startIndex\"") != NULL);
  free(state); /* or plain free(): both are documented */

  updateTargetShortcuts("[[\"LeftCmd\",\"Space\"]]");
  expect("keyboard monitor starts", startMonitor(onKey));
  simdesk_press(49, 1);
  simdesk_press(49, 0);
  for (int i = 0; i < 50 && reports < 2; ++i) processEvents();
  expect("two key reports arrive on the main thread", reports == 2);
  stopMonitor();

  printf("c_consumer: %s\n", failures ? "FAILED" : "all answers as expected");
  return failures ? 1 : 0;
}
