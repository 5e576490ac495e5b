/*
 * Vets and parses JSON text, and writes value trees back as compact or pretty text. Reading scans
 * the bracket depth first and hands the text to nlohmann-json only if it passes. Writing goes
 * through one recursive template, instantiated for both value types, which appends to a single
 * string and gives up at the first value it cannot express. String escaping is shared by the
 * writers, the literal helper and the error object, so they all produce the same form.
 */
#include <common/json.h>
#include <common/text.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <exception>
#include <vector>

namespace common::json {

namespace {

// The deepest nesting in `text`, counting brackets outside strings; stops counting once
// past `limit`. Linear and without recursion, so it can vet input before the parser sees it.
std::size_t nestingDepth(std::string_view text, std::size_t limit) noexcept {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      // A backslash shields exactly the next byte, so an escaped quote does not end the string,
      // while a quote after an escaped backslash does. Losing track here would count brackets that
      // are only text.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          // The result is then limit + 1, which is enough for the caller's comparison and spares
          // scanning the rest.
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        // Stray closing brackets must not wrap the unsigned counter below zero. Mismatched
        // brackets are not reported here; the parser rejects them.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text.front());
    // Multi-byte sequences are copied whole or replaced whole. The decoder consumes at least one
    // byte of non-empty input, so the loop always advances.
    if (c >= 0x80) {
      text::DecodedCodePoint d = text::decodeUtf8(text);
      if (d.wellFormed) out.append(text.data(), d.length);
      else out.append("\xEF\xBF\xBD");  // U+FFFD
      text.remove_prefix(d.length);
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    text.remove_prefix(1);
  }
  out.push_back('"');
}

template <typename Number>
void appendNumber(std::string& out, Number number) {
  char buffer[64];
  // This overload picks the shortest text that reads back to the same number and ignores the
  // locale, so a decimal comma can never appear. The longest 64-bit integer or double fits well
  // within the buffer, which is why the error code is not consulted.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

enum class Layout { compact, pretty, prettySorted };

// Writes one value tree; recursion is bounded by kMaxDepth.
template <typename Json>
class Writer {
 public:
  explicit Writer(Layout layout) : layout_(layout) {}

  bool write(const Json& value, std::size_t depth) {
    switch (value.type()) {
      case nlohmann::detail::value_t::null:
        out.append("null");
        return true;
      case nlohmann::detail::value_t::boolean:
        out.append(value.template get<bool>() ? "true" : "false");
        return true;
      case nlohmann::detail::value_t::number_integer:
        appendNumber(out, value.template get<std::int64_t>());
        return true;
      case nlohmann::detail::value_t::number_unsigned:
        appendNumber(out, value.template get<std::uint64_t>());
        return true;
      case nlohmann::detail::value_t::number_float: {
        double number = value.template get<double>();
        // JSON has no spelling for infinity or NaN, so one such number makes the whole write fail.
        if (!std::isfinite(number)) return false;
        appendNumber(out, number);
        return true;
      }
      case nlohmann::detail::value_t::string:
        appendEscaped(out, value.template get_ref<const typename Json::string_t&>());
        return true;
      case nlohmann::detail::value_t::array:
        // Depth counts the containers entered so far: the outermost one gets 1, and the check
        // refuses the 513th. This is the same limit parse applies, so nesting never stops a parsed
        // value from being written.
        return writeArray(value, depth + 1);
      case nlohmann::detail::value_t::object:
        return writeObject(value, depth + 1);
      case nlohmann::detail::value_t::binary:
      case nlohmann::detail::value_t::discarded:
        return false;
    }
    return false;
  }

  std::string out;

 private:
  bool pretty() const { return layout_ != Layout::compact; }

  void newline(std::size_t depth) {
    out.push_back('\n');
    out.append(depth * 2, ' ');
  }

  bool writeArray(const Json& array, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    out.push_back('[');
    bool first = true;
    for (const Json& element : array) {
      if (!first) out.push_back(',');
      first = false;
      if (pretty()) newline(depth);
      if (!write(element, depth)) return false;
    }
    // The closing bracket goes on its own line at the parent's indentation, but only if an element
    // was written; an empty array stays []. For [1] the element is indented by two spaces and the
    // bracket by none.
    if (pretty() && !first) newline(depth - 1);
    out.push_back(']');
    return true;
  }

  bool writeObject(const Json& object, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    using Member = std::pair<const std::string*, const Json*>;
    // Pointers to the members are collected so that they can be reordered without copying or
    // changing the value, which must stay unmodified while they are in use.
    std::vector<Member> members;
    members.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(&it.key(), &it.value());
    // This matters for OrderedValue, which iterates in insertion order; a Value already comes out
    // sorted.
    if (layout_ == Layout::prettySorted) {
      // std::string compares as unsigned bytes: UTF-8 byte order is code point order.
      std::stable_sort(members.begin(), members.end(),
                       [](const Member& a, const Member& b) { return *a.first < *b.first; });
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out.push_back(',');
      first = false;
      if (pretty()) newline(depth);
      appendEscaped(out, *key);
      out.append(pretty() ? " : " : ":");
      if (!write(*member, depth)) return false;
    }
    if (pretty() && !first) newline(depth - 1);
    out.push_back('}');
    return true;
  }

  Layout layout_;
};

template <typename Json>
std::optional<std::string> writeWith(const Json& value, Layout layout) noexcept {
  try {
    Writer<Json> writer(layout);
    // A failed write leaves partial text behind; it is dropped with the writer, so callers never
    // see a truncated document.
    if (!writer.write(value, 0)) return std::nullopt;
    return std::move(writer.out);
  } catch (...) {
    return std::nullopt;  // out of memory
  }
}

}  // namespace

std::optional<Value> parse(std::string_view text, std::string* error) {
  auto fail = [error](std::string message) -> std::optional<Value> {
    if (error != nullptr) *error = std::move(message);
    return std::nullopt;
  };
  // Exactly 512 levels pass.
  if (nestingDepth(text, kMaxDepth) > kMaxDepth) {
    return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  try {
    Value value = Value::parse(text.begin(), text.end());
    // A lone scalar such as 42 is valid JSON for the parser, so it has to be refused separately.
    if (!value.is_array() && !value.is_object()) {
      return fail("the top level is neither an array nor an object");
    }
    return value;
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown parse failure");
  }
}

std::optional<std::string> writeCompact(const Value& value) { return writeWith(value, Layout::compact); }
std::optional<std::string> writeCompact(const OrderedValue& value) { return writeWith(value, Layout::compact); }
std::optional<std::string> writePretty(const Value& value) { return writeWith(value, Layout::pretty); }
std::optional<std::string> writePretty(const OrderedValue& value) { return writeWith(value, Layout::pretty); }
std::optional<std::string> writePrettySorted(const Value& value) {
  return writeWith(value, Layout::prettySorted);
}
std::optional<std::string> writePrettySorted(const OrderedValue& value) {
  return writeWith(value, Layout::prettySorted);
}

// Unlike the writers, this and errorObject do not catch a failed allocation; it reaches the
// caller.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendEscaped(out, text);
  return out;
}

std::string errorObject(std::string_view message) {
  std::string out = "{\"error\": ";
  appendEscaped(out, message);
  out.push_back('}');
  return out;
}

double doubleFromFloat(float value) noexcept {
  // Infinities and NaN have no decimal digits to carry over; they are only widened, and the
  // writers refuse them later.
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buffer[32];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  // The float's shortest decimal text is read again as a double. The plain widened value is the
  // starting point because from_chars leaves its target untouched when it fails.
  double result = static_cast<double>(value);
  std::from_chars(buffer, written.ptr, result);
  return result;
}

}  // namespace common::json
