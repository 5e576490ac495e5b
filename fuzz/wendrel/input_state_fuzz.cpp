// The input state over random texts, selected ranges and marker positions:
//  - the value path's split against the shared helper's UTF-16 to character conversion,
//    which walks the whole text (the split only looks around the two positions);
//  - the marker path's shortcut for agreeing texts against counting every text, on
//    agreeing and on disagreeing texts;
//  - the JSON object: its indices count its texts, the cuts keep at most 5000 characters;
//  - the whole export path on the simulated desktop, on a field with text markers.
// Any difference aborts.
//
// Run: fuzz_wendrel_input_state fuzz/wendrel/corpus/fuzz_wendrel_input_state
#include "../quiet_stdout.h"

#include "input_state.h"

#include <common/json.h>
#include <common/text.h>
#include <platform/accessibility.h>
#include <platform/sim/desktop.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

namespace text = common::text;

const char* const kPieces[] = {"a", "Z", " ", "\n", "\r\n", "\r", "e\xcc\x81", "\xcc\x81", "\xc3\xa9",
                               "\xf0\x9f\x91\x8b", "\xf0\x9f\x8f\xbd", "\xf0\x9f\x87\xab", "\xf0\x9f\x87\xb7",
                               "\xe2\x80\x8d", "\xf0\x9f\x91\xa8", "\xe6\xbc\xa2", "\xe1\x84\x80", "\xe1\x85\xa1",
                               "\xe0\xa4\x95\xe0\xa5\x8d", "\xd8\x80", "\xef\xb8\x8f"};

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "input state fuzz: %s\n", what);
    std::abort();
  }
}

std::string textFrom(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return text::repairedUtf8(in.ConsumeRandomLengthString(4096));
  std::string s;
  const int pieces = in.ConsumeIntegralInRange(0, 64);
  for (int i = 0; i < pieces; ++i) s += kPieces[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kPieces) - 1)];
  if (in.ConsumeIntegralInRange(0, 31) == 0) {  // now and then past the 5000-character cuts
    const std::string unit = s.empty() ? "x" : s;
    while (s.size() < 40000) s += unit;
  }
  return s;
}

int64_t positionFrom(FuzzedDataProvider& in, int64_t units) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeIntegral<int64_t>();
    case 1: return in.ConsumeIntegralInRange<int64_t>(-3, units + 3);
    default: return in.ConsumeIntegralInRange<int64_t>(0, units);
  }
}

// The value path: parts cover the text in order, cut only between characters, and agree
// with the conversion that walks the whole text.
void checkValuePath(const std::string& value, int64_t location, int64_t length) {
  const wendrel::TextAroundSelection parts = wendrel::splitAtUtf16Range(value, location, length);
  const std::size_t b = parts.before.size(), s = parts.selected.size();
  check(b + s + parts.after.size() == value.size(), "the parts do not make up the text");
  check(value.compare(0, b, parts.before) == 0 && value.compare(b, s, parts.selected) == 0 &&
            value.compare(b + s, std::string::npos, parts.after) == 0,
        "the parts are not the text in order");

  const int64_t units = static_cast<int64_t>(text::utf16Length(value));
  const int64_t start = location < 0 ? 0 : (location > units ? units : location);
  const int64_t endRaw = (length > 0 && location > INT64_MAX - length) ? INT64_MAX
                         : (length < 0 && location < INT64_MIN - length) ? INT64_MIN
                                                                          : location + length;
  const int64_t end = endRaw < 0 ? 0 : (endRaw > units ? units : endRaw);
  if (end < start) {
    check(parts.before.empty() && parts.selected.empty(), "an unusable range kept text before the cursor");
    return;
  }
  const text::Range expected =
      text::characterRangeFromUtf16(value, static_cast<std::size_t>(start), static_cast<std::size_t>(end));
  const std::size_t beforeCount = text::characterCount(parts.before);
  check(beforeCount == expected.start, "start differs from the whole-text conversion");
  check(beforeCount + text::characterCount(parts.selected) == expected.end, "end differs from the whole-text conversion");
  check(expected.end + text::characterCount(parts.after) == text::characterCount(value), "a cut split a character");
}

