#include "type_map.h"

#include <platform/pasteboard.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace platform::linuxdesk::x11clip {

namespace {
namespace pb = platform::pasteboard;

// Text targets, in the order a reader prefers them: UTF-8 first, then the encodings that
// hold every character, Latin-1 last.
constexpr std::array<std::string_view, 6> kTextTargets{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain",
                                                      "COMPOUND_TEXT", "TEXT", "STRING"};
// The order they are offered in when we own the selection.
constexpr std::array<std::string_view, 6> kServedTextTargets{"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                                            "TEXT", "COMPOUND_TEXT", "text/plain"};

struct Pair {
  std::string_view type;
  std::string_view target;
};
constexpr std::array<Pair, 4> kOneToOne{{{pb::kTypeHTML, "text/html"},
                                         {pb::kTypePNG, "image/png"},
                                         {pb::kTypeRTF, "text/rtf"},
                                         {kTransientType, kPasswordHintTarget}}};

constexpr std::array<std::string_view, 9> kMeta{"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE",
                                                "INSERT_SELECTION", "INSERT_PROPERTY", "INCR", "ATOM_PAIR"};

bool isText(std::string_view target) {
  return std::find(kTextTargets.begin(), kTextTargets.end(), target) != kTextTargets.end();
}
}  // namespace

// An empty name counts as meta, so typesForTargets drops it instead of creating a type with no
// name.
bool isMetaTarget(const std::string& target) {
  return target.empty() || std::find(kMeta.begin(), kMeta.end(), target) != kMeta.end();
}

std::string typeForTarget(const std::string& target) {
  if (isText(target)) return pb::kTypeString;
  for (const Pair& p : kOneToOne)
    if (p.target == target) return std::string(p.type);
  return target;
}

std::vector<std::string> targetsForType(const std::string& type) {
  if (type == pb::kTypeString) return {kServedTextTargets.begin(), kServedTextTargets.end()};
  for (const Pair& p : kOneToOne)
    if (p.type == type) return {std::string(p.target)};
  return {type};
}

std::string servedBytes(const std::string& type, const std::string& data) {
  if (type == kTransientType && data.empty()) return "secret";
  return data;
}

// Types keep the order of their first target. For example, TARGETS, text/plain, text/html,
// UTF8_STRING yields the text type with UTF8_STRING then text/plain, followed by HTML with
// text/html.
std::vector<TypeTargets> typesForTargets(const std::vector<std::string>& offered) {
  std::vector<TypeTargets> out;
  for (const std::string& target : offered) {
    if (isMetaTarget(target)) continue;
    const std::string type = typeForTarget(target);
    auto it = std::find_if(out.begin(), out.end(), [&](const TypeTargets& t) { return t.type == type; });
    if (it == out.end()) it = out.insert(out.end(), TypeTargets{type, {}});
    // An owner may list a target twice; keeping one copy avoids a second entry for the same read.
    if (std::find(it->targets.begin(), it->targets.end(), target) == it->targets.end()) it->targets.push_back(target);
  }
  // Text is read through the best encoding offered, whatever order the owner listed them in.
  for (TypeTargets& t : out) {
    if (t.type != pb::kTypeString) continue;
    std::stable_sort(t.targets.begin(), t.targets.end(), [](const std::string& a, const std::string& b) {
      auto rank = [](const std::string& s) { return std::find(kTextTargets.begin(), kTextTargets.end(), s) - kTextTargets.begin(); };
      return rank(a) < rank(b);
    });
  }
  return out;
}

}  // namespace platform::linuxdesk::x11clip
