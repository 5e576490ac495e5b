/* The public header compiles as C (this file is built by the C compiler), and its
 * declarations match the library's exports. */
#include <wendrel.h>

#include <stddef.h>

static void releaseCopied(char* text) { freeString(text); }

/* Called from the C++ tests so that the check is linked and run. */
int wendrelHeaderCompilesAsC(void) {
  wendrel_text_callback callback = releaseCopied;
  int32_t (*insert)(const char*) = insertText;
  int32_t (*insertRich)(const char*, const char*) = insertRichText;
  char* (*state)(void) = getCurrentInputState;
  char* (*selected)(void) = getSelectedText;
  void (*copy)(wendrel_text_callback) = getSelectedTextBySimulateCopyAsync;
  int32_t (*erase)(int32_t) = deleteBackward;
  return callback != NULL && insert != NULL && insertRich != NULL && state != NULL && selected != NULL &&
         copy != NULL && erase != NULL;
}
