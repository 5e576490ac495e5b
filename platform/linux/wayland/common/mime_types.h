// How the pasteboard's type names meet MIME types on a Wayland selection.
//
//   pasteboard type                  MIME types offered (read in this order)
//   public.utf8-plain-text           text/plain;charset=utf-8, text/plain, UTF8_STRING, TEXT, STRING
//                                    (Wayland clients carry UTF-8 under every one of them)
//   public.html                      text/html
//   public.png                       image/png
//   public.rtf                       text/rtf
//   org.nspasteboard.TransientType   x-kde-passwordManagerHint (value "secret" when empty)
//   anything else                    the MIME type of the same name
//
// A MIME name longer than kMimeNameLimit, empty, or with control characters is never a type.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform::linuxdesk::wayland {

inline constexpr const char* kTransientType = "org.nspasteboard.TransientType";
inline constexpr const char* kPasswordHintMime = "x-kde-passwordManagerHint";
inline constexpr std::size_t kMimeNameLimit = 1024;
inline constexpr std::size_t kMimeCountLimit = 1024;  // types kept of one offer

bool isUsableMime(const std::string& mime);
std::string typeForMime(const std::string& mime);
std::vector<std::string> mimesForType(const std::string& type);
std::string servedBytes(const std::string& type, const std::string& data);

// One listed item's types in the owner's order, each with the offered MIME types that
// stand for it (best first).
struct TypeMimes {
  std::string type;
  std::vector<std::string> mimes;
};
std::vector<TypeMimes> typesForMimes(const std::vector<std::string>& offered);

}  // namespace platform::linuxdesk::wayland
