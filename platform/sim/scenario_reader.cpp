/*
 * Reads scenario JSON strictly and turns a mismatch into an exception that carries the path of the
 * value. Callers walk down the document, extending the path with join and index, and check an
 * object's keys with requireObject before reading its members. The member readers look the key up,
 * settle what absence means, and hand a present value to the matching check, which tests the type
 * before converting. No state is kept between calls. The base64 pair at the end carries bytes
 * through JSON strings.
 */
#include "scenario_reader.h"

#include <cmath>
#include <stdexcept>

namespace platform::sim::reader {

// Does not return, which the readers below rely on: string() dereferences its pointer right after
// the missing-key check. An empty path gives the bare message without a leading colon.
void fail(const std::string& path, const std::string& what) {
  throw std::invalid_argument(path.empty() ? what : path + ": " + what);
}

// At the top level the key stands alone: "" and "size" give "size", while "a" and "size" give
// "a.size".
std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string index(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

const char* typeName(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return "an unsupported value";
}

namespace {

// The pointer refers into `object`, so it is good only while that value lives unchanged. On a
// value that is not an object, find() returns end() and the key counts as absent.
const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

// Stops at the first key outside the list. Keys that are allowed but missing are not reported
// here; the member readers deal with those.
void requireObject(const json& value, const std::string& path, std::initializer_list<std::string_view> allowed) {
  if (!value.is_object()) fail(path, std::string("expected an object, found ") + typeName(value));
  for (const auto& [key, _] : value.items()) {
    bool known = false;
    for (auto a : allowed) known = known || key == a;
    if (!known) fail(path, "unknown key \"" + key + "\"");
  }
}

void requireArray(const json& value, const std::string& path) {
  if (!value.is_array()) fail(path, std::string("expected an array, found ") + typeName(value));
}

// Only an absent key takes the fallback. An explicit null is refused, unlike in the optional
// readers.
bool boolean(const json& object, std::string_view key, const std::string& path, bool fallback) {
  const json* v = member(object, key);
  if (!v) return fallback;
  if (!v->is_boolean()) fail(join(path, key), std::string("expected true or false, found ") + typeName(*v));
  return v->get<bool>();
}

std::string asString(const json& value, const std::string& path) {
  if (!value.is_string()) fail(path, std::string("expected a string, found ") + typeName(value));
  return value.get<std::string>();
}

std::string string(const json& object, std::string_view key, const std::string& path) {
  const json* v = member(object, key);
  // A missing key is reported against the enclosing object, since the member has no place of its
  // own; a wrong type is reported against the joined path.
  if (!v) fail(path, "missing \"" + std::string(key) + "\"");
  return asString(*v, join(path, key));
}

std::optional<std::string> optionalString(const json& object, std::string_view key, const std::string& path) {
  const json* v = member(object, key);
  if (!v || v->is_null()) return std::nullopt;
  return asString(*v, join(path, key));
}

int64_t asInteger(const json& value, const std::string& path, int64_t min, int64_t max) {
  int64_t n = 0;
  // In this library is_number_integer() is also true for unsigned values, so those are excluded
  // here and checked separately. A float is refused even when whole: 3.0 does not pass.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    n = value.get<int64_t>();
  } else if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    // Compared before the cast, because 18446744073709551615 would otherwise turn into -1 and
    // could pass the range test. With a negative max the limit becomes 0, and the range test below
    // then refuses the 0 that gets through.
    if (u > static_cast<uint64_t>(max < 0 ? 0 : max)) fail(path, "number out of range");
    n = static_cast<int64_t>(u);
  } else {
    fail(path, std::string("expected an integer, found ") + typeName(value));
  }
  if (n < min || n > max) {
    fail(path, "expected an integer from " + std::to_string(min) + " to " + std::to_string(max) + ", found " +
                   std::to_string(n));
  }
  return n;
}

// The fallback is returned as given, without the range test, so it may lie outside min..max to
// mark an absent key.
int64_t integer(const json& object, std::string_view key, const std::string& path, int64_t fallback, int64_t min,
                int64_t max) {
  const json* v = member(object, key);
  if (!v) return fallback;
  return asInteger(*v, join(path, key), min, max);
}

std::optional<int64_t> optionalInteger(const json& object, std::string_view key, const std::string& path, int64_t min,
                                       int64_t max) {
  const json* v = member(object, key);
  if (!v || v->is_null()) return std::nullopt;
  return asInteger(*v, join(path, key), min, max);
}

double asNumber(const json& value, const std::string& path) {
  if (!value.is_number()) fail(path, std::string("expected a number, found ") + typeName(value));
  const double d = value.get<double>();
  if (!std::isfinite(d)) fail(path, "expected a finite number");
  return d;
}

double number(const json& object, std::string_view key, const std::string& path, double fallback) {
  const json* v = member(object, key);
  if (!v) return fallback;
  return asNumber(*v, join(path, key));
}

namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// Collects 6 bits per symbol and emits a byte whenever 8 are ready. For "TWE=": T and W give 12
// bits, so 0x4D goes out and 4 bits stay; E makes 10, so 0x61 goes out and the last 2 bits are
// dropped. The result is "Ma".
std::string decodeBase64(std::string_view text, const std::string& path) {
  std::string out;
  uint32_t buffer = 0;
  // Counts the bits not yet emitted. It stays below 8 between symbols, so at most 12 matter at
  // once and older bits may shift out of the buffer harmlessly.
  int bits = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      ++padding;
      continue;
    }
    const auto pos = kAlphabet.find(c);
    // A symbol after '=' is refused, so padding can stand only at the end. Whitespace and line
    // breaks are not in the alphabet and are refused as well.
    if (pos == std::string_view::npos || padding > 0) fail(path, "not valid base64");
    buffer = (buffer << 6) | static_cast<uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  const std::size_t symbols = text.size() - padding;
  // One symbol left over holds 6 bits, too few for a byte. Padding may be left out, but if present
  // it must complete a group of four: "TWE" and "TWE=" pass, "TWE==" does not.
  if (padding > 2 || symbols % 4 == 1 || (padding > 0 && (symbols + padding) % 4 != 0)) fail(path, "not valid base64");
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The uint8_t casts matter where char is signed: a byte such as 0xFF would otherwise widen to
    // a value with all the upper bits set and spoil its neighbours.
    const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                       uint32_t(uint8_t(bytes[i + 2]));
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes remain. The missing ones count as zero bits and '=' fills the group: "M"
  // becomes "TQ==" and "Ma" becomes "TWE=".
  if (i < bytes.size()) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace platform::sim::reader
