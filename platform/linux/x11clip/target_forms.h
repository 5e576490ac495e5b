// The form (property type and format) other owners gave their targets, so the bytes we
// read come back the way they went out: an atom list or a pixmap id at format 32, a
// format-16 target, a target whose type is not its own name. The pasteboard carries only
// types and bytes; when we own the selection with bytes of a target exactly as they were
// read from another owner (the restore of a snapshot), we serve them in that owner's form.
// Targets read in the default form (their own name as the type, format 8) need no entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::linuxdesk::x11clip {

struct TargetForm {
  std::string type;  // the property type's name
  uint8_t format = 8;
};

// Remembers the form of one read (a few hundred reads at most; the oldest go first).
void rememberForm(const std::string& target, const std::string& bytes, const TargetForm& form);

// The form these bytes of `target` were read in, when they were read in another form than
// the default one; none otherwise.
std::optional<TargetForm> formOf(const std::string& target, const std::string& bytes);

}  // namespace platform::linuxdesk::x11clip
