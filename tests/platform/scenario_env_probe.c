/* A process on the simulated desktop that starts with whatever SIMDESK_SCENARIO names:
 * prints "trusted=true" or "trusted=false" from its first snapshot. */
#include <simdesk.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  char* snapshot = simdesk_snapshot();
  if (snapshot == NULL) {
    printf("snapshot=null\n");
    return 1;
  }
  printf("trusted=%s\n", strstr(snapshot, "\"trusted\" : true") != NULL ? "true" : "false");
  simdesk_free(snapshot);
  return 0;
}
