/*
 * Converts single JSON values into the C++ types that scenario sections store, refusing a bad
 * value with its path. A section fetches a value with member and passes it to one of the
 * converters, as parsePower does. The converters build on each other: asStatus uses asFourCharCode
 * for strings and asInteger for numbers. They accept more spellings than the reader functions,
 * such as whole floats for integers and strings for non-finite numbers.
 */
#include "section_values.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace platform::sim::section {

namespace {

// Marked noreturn so that converters with a return value can end in a call to it.
[[noreturn]] void expected(const std::string& path, const std::string& what, const json& found) {
  fail(path, "expected " + what + ", found " + reader::typeName(found));
}

}  // namespace

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool asBoolean(const json& value, const std::string& path) {
  if (!value.is_boolean()) expected(path, "true or false", value);
  return value.get<bool>();
}

int64_t asInteger(const json& value, const std::string& path, int64_t min, int64_t max) {
  int64_t n = 0;
  // Tested first because is_number_integer() is true for unsigned values too, and a value above
  // the int64_t maximum must be refused before the cast.
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail(path, "number out of range");
    n = static_cast<int64_t>(u);
  } else if (value.is_number_integer()) {
    n = value.get<int64_t>();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    // Accepts 3.0 and refuses 3.5. NaN fails the floor comparison, and infinity fails the limit.
    // 9.0e15 lies just under 2^53, where doubles still represent every whole number exactly, so
    // the cast loses nothing.
    if (!(std::floor(d) == d) || std::fabs(d) > 9.0e15) expected(path, "an integer", value);
    n = static_cast<int64_t>(d);
  } else {
    expected(path, "an integer", value);
  }
  if (n < min || n > max)
    fail(path, "number out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
  return n;
}

double asNumber(const json& value, const std::string& path) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    // JSON has no literals for these values, so they are spelled as strings. Callers must be ready
    // for a non-finite result.
    const auto& s = value.get_ref<const std::string&>();
    if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<double>::infinity();
    if (s == "-inf") return -std::numeric_limits<double>::infinity();
  }
  expected(path, "a number", value);
}

std::string asString(const json& value, const std::string& path) {
  if (!value.is_string()) expected(path, "a string", value);
  return value.get<std::string>();
}

// The first character ends up in the highest byte: "abcd" gives 0x61626364. The size test counts
// bytes, and a plain number from 0 to 0xffffffff is taken as the code itself.
uint32_t asFourCharCode(const json& value, const std::string& path) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s.size() != 4) fail(path, "expected a four-character code, found \"" + s + "\"");
    uint32_t code = 0;
    for (unsigned char c : s) {
      if (c < 0x20 || c > 0x7e) fail(path, "a four-character code takes printable ASCII characters");
      code = (code << 8) | c;
    }
    return code;
  }
  if (value.is_number()) return static_cast<uint32_t>(asInteger(value, path, 0, 0xffffffffLL));
  expected(path, "a four-character code", value);
}

int32_t asStatus(const json& value, const std::string& path) {
  if (value.is_string()) return static_cast<int32_t>(asFourCharCode(value, path));
  // The range covers both the signed and the unsigned spelling of a 32-bit status, so -1 and
  // 4294967295 both come out as -1.
  const int64_t n = asInteger(value, path, std::numeric_limits<int32_t>::min(), 0xffffffffLL);
  return static_cast<int32_t>(static_cast<uint32_t>(n));
}

std::vector<uint8_t> asHexBytes(const json& value, const std::string& path) {
  const std::string text = asString(value, path);
  std::vector<uint8_t> bytes;
  // Holds the first digit of a pair, or -1 when none is waiting. For "4d", 4 is kept, then 4 * 16
  // + 13 gives 77 (0x4D).
  int high = -1;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c == ' ' || c == '\n' || c == '\t') {
      // Whitespace may separate pairs but not split one: "4d 61" passes, "4 d" does not.
      if (high >= 0) fail(path, "hex digits come in pairs");
      continue;
    } else {
      fail(path, "expected hexadecimal bytes");
    }
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  // Catches an odd digit at the end. An empty string has none waiting and yields an empty vector.
  if (high >= 0) fail(path, "hex digits come in pairs");
  return bytes;
}

}  // namespace platform::sim::section
