// JSON reading and writing shared by the libraries, on nlohmann-json.
//
// Two value types: `Value` (nlohmann::json) is what the reader produces; its objects keep
// their keys sorted. `OrderedValue` (nlohmann::ordered_json) is for building output whose
// objects keep their keys in insertion order. Every writer takes either.
//
// None of these functions throws on bad input, and none recurses deeper than kMaxDepth.
// Every function may run on any thread at the same time as any other.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace common::json {

using Value = nlohmann::json;
using OrderedValue = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that is read or written.
inline constexpr std::size_t kMaxDepth = 512;

// Reads a JSON text whose top level is an array or an object (white space around it is
// allowed, anything else after it is not). On failure returns nothing and, when `error` is
// given, stores a one-line description there. Nesting deeper than kMaxDepth is refused
// before parsing starts.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

// The writers below return nothing when the value cannot be written: a number that is not
// finite, binary data, a discarded value, or nesting deeper than kMaxDepth. Strings that are
// not well-formed UTF-8 are written with U+FFFD in place of each ill-formed sequence, so the
// output is always UTF-8. Non-ASCII characters and "/" are written as they are; '"', '\\' and
// control characters are escaped. Integral floating-point numbers are written without a
// fraction (48000.0 as 48000), others in their shortest round-trip form.

// Compact text: no white space at all, keys in the value's own order.
std::optional<std::string> writeCompact(const Value& value);
std::optional<std::string> writeCompact(const OrderedValue& value);

// Pretty text in the platform writer's layout: two-space indentation, one member or element
// per line, "key" : value, empty containers as [] and {}; keys in the value's own order.
std::optional<std::string> writePretty(const Value& value);
std::optional<std::string> writePretty(const OrderedValue& value);

// The same with the keys of every object sorted by code point.
std::optional<std::string> writePrettySorted(const Value& value);
std::optional<std::string> writePrettySorted(const OrderedValue& value);

// A JSON string literal for `text`, quotes included, escaped as the writers do.
std::string quoted(std::string_view text);

// The one-line error object {"error": "<message>"} (a space after the colon), with the
// message escaped as a JSON string.
std::string errorObject(std::string_view message);

// The double that is written the way the float reads: 0.3f becomes 0.3 rather than
// 0.30000001192092896. For 32-bit values placed in JSON.
double doubleFromFloat(float value) noexcept;

}  // namespace common::json
