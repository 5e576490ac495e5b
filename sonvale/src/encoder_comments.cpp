#include "encoder_comments.h"

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace sonvale {

namespace {

// The "C" numeric locale, made once; a host that called setlocale must not turn "20.0 ms"
// into "20,0 ms".
locale_t cNumericLocale() noexcept {
  static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Formats with the "C" numeric locale on this thread only, then restores the caller's.
template <typename... Args>
void formatInCLocale(char (&out)[256], const char* format, Args... args) noexcept {
  const locale_t c = cNumericLocale();
  const locale_t previous = c != nullptr ? uselocale(c) : nullptr;
  std::snprintf(out, sizeof out, format, args...);
  if (previous != nullptr) uselocale(previous);
}

}  // namespace

UniqueComments makeEncoderComments(int32_t bitrate, float frameSizeMs) noexcept {
  UniqueComments comments(ope_comments_create());
  if (!comments) return comments;
  char text[256];
  ope_comments_add(comments.get(), "ENCODER", "sonvale");
  formatInCLocale(text, "%d bps", static_cast<int>(bitrate));
  ope_comments_add(comments.get(), "OPUS_BITRATE", text);
  formatInCLocale(text, "%.1f ms", static_cast<double>(frameSizeMs));
  ope_comments_add(comments.get(), "OPUS_FRAME_SIZE", text);
  return comments;
}

}  // namespace sonvale
