// The general pasteboard on X11: the CLIPBOARD selection as one item whose types are the
// owner's targets (named as type_map.h says). Reading asks the owner over a connection of
// the caller's (selection_reader.h, with its time and size bounds); writing makes this
// process the owner, served from the platform layer's own thread (selection_owner.h).
//
// Text comes and goes in the encoding each target names (text_codec.h); a target read from
// another owner keeps its property type and format when the same bytes are written back
// (target_forms.h), so a restored clipboard serves them as the owner did.
//
// Several items written at once merge into the one X item: the first item's types come
// first, a later item adds only types not yet there. The change count moves with every
// write or clear of ours and with every change of the selection's owner. Without DISPLAY
// or a reachable server every call fails at once: no list, writes false, count unchanged.
#pragma once

#include <platform/pasteboard.h>

#include "selection_owner.h"

namespace platform::linuxdesk::pasteboard {
std::shared_ptr<platform::pasteboard::Item> newItem();
platform::pasteboard::Pasteboard& generalPasteboard();
}  // namespace platform::linuxdesk::pasteboard

namespace platform::linuxdesk::x11clip {

// Requests for our targets served so far: the receipt that an application read what we own.
long requestsServed();

}  // namespace platform::linuxdesk::x11clip
