// Checked reading of scenario JSON: every helper names the offending place
// ("applications[0].windows[1].size: expected [width, height]") in the
// std::invalid_argument it throws, so a bad scenario is refused with a readable reason.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace platform::sim::reader {

using nlohmann::json;

[[noreturn]] void fail(const std::string& path, const std::string& what);

std::string join(const std::string& path, std::string_view key);
std::string index(const std::string& path, std::size_t i);
// "a string", "an array", ...: what a refusal says it found.
const char* typeName(const json& value);

// The value must be an object whose keys are all in `allowed`.
void requireObject(const json& value, const std::string& path, std::initializer_list<std::string_view> allowed);
void requireArray(const json& value, const std::string& path);

// Members of an object; `fallback` when the key is absent. The optional forms also accept null.
bool boolean(const json& object, std::string_view key, const std::string& path, bool fallback);
std::string string(const json& object, std::string_view key, const std::string& path);
std::optional<std::string> optionalString(const json& object, std::string_view key, const std::string& path);
int64_t integer(const json& object, std::string_view key, const std::string& path, int64_t fallback, int64_t min,
                int64_t max);
std::optional<int64_t> optionalInteger(const json& object, std::string_view key, const std::string& path, int64_t min,
                                       int64_t max);
double number(const json& object, std::string_view key, const std::string& path, double fallback);

// A value on its own (path names it).
int64_t asInteger(const json& value, const std::string& path, int64_t min, int64_t max);
double asNumber(const json& value, const std::string& path);
std::string asString(const json& value, const std::string& path);

// Standard base64 (padding optional); throws for anything else.
std::string decodeBase64(std::string_view text, const std::string& path);
std::string encodeBase64(std::string_view bytes);

}  // namespace platform::sim::reader
