#include "text_codec.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>

namespace platform::linuxdesk::x11clip {

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &status));
  return U_SUCCESS(status) ? std::move(c) : nullptr;
}

// Converts between two ICU converters. With `strict`, a character the target cannot hold
// (or an invalid input sequence) fails the conversion; otherwise the target's "?" stands in
// for characters it cannot hold, and invalid input still fails.
std::optional<std::string> convert(const char* from, const char* to, const std::string& bytes, bool strict) {
  Converter source = open(from), target = open(to);
  if (!source || !target) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(source.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (strict) {
    ucnv_setFromUCallBack(target.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  } else {
    ucnv_setSubstChars(target.get(), "?", 1, &status);
    ucnv_setFromUCallBack(target.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(bytes.size() * 2 + 16, '\0');
  char* outAt = out.data();
  const char* inAt = bytes.data();
  status = U_ZERO_ERROR;
  UChar pivot[1024];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  for (;;) {
    ucnv_convertEx(target.get(), source.get(), &outAt, out.data() + out.size(), &inAt, bytes.data() + bytes.size(),
                   pivot, &pivotSource, &pivotTarget, pivot + 1024, false, true, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      const std::size_t used = static_cast<std::size_t>(outAt - out.data());
      out.resize(out.size() * 2);
      outAt = out.data() + used;
      status = U_ZERO_ERROR;
      continue;
    }
    break;
  }
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(outAt - out.data()));
  return out;
}

}  // namespace

std::optional<std::string> latin1FromUtf8(const std::string& utf8) {
  return convert("UTF-8", "ISO-8859-1", utf8, false);
}

std::optional<std::string> compoundTextFromUtf8(const std::string& utf8) {
  return convert("UTF-8", "COMPOUND_TEXT", utf8, false);
}

bool isLatin1(const std::string& utf8) { return convert("UTF-8", "ISO-8859-1", utf8, true).has_value(); }

namespace {
// The encoding of a read: its type when the type names one, else the target asked for.
const std::string& encodingOf(const std::string& target, const std::string& type) {
  return type == "STRING" || type == "COMPOUND_TEXT" || type == "UTF8_STRING" ? type : target;
}
}  // namespace

bool needsDecoding(const std::string& target, const std::string& type) {
  const std::string& encoding = encodingOf(target, type);
  return encoding == "STRING" || encoding == "COMPOUND_TEXT";
}

std::optional<std::string> utf8FromSelection(const std::string& target, const std::string& type,
                                             const std::string& bytes) {
  const std::string& encoding = encodingOf(target, type);
  if (encoding == "STRING") return convert("ISO-8859-1", "UTF-8", bytes, true);
  if (encoding == "COMPOUND_TEXT") return convert("COMPOUND_TEXT", "UTF-8", bytes, true);
  // UTF8_STRING, the text/plain targets, and a TEXT written with a type of its own: UTF-8.
  return bytes;
}

}  // namespace platform::linuxdesk::x11clip
