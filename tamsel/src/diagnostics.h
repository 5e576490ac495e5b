// Formatting of values inside diagnostics. Only ever evaluated inside DN_LOG, so none of
// it runs while the log discards.
#pragma once

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tamsel::diag {

// A list written as [a, b, c]; strings quoted.
template <typename T>
struct List {
  const std::vector<T>& items;
};
template <typename T>
List(const std::vector<T>&) -> List<T>;

inline void writeItem(std::ostream& out, const std::string& s) { out << '"' << s << '"'; }
template <typename T>
void writeItem(std::ostream& out, const T& v) {
  out << v;
}
template <typename T>
void writeItem(std::ostream& out, const std::vector<T>& v) {
  out << List<T>{v};
}

template <typename T>
std::ostream& operator<<(std::ostream& out, const List<T>& list) {
  out << '[';
  for (size_t i = 0; i < list.items.size(); ++i) {
    if (i) out << ", ";
    writeItem(out, list.items[i]);
  }
  return out << ']';
}

// Seconds written with a fractional part: 5.0, 2.5.
struct Seconds {
  double value;
};
inline std::ostream& operator<<(std::ostream& out, Seconds s) {
  if (std::isfinite(s.value) && s.value == std::floor(s.value) && std::fabs(s.value) < 1e15)
    return out << static_cast<long long>(s.value) << ".0";
  return out << s.value;
}

}  // namespace tamsel::diag
