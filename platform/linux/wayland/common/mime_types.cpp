#include "mime_types.h"

#include <platform/pasteboard.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace platform::linuxdesk::wayland {

namespace {
namespace pb = platform::pasteboard;

constexpr std::array<std::string_view, 5> kTextMimes{"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT",
                                                    "STRING"};
struct Pair {
  std::string_view type, mime;
};
constexpr std::array<Pair, 4> kOneToOne{{{pb::kTypeHTML, "text/html"},
                                         {pb::kTypePNG, "image/png"},
                                         {pb::kTypeRTF, "text/rtf"},
                                         {kTransientType, kPasswordHintMime}}};

std::size_t textRank(std::string_view mime) {
  return static_cast<std::size_t>(std::find(kTextMimes.begin(), kTextMimes.end(), mime) - kTextMimes.begin());
}
}  // namespace

bool isUsableMime(const std::string& mime) {
  if (mime.empty() || mime.size() > kMimeNameLimit) return false;
  return std::none_of(mime.begin(), mime.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string typeForMime(const std::string& mime) {
  if (textRank(mime) < kTextMimes.size()) return pb::kTypeString;
  for (const Pair& p : kOneToOne)
    if (p.mime == mime) return std::string(p.type);
  return mime;
}

std::vector<std::string> mimesForType(const std::string& type) {
  if (type == pb::kTypeString) return {kTextMimes.begin(), kTextMimes.end()};
  for (const Pair& p : kOneToOne)
    if (p.type == type) return {std::string(p.mime)};
  return {type};
}

std::string servedBytes(const std::string& type, const std::string& data) {
  if (type == kTransientType && data.empty()) return "secret";
  return data;
}

std::vector<TypeMimes> typesForMimes(const std::vector<std::string>& offered) {
  std::vector<TypeMimes> out;
  for (const std::string& mime : offered) {
    if (!isUsableMime(mime)) continue;
    const std::string type = typeForMime(mime);
    auto it = std::find_if(out.begin(), out.end(), [&](const TypeMimes& t) { return t.type == type; });
    if (it == out.end()) it = out.insert(out.end(), TypeMimes{type, {}});
    if (std::find(it->mimes.begin(), it->mimes.end(), mime) == it->mimes.end()) it->mimes.push_back(mime);
  }
  for (TypeMimes& t : out)
    if (t.type == pb::kTypeString)
      std::stable_sort(t.mimes.begin(), t.mimes.end(),
                       [](const std::string& a, const std::string& b) { return textRank(a) < textRank(b); });
  return out;
}

}  // namespace platform::linuxdesk::wayland