// The marker path: the shortcut must answer what counting answers.
void checkMarkerPath(FuzzedDataProvider& in, const std::string& full) {
  const std::u16string units = text::toUtf16(full);
  std::size_t a = in.ConsumeIntegralInRange<std::size_t>(0, units.size());
  std::size_t b = in.ConsumeIntegralInRange<std::size_t>(0, units.size());
  std::string toStart = text::fromUtf16(std::u16string_view(units).substr(0, a));
  std::string toEnd = text::fromUtf16(std::u16string_view(units).substr(0, b));
  std::string selected = text::fromUtf16(std::u16string_view(units).substr(std::min(a, b), a > b ? a - b : b - a));
  switch (in.ConsumeIntegralInRange(0, 7)) {  // an application whose answers disagree
    case 0: selected += "x"; break;
    case 1: toStart = textFrom(in); break;
    case 2: toEnd.insert(0, "\xcc\x81"); break;
    default: break;
  }
  const wendrel::TextAroundSelection quick = wendrel::splitAtMarkers(full, selected, toStart, toEnd);
  const wendrel::TextAroundSelection counted = wendrel::splitAtMarkersByCounting(full, selected, toStart, toEnd);
  check(quick.before == counted.before && quick.selected == counted.selected && quick.after == counted.after,
        "marker shortcut differs from counting");
}

// The object: indices count the (shortened) texts; cuts keep whole characters.
void checkObject(const wendrel::TextAroundSelection& parts) {
  const std::string written = wendrel::inputStateJson(parts);
  const auto object = common::json::parse(written);
  check(object.has_value() && object->is_object(), "input state is not a JSON object");
  const std::string before = (*object)["beforeText"], selected = (*object)["selectedText"],
                    after = (*object)["afterText"];
  const std::size_t startIndex = (*object)["startIndex"], endIndex = (*object)["endIndex"];
  check(startIndex == text::characterCount(before) && startIndex <= 5000, "startIndex does not count beforeText");
  check(endIndex == startIndex + text::characterCount(selected), "endIndex does not count selectedText");
  check(selected == parts.selected, "selection was changed");
  check(parts.before.size() >= before.size() && parts.before.substr(parts.before.size() - before.size()) == before,
        "beforeText is not the end of the text before");
  check(after.size() <= parts.after.size() && parts.after.substr(0, after.size()) == after,
        "afterText is not the start of the text after");
  check(text::characterCount(after) <= 5000, "afterText longer than 5000 characters");
}

// The whole path through the accessibility interface of the simulated desktop, on a
// plain field or on web text, whichever has the focus.
void checkThroughDesktop(const std::string& value, int64_t location, int64_t length, bool markers) {
  static int focused = -1;
  if (focused != static_cast<int>(markers)) {
    const std::string scenario = std::string(R"({"applications": [{"pid": 7, "windows": [{"id": "w", "children": [
        {"id": "plain", "role": "AXTextArea", "value": "", "settable": ["AXValue", "AXSelectedTextRange"]},
        {"id": "web", "role": "AXWebArea", "value": "", "textMarkers": true,
         "settable": ["AXValue", "AXSelectedTextRange"]}]}],
      "focusedWindow": "w", "focusedElement": ")") + (markers ? "web" : "plain") + R"("}], "frontmost": 7})";
    check(static_cast<bool>(platform::sim::loadScenario(scenario)), "scenario refused");
    focused = static_cast<int>(markers);
  }
  platform::ax::ElementRef field = platform::sim::elementWithId(markers ? "web" : "plain");
  platform::ax::setAttributeValue(field, "AXValue", platform::ax::Value(value));
  platform::ax::setAttributeValue(field, "AXSelectedTextRange", platform::ax::Value(platform::ax::Range{location, length}));

  const std::string state = wendrel::getCurrentInputState();
  const auto object = common::json::parse(state);
  check(object.has_value() && object->is_object() && object->contains("startIndex"), "no input state for a field");
  const std::string before = (*object)["beforeText"], selected = (*object)["selectedText"],
                    after = (*object)["afterText"];
  const std::size_t startIndex = (*object)["startIndex"], endIndex = (*object)["endIndex"];
  check(startIndex == text::characterCount(before) && startIndex <= 5000, "startIndex does not count beforeText");
  check(endIndex == startIndex + text::characterCount(selected), "endIndex does not count selectedText");
  // On web text whose markers fall inside a character the counted cut may skip text, as
  // its rule says; a plain field's parts always make one piece of its text.
  check(markers || value.find(before + selected + after) != std::string::npos,
        "the parts are not a piece of the field's text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool throughDesktop = in.ConsumeIntegralInRange(0, 3) == 0;
  const std::string value = textFrom(in);
  const int64_t units = static_cast<int64_t>(text::utf16Length(value));
  const int64_t location = positionFrom(in, units);
  const int64_t length = in.ConsumeBool() ? positionFrom(in, units) : in.ConsumeIntegralInRange<int64_t>(-4, 4);

  checkValuePath(value, location, length);
  checkObject(wendrel::splitAtUtf16Range(value, location, length));
  checkMarkerPath(in, value);
  if (throughDesktop) checkThroughDesktop(value, location, length, in.ConsumeBool());
  return 0;
}
