// Checked reading of the system-service scenario sections ("audio", "power", "keychain",
// "capture"): each helper names the offending place ("audio.devices[2].transport: expected
// a four-character code") in the std::invalid_argument it throws.
#pragma once

#include "scenario_reader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sim::section {

using nlohmann::json;

// Paths, refusals and the shape checks are the scenario reader's.
using reader::fail;
using reader::index;
using reader::join;
using reader::requireArray;
using reader::requireObject;

// The member, or null when the object has no such key.
const json* member(const json& object, std::string_view key);

bool asBoolean(const json& value, const std::string& path);
int64_t asInteger(const json& value, const std::string& path, int64_t min, int64_t max);
// A number; also "nan", "inf" and "-inf" for the values JSON cannot spell.
double asNumber(const json& value, const std::string& path);
std::string asString(const json& value, const std::string& path);
// A four-character code written as four characters ("usb ") or as its integer value.
uint32_t asFourCharCode(const json& value, const std::string& path);
// A status: an integer (negative for most services) or a four-character code ("who?").
int32_t asStatus(const json& value, const std::string& path);
// Hexadecimal bytes, white space between them allowed ("de ad be ef").
std::vector<uint8_t> asHexBytes(const json& value, const std::string& path);

}  // namespace platform::sim::section
