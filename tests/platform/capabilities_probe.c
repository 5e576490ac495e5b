/* Prints the capability report of the desktop the process chose (dnplatform_capabilities)
 * on one line, "capabilities=<json>", and exits 0; exits 1 when the call returns null.
 * Run by the backend selection tests and by the desktop suites on each session kind. */
#include <dnplatform.h>

#include <stdio.h>

int main(void) {
  char* report = dnplatform_capabilities();
  if (!report) return 1;
  printf("capabilities=%s\n", report);
  dnplatform_free_string(report);
  return 0;
}
