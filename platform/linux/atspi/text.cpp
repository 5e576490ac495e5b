// Text reads and writes (see text.h).
#include "text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_map>

namespace platform::linuxdesk::ax {

using namespace platform::ax;

namespace {

constexpr const char* kEditableText = "org.a11y.atspi.EditableText";

// The offset units of the applications met, by bus name (never reused on a bus).
std::unordered_map<std::string, OffsetUnits> gUnits;

// A method answering one boolean; false when the call fails.
bool booleanCall(const Object& object, const char* interface, const char* method, GVariant* parameters,
                 Caller& caller, bool* done) {
  VariantPtr reply = caller.call(object, interface, method, parameters, G_VARIANT_TYPE("(b)"));
  if (!reply) return false;
  gboolean b = FALSE;
  g_variant_get(reply.get(), "(b)", &b);
  *done = b;
  return true;
}

std::optional<int32_t> intCall(const Object& object, const char* method, Caller& caller) {
  VariantPtr reply = caller.call(object, kText, method, nullptr, G_VARIANT_TYPE("(i)"));
  if (!reply) return std::nullopt;
  gint32 n = 0;
  g_variant_get(reply.get(), "(i)", &n);
  return n;
}

}  // namespace

OffsetUnits offsetUnitsOf(const Object& object) {
  // A toolkit that does not answer counts code points, as AT-SPI says. Its own calls: a
  // failure here never becomes the error of the read that asked.
  if (auto it = gUnits.find(object.bus); it != gUnits.end()) return it->second;
  Caller caller(object);
  const Object root{object.bus, kRootPath};
  auto name = stringProperty(root, "org.a11y.atspi.Application", "ToolkitName", caller);
  if (!name) return OffsetUnits::CodePoints;
  OffsetUnits units = OffsetUnits::CodePoints;
  if (*name == "Gecko") {
    units = OffsetUnits::PaddedUtf16;
  } else if (*name == "Qt") {
    auto version = stringProperty(root, "org.a11y.atspi.Application", "Version", caller);
    if (!version) return OffsetUnits::CodePoints;
    if (version->rfind("5.", 0) == 0) units = OffsetUnits::Utf16;
  }
  gUnits[object.bus] = units;
  return units;
}

std::optional<std::string> rawText(const Object& object, Caller& caller) {
  VariantPtr reply = caller.call(object, kText, "GetText", g_variant_new("(ii)", 0, -1), G_VARIANT_TYPE("(s)"));
  if (!reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return std::string(text ? text : "");
}

std::optional<TextState> readText(const Object& object, Caller& caller) {
  if (!(interfacesOf(object, caller) & kTextInterface)) return std::nullopt;
  TextState state;
  auto raw = rawText(object, caller);
  if (!raw) return std::nullopt;
  state.value = std::move(*raw);
  state.units = offsetUnitsOf(object);
  if (state.units == OffsetUnits::PaddedUtf16) state.value = stripAstralPadding(state.value);
  VariantPtr caret = caller.property(object, kText, "CaretOffset", G_VARIANT_TYPE_INT32);
  if (!caret) return std::nullopt;
  auto selections = intCall(object, "GetNSelections", caller);
  if (!selections) return std::nullopt;
  // An application that lies (a negative or out-of-range offset) is clamped to the text.
  int64_t start = std::max<int64_t>(g_variant_get_int32(caret.get()), 0), end = start;
  if (*selections > 0) {
    VariantPtr range =
        caller.call(object, kText, "GetSelection", g_variant_new("(i)", 0), G_VARIANT_TYPE("(ii)"));
    if (!range) return std::nullopt;
    gint32 from = 0, to = 0;
    g_variant_get(range.get(), "(ii)", &from, &to);
    start = std::max<int64_t>(std::min(from, to), 0);
    end = std::max<int64_t>(std::max(from, to), 0);
  }
  const int64_t from = utf16FromNative(state.value, start, state.units);
  const int64_t to = utf16FromNative(state.value, end, state.units);
  state.location = from;
  state.length = to - from;
  return state;
}

std::string utf16Slice(const std::string& text, int64_t location, int64_t length) {
  const std::size_t from = byteOfCodePoint(text, codePointsFromUtf16(text, location, false));
  const std::size_t to = byteOfCodePoint(text, codePointsFromUtf16(text, location + length, true));
  return to > from ? text.substr(from, to - from) : std::string();
}

AXError setSelectedRange(const Object& object, const Range& r, Caller& caller) {
  auto text = readText(object, caller);
  if (!text) return caller.error ? caller.error : kAXErrorAttributeUnsupported;
  // A range covers every code point it touches; a caret inside a surrogate pair stays a
  // caret, before the pair.
  const auto from = static_cast<gint32>(nativeFromUtf16(text->value, r.location, false, text->units));
  const auto to =
      r.length > 0
          ? static_cast<gint32>(nativeFromUtf16(text->value, utf16RangeEnd(r.location, r.length), true, text->units))
          : from;
  bool done = false;
  if (to > from) {
    auto selections = intCall(object, "GetNSelections", caller);
    if (!selections) return caller.error;
    const bool ok = *selections > 0
                        ? booleanCall(object, kText, "SetSelection", g_variant_new("(iii)", 0, from, to), caller, &done)
                        : booleanCall(object, kText, "AddSelection", g_variant_new("(ii)", from, to), caller, &done);
    if (!ok) return caller.error;
  } else if (!booleanCall(object, kText, "SetCaretOffset", g_variant_new("(i)", from), caller, &done)) {
    return caller.error;
  }
  return done ? kAXErrorSuccess : kAXErrorCannotComplete;
}

AXError setValue(const Object& object, const std::string& value, Caller& caller) {
  bool done = false;
  if (!booleanCall(object, kEditableText, "SetTextContents", g_variant_new("(s)", value.c_str()), caller, &done))
    return caller.error;
  return done ? kAXErrorSuccess : kAXErrorCannotComplete;
}

AXError setSelectedText(const Object& object, const std::string& value, Caller& caller) {
  auto text = readText(object, caller);
  if (!text) return caller.error ? caller.error : kAXErrorAttributeUnsupported;
  const auto from = static_cast<gint32>(nativeFromUtf16(text->value, text->location, false, text->units));
  const auto to = static_cast<gint32>(nativeFromUtf16(text->value, text->location + text->length, true, text->units));
  bool done = false;
  if (to > from) {
    if (!booleanCall(object, kEditableText, "DeleteText", g_variant_new("(ii)", from, to), caller, &done))
      return caller.error;
    if (!done) return kAXErrorCannotComplete;
  }
  // The length is the text's bytes, as AT-SPI says; Qt 5 takes it as UTF-16 units (and pads
  // a longer one with NUL characters).
  const auto length =
      static_cast<gint32>(text->units == OffsetUnits::Utf16 ? utf16FromCodePoints(value, INT64_MAX) : value.size());
  if (!booleanCall(object, kEditableText, "InsertText", g_variant_new("(isi)", from, value.c_str(), length), caller,
                   &done))
    return caller.error;
  return done ? kAXErrorSuccess : kAXErrorCannotComplete;
}

}  // namespace platform::linuxdesk::ax
