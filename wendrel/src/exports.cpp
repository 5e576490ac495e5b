// The C entry points of libwendrel: argument checks, the export fence, result strings.
#include <wendrel.h>

#include "deletion.h"
#include "input_state.h"
#include "selection.h"
#include "text_insertion.h"

#include <common/export.h>
#include <common/result_string.h>
#include <common/stdout_line.h>
#include <common/text.h>

#include <optional>

// The codes the header names are the ones the core returns.
static_assert(wendrel::kDeleteDone == WENDREL_DELETE_DONE);
// deleteBackward hands the core's code to the host unchanged, so a value that differs from the
// public header has to stop the build.
static_assert(wendrel::kDeleteInvalidCount == WENDREL_DELETE_INVALID_COUNT);
static_assert(wendrel::kDeleteNoEventSource == WENDREL_DELETE_NO_EVENT_SOURCE);
#include <string>

namespace {

// A result string that is never null while memory lasts: `fallback` when the body failed.
char* resultOr(char* result, std::string_view fallback) {
  // The fallback is made by the same call as a normal result, so the host releases either one
  // through freeString.
  return result ? result : common::makeResultString(fallback);
}

}  // namespace

DN_EXPORT int32_t insertText(const char* text) {
  return common::exportFence("insertText", int32_t{0}, [&]() -> int32_t {
    if (text == nullptr) {
      common::printErrorLine("insertText: Input parameter is null");
      return 0;
    }
    std::optional<std::string> plain = common::text::validUtf8(text);
    if (!plain) {
      common::printErrorLine("insertText: UTF-8 string conversion failed");
      return 0;
    }
    // Success is 1 here and 0 is every failure, the reverse of deleteBackward, where 0 means done.
    return wendrel::insertText(*plain) ? 1 : 0;
  });
}

DN_EXPORT int32_t insertRichText(const char* html, const char* text) {
  return common::exportFence("insertRichText", int32_t{0}, [&]() -> int32_t {
    if (html == nullptr) {
      common::printErrorLine("insertRichText: HTML parameter is null");
      return 0;
    }
    if (text == nullptr) {
      common::printErrorLine("insertRichText: Text parameter is null");
      return 0;
    }
    std::optional<std::string> rich = common::text::validUtf8(html);
    if (!rich) {
      common::printErrorLine("insertRichText: UTF-8 string conversion failed for HTML");
      return 0;
    }
    // Both forms are checked before anything is inserted, so a bad plain text stops the call even
    // when the HTML is valid.
    std::optional<std::string> plain = common::text::validUtf8(text);
    if (!plain) {
      common::printErrorLine("insertRichText: UTF-8 string conversion failed for text");
      return 0;
    }
    return wendrel::insertRichText(*rich, *plain) ? 1 : 0;
  });
}

DN_EXPORT char* getCurrentInputState(void) {
  // The result string is made inside the fence, so null stands for a failure in reading the state
  // or in copying it out.
  char* state = common::exportFence("getCurrentInputState", static_cast<char*>(nullptr),
                                    [] { return common::makeResultString(wendrel::getCurrentInputState()); });
  return resultOr(state, wendrel::kSerializeFailureJson);
}

DN_EXPORT char* getSelectedText(void) {
  char* selected = common::exportFence("getSelectedText", static_cast<char*>(nullptr),
                                       [] { return common::makeResultString(wendrel::getSelectedText()); });
  // A failed call looks the same to the host as an empty selection or a missing accessibility
  // permission, for which the core also gives "".
  return resultOr(selected, "");
}

DN_EXPORT void getSelectedTextBySimulateCopyAsync(wendrel_text_callback callback) {
  common::exportFenceVoid("getSelectedTextBySimulateCopyAsync", [&] {
    // Nobody to hand the text to: leave the user's pasteboard alone.
    if (callback == nullptr) return;
    // The core returns before the copy is done and runs this lambda later on the main thread,
    // after this call's fence has ended. The callback pointer is therefore captured by value, and
    // the host gets a string to release with freeString.
    wendrel::getSelectedTextBySimulateCopyAsync(
        [callback](std::string copied) { callback(common::makeResultString(copied)); });
  });
}

DN_EXPORT int32_t deleteBackward(int32_t count) {
  // The fence's -1 equals kDeleteInvalidCount, so the host cannot tell those two failures apart.
  // The presses run on the calling thread: a count of 1000 blocks it for about 3 seconds.
  return common::exportFence("deleteBackward", int32_t{-1}, [&] { return wendrel::deleteBackward(count); });
}

DN_EXPORT void freeString(char* string) { common::freeResultString(string); }
