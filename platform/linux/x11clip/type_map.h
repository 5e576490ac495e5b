// How the pasteboard's type names meet X selection targets on the CLIPBOARD selection.
//
//   pasteboard type                  X targets served (first one is read first)
//   public.utf8-plain-text           UTF8_STRING, text/plain;charset=utf-8, STRING (Latin-1),
//                                    TEXT (STRING or COMPOUND_TEXT), COMPOUND_TEXT, text/plain
//                                    (read first: UTF8_STRING, text/plain;charset=utf-8,
//                                    text/plain, COMPOUND_TEXT, TEXT, STRING; text_codec.h)
//   public.html                      text/html
//   public.png                       image/png
//   public.rtf                       text/rtf
//   org.nspasteboard.TransientType   x-kde-passwordManagerHint (value "secret" when empty)
//   anything else                    the target of the same name
//
// Meta targets (TARGETS, TIMESTAMP, MULTIPLE, ...) are never types.
#pragma once

#include <string>
#include <vector>

namespace platform::linuxdesk::x11clip {

inline constexpr const char* kTransientType = "org.nspasteboard.TransientType";
inline constexpr const char* kPasswordHintTarget = "x-kde-passwordManagerHint";

// True for targets that describe the selection rather than hold its data.
bool isMetaTarget(const std::string& target);

// The pasteboard type an offered X target stands for.
std::string typeForTarget(const std::string& target);

// The X targets a type is served as, in order.
std::vector<std::string> targetsForType(const std::string& type);

// The bytes served for a target of a type (the transient marker's empty value becomes "secret").
std::string servedBytes(const std::string& type, const std::string& data);

// One listed item: its pasteboard types in the owner's order, each with the offered
// targets that can be read for it (best first).
struct TypeTargets {
  std::string type;
  std::vector<std::string> targets;
};
std::vector<TypeTargets> typesForTargets(const std::vector<std::string>& offered);

}  // namespace platform::linuxdesk::x11clip
