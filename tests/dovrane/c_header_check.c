/* The public header compiles as C (this file is built by the C compiler). */
#include <dovrane.h>

#include <stddef.h>

static void releaseResult(char* result) { freeString(result); }

/* Called from the C++ tests so that the check is linked and run. */
int dovraneHeaderCompilesAsC(void) {
  dovrane_result_callback callback = releaseResult;
  int32_t (*enhance)(void) = setFocusedWindowEnhancedUserInterface;
  char* (*related)(int32_t, int32_t, int32_t) = getFocusedElementRelatedContent;
  return callback != NULL && enhance != NULL && related != NULL;
}
