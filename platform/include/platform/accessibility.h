// The accessibility interface: other applications' user interfaces as trees of elements
// with named, typed attributes. Every call is a synchronous message to the application
// that owns the element and may fail, take time, or (for a badly behaved application)
// expose a tree with cycles.
#pragma once

#include <platform/api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::ax {

using AXError = int32_t;
inline constexpr AXError kAXErrorSuccess = 0;
inline constexpr AXError kAXErrorFailure = -25200;
inline constexpr AXError kAXErrorIllegalArgument = -25201;
inline constexpr AXError kAXErrorInvalidUIElement = -25202;
inline constexpr AXError kAXErrorCannotComplete = -25204;
inline constexpr AXError kAXErrorAttributeUnsupported = -25205;
inline constexpr AXError kAXErrorNotImplemented = -25208;
inline constexpr AXError kAXErrorAPIDisabled = -25211;
inline constexpr AXError kAXErrorNoValue = -25212;
inline constexpr AXError kAXErrorParameterizedAttributeUnsupported = -25213;

// AXValue kinds.
enum AXValueType : int { kAXValueCGPointType = 1, kAXValueCGSizeType = 2, kAXValueCGRectType = 3,
                         kAXValueCFRangeType = 4, kAXValueAXErrorType = 5 };

// A reference to one element of some application's interface. Compare with `equal`
// (identity of the element, not of the reference).
class PLATFORM_API Element {
 public:
  virtual ~Element() = default;
};
using ElementRef = std::shared_ptr<const Element>;

// Opaque position in web-style text.
class PLATFORM_API TextMarker {
 public:
  virtual ~TextMarker() = default;
};
using TextMarkerRef = std::shared_ptr<const TextMarker>;

struct Point { double x = 0, y = 0; };
struct Size { double width = 0, height = 0; };
struct Range { int64_t location = 0, length = 0; };  // in UTF-16 code units, as the platform counts
struct Url { std::string absoluteString; };           // a file URL's path is its absoluteString minus "file://"
struct AXValueError { AXError code = kAXErrorFailure; };
struct TextMarkerRange { TextMarkerRef start, end; };

struct Value;
using Array = std::vector<Value>;

// An attribute value, of one of the kinds a caller can test for.
struct PLATFORM_API Value {
  std::variant<std::monostate,  // null
               std::string, int64_t, double, bool, Url, Array, ElementRef,
               Point, Size, Range, AXValueError,  // the AXValue kinds
               TextMarkerRef, TextMarkerRange>
      data;

  Value() = default;
  template <typename T>
  Value(T v) : data(std::move(v)) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(int v) : data(int64_t{v}) {}

  template <typename T> bool is() const { return std::holds_alternative<T>(data); }
  template <typename T> const T* get() const { return std::get_if<T>(&data); }
  bool isNull() const { return is<std::monostate>(); }
  bool isAXValue() const { return is<Point>() || is<Size>() || is<Range>() || is<AXValueError>(); }
};

// True when the user has granted this process accessibility access. Never prompts.
PLATFORM_API bool isProcessTrusted();

PLATFORM_API ElementRef createSystemWide();
PLATFORM_API ElementRef createApplication(int32_t pid);

// Identity of the elements two references name.
PLATFORM_API bool equal(const ElementRef& a, const ElementRef& b);
// Hash of the element's identity (CFHash): elements that are `equal` hash alike, so walks
// can remember the elements they met in a hash set (a null reference hashes to 0).
PLATFORM_API std::size_t hash(const ElementRef& element);
// The process owning the element; kAXErrorInvalidUIElement for a stale element.
PLATFORM_API AXError getPid(const ElementRef& element, int32_t* pid);

// Reads one attribute. On success `value` may still be empty (no value).
PLATFORM_API AXError copyAttributeValue(const ElementRef& element, std::string_view attribute,
                                        std::optional<Value>* value);

// Reads several attributes in one message. With options 0 the result holds one slot per
// name, in order; an unreadable attribute gives an AXValueError in its slot. A failure of
// the whole call returns an error and leaves `values` empty.
PLATFORM_API AXError copyMultipleAttributeValues(const ElementRef& element, const std::vector<std::string>& attributes,
                                                 uint32_t options, std::vector<Value>* values);

PLATFORM_API AXError copyAttributeNames(const ElementRef& element, std::vector<std::string>* names);

// A read with a parameter (an element, a range or a text marker range).
PLATFORM_API AXError copyParameterizedAttributeValue(const ElementRef& element, std::string_view attribute,
                                                     const Value& parameter, std::optional<Value>* value);

PLATFORM_API AXError setAttributeValue(const ElementRef& element, std::string_view attribute, const Value& value);

// Decodes an AXValue of the given kind; false when `value` is of another kind (error
// values included).
PLATFORM_API bool valueGetValue(const Value& value, AXValueType kind, void* out);

PLATFORM_API TextMarkerRef textMarkerRangeCopyStartMarker(const TextMarkerRange& range);
PLATFORM_API TextMarkerRef textMarkerRangeCopyEndMarker(const TextMarkerRange& range);
PLATFORM_API TextMarkerRange textMarkerRangeCreate(const TextMarkerRef& start, const TextMarkerRef& end);

}  // namespace platform::ax
