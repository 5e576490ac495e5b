// The parts of the interfaces that are plain data, the same whatever desktop is behind
// them: event fields and flags, AXValue decoding and text-marker ranges.
#include <platform/accessibility.h>
#include <platform/events.h>

namespace platform::events {
namespace {
// Reads and writes event fields by number, unpacks typed accessibility values into caller memory,
// and pairs text markers into ranges. These functions work only on the objects passed in and never
// consult a backend.
constexpr int kFieldKeyboardEventAutorepeat = 8;
}  // namespace

// A null event and an unknown field both give 0, which a caller cannot tell from a stored 0.
int64_t getIntegerValueField(const Event* event, int field) {
  if (!event) return 0;
  if (field == kFieldKeyboardEventKeycode) return event->keyCode;
  if (field == kFieldEventSourceUserData) return event->sourceUserData;
  if (field == kFieldKeyboardEventAutorepeat) return event->autoRepeat ? 1 : 0;
  return 0;
}

// Unknown fields are ignored without any report.
void setIntegerValueField(Event* event, int field, int64_t value) {
  if (!event) return;
  if (field == kFieldKeyboardEventKeycode) event->keyCode = value;
  if (field == kFieldEventSourceUserData) event->sourceUserData = value;
  // Collapses to a flag: writing 5 reads back as 1.
  if (field == kFieldKeyboardEventAutorepeat) event->autoRepeat = value != 0;
}

uint64_t getFlags(const Event* event) { return event ? event->flags : 0; }

void setFlags(Event* event, uint64_t flags) {
  if (event) event->flags = flags;
}

}  // namespace platform::events

namespace platform::ax {

// The caller's buffer must have the type that kind names; on a mismatch it is left untouched.
bool valueGetValue(const Value& value, AXValueType kind, void* out) {
  if (!out) return false;
  switch (kind) {
    case kAXValueCGPointType:
      // Assignment binds tighter than the comma, so the point is copied first and true is
      // returned.
      if (auto* p = value.get<Point>()) return *static_cast<Point*>(out) = *p, true;
      return false;
    case kAXValueCGSizeType:
      if (auto* s = value.get<Size>()) return *static_cast<Size*>(out) = *s, true;
      return false;
    case kAXValueCFRangeType:
      if (auto* r = value.get<Range>()) return *static_cast<Range*>(out) = *r, true;
      return false;
    case kAXValueAXErrorType:
      // Writes the bare AXError code, not the AXValueError wrapper.
      if (auto* e = value.get<AXValueError>()) return *static_cast<AXError*>(out) = e->code, true;
      return false;
    default:
      return false;
  }
}

TextMarkerRef textMarkerRangeCopyStartMarker(const TextMarkerRange& range) { return range.start; }
TextMarkerRef textMarkerRangeCopyEndMarker(const TextMarkerRange& range) { return range.end; }
// Keeps the markers in the given order, without comparing them.
TextMarkerRange textMarkerRangeCreate(const TextMarkerRef& start, const TextMarkerRef& end) { return {start, end}; }

}  // namespace platform::ax
