/* A host of libtamsel's keyboard monitor, as the dictation host uses it, for the tests of
 * the kernel's input devices: `evdev_host SHORTCUTS` sets the target shortcuts (JSON),
 * starts the monitor and prints "started 1" or "started 0", then one line per report of
 * the callback: "key <keyCode> <keyName> <keyState> <isBlocked>". It serves the main loop
 * (processEvents) and takes commands on standard input, one a line: "stall <ms>" (prints
 * "stalling", then serves nothing for that long), "stop" (stopMonitor, then "stopped"),
 * "start" (startMonitor again, then "started <0|1>"). It ends when standard input closes.
 * `evdev_host --capabilities` prints the capability report and ends. */
#include <dnplatform.h>
#include <tamsel.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static bool report(int32_t keyCode, const char* keyName, int32_t keyState, int32_t isBlocked, const char* pressed) {
  (void)pressed;
  printf("key %d %s %d %d\n", keyCode, keyName, keyState, isBlocked);
  return true;
}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (argc == 2 && strcmp(argv[1], "--capabilities") == 0) {
    char* text = dnplatform_capabilities();
    printf("%s\n", text ? text : "null");
    dnplatform_free_string(text);
    return 0;
  }
  if (argc != 2) {
    fprintf(stderr, "usage: evdev_host SHORTCUTS-JSON | --capabilities\n");
    return 2;
  }
  updateTargetShortcuts(argv[1]);
  printf("started %d\n", startMonitor(&report) ? 1 : 0);
  char line[256];
  size_t used = 0;
  for (;;) {
    processEvents();
    struct pollfd in = {0, POLLIN, 0};
    if (poll(&in, 1, 0) <= 0) continue;
    ssize_t n = read(0, line + used, sizeof line - 1 - used);
    if (n <= 0) break;
    used += (size_t)n;
    line[used] = '\0';
    char* end;
    while ((end = strchr(line, '\n')) != NULL) {
      *end = '\0';
      if (strncmp(line, "stall ", 6) == 0) {
        long ms = strtol(line + 6, NULL, 10);
        printf("stalling\n");
        struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&pause, NULL);
      } else if (strcmp(line, "stop") == 0) {
        stopMonitor();
        printf("stopped\n");
      } else if (strcmp(line, "start") == 0) {
        printf("started %d\n", startMonitor(&report) ? 1 : 0);
      }
      used -= (size_t)(end + 1 - line);
      memmove(line, end + 1, used + 1);
    }
  }
  stopMonitor();
  return 0;
}
