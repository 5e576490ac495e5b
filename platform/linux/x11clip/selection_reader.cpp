#include "selection_reader.h"

#include <algorithm>
#include <string>

namespace platform::linuxdesk::x11clip {

namespace {
constexpr uint8_t kEventMask = 0x7f;  // the event code without the "sent" bit
}

SelectionReader::SelectionReader() : listingEnd_(Clock::now() + kListingLimit) { connect(); }

void SelectionReader::connect() {
  connectedAt_ = Clock::now();
  window_ = 0;
  clipboard_ = property_ = incr_ = targets_ = 0;
  connection_ = x11::Connection::open(Clock::now() + kConnectLimit, {{}, /*outlivesMissedDeadlines=*/true});
  if (!connection_) return;
  window_ = x11::createInputOnlyWindow(*connection_, XCB_EVENT_MASK_PROPERTY_CHANGE);
  if (!ok()) return;
  const auto deadline = Clock::now() + kSilenceLimit;
  clipboard_ = connection_->atom("CLIPBOARD", deadline);
  property_ = connection_->atom(retired_ ? "DN_CLIPBOARD_READ_" + std::to_string(retired_) : "DN_CLIPBOARD_READ", deadline);
  incr_ = connection_->atom("INCR", deadline);
  targets_ = connection_->atom("TARGETS", deadline);
}

bool SelectionReader::usable() {
  if (ok()) return true;
  const bool cutOff = connection_ && connection_->raw() && xcb_connection_has_error(connection_->raw());
  if ((cutOff || !connection_) && Clock::now() - connectedAt_ >= kSilenceLimit) connect();
  return ok();
}

std::optional<bool> SelectionReader::hasOwner() {
  std::lock_guard lock(mutex_);
  if (!usable() || !clipboard_) return std::nullopt;
  auto cookie = xcb_get_selection_owner(connection_->raw(), clipboard_);
  auto r = connection_->replyAs<xcb_get_selection_owner_reply_t>(cookie.sequence, Clock::now() + kSilenceLimit);
  if (!r) return std::nullopt;
  return r->owner != XCB_WINDOW_NONE;
}

std::optional<std::vector<std::string>> SelectionReader::targets() {
  std::lock_guard lock(mutex_);
  if (!usable() || !targets_) return std::nullopt;
  const auto deadline = std::min(listingEnd_, Clock::now() + kTargetLimit);
  auto bytes = convert(targets_, deadline);
  if (!bytes) return std::nullopt;
  std::vector<std::string> names;
  const auto* atoms = reinterpret_cast<const xcb_atom_t*>(bytes->data());
  for (std::size_t i = 0; i < bytes->size() / sizeof(xcb_atom_t); ++i) {
    std::string name = connection_->atomName(atoms[i], Clock::now() + kSilenceLimit);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

std::optional<std::string> SelectionReader::read(const std::string& target) {
  auto data = readData(target);
  if (!data) return std::nullopt;
  return std::move(data->bytes);
}

std::optional<SelectionData> SelectionReader::readData(const std::string& target) {
  std::lock_guard lock(mutex_);
  if (!usable()) return std::nullopt;
  const auto deadline = std::min(listingEnd_, Clock::now() + kTargetLimit);
  const xcb_atom_t atom = connection_->atom(target, Clock::now() + kSilenceLimit);
  if (!atom) return std::nullopt;
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 8;
  auto bytes = convert(atom, deadline, &type, &format);
  if (!bytes) return std::nullopt;
  SelectionData out{std::move(*bytes), type == atom ? target : connection_->atomName(type, Clock::now() + kSilenceLimit),
                    format};
  if (out.type.empty()) return std::nullopt;
  return out;
}

// A property is read in pieces of at most kPropertyPiece bytes: a reply that size is written
// by the server at once, and a server stopped in the middle of writing a larger one would
// hold libxcb, which reads the rest of a reply whose start has come, without a bound.
constexpr uint32_t kPropertyPiece = 64 * 1024;

std::optional<std::string> SelectionReader::takeProperty(bool remove, Clock::time_point deadline, xcb_atom_t* type,
                                                         uint8_t* format) {
  std::string out;
  uint32_t offset = 0;  // in 32-bit units, as GetProperty counts
  for (bool first = true;; first = false) {
    // With delete set, the server deletes the property with the piece that ends it.
    auto cookie = xcb_get_property(connection_->raw(), remove, window_, property_,
                                   XCB_GET_PROPERTY_TYPE_ANY, offset, kPropertyPiece / 4);
    auto r = connection_->replyAs<xcb_get_property_reply_t>(cookie.sequence, deadline);
    if (!r) return std::nullopt;
    if (first) {
      *type = r->type;
      *format = r->format;
    } else if (r->type != *type || r->format != *format) {
      return std::nullopt;  // rewritten while we read it
    }
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(r.get()));  // in bytes
    out.append(static_cast<const char*>(xcb_get_property_value(r.get())), length);
    if (r->bytes_after == 0) return out;
    if (length == 0 || length % 4 != 0) return std::nullopt;
    offset += static_cast<uint32_t>(length / 4);
  }
}

// A conversion we gave up on may still be answered later, by a slow owner or one that
// was stopped and resumed. Its SelectionNotify and its writes would land on the property
// the next conversion uses and pass for that one's answer, so a reader never reuses a
// property after an unfinished conversion. The names repeat from reader to reader (each
// has a window of its own), so the atoms interned stay few.
void SelectionReader::retireProperty() {
  xcb_delete_property(connection_->raw(), window_, property_);
  property_ = connection_->atom("DN_CLIPBOARD_READ_" + std::to_string(++retired_), Clock::now() + kSilenceLimit);
}

std::optional<std::string> SelectionReader::convert(xcb_atom_t target, Clock::time_point deadline, xcb_atom_t* type,
                                                    uint8_t* format) {
  if (!property_) return std::nullopt;
  xcb_atom_t typeRead = XCB_ATOM_NONE;
  uint8_t formatRead = 8;
  auto result = transfer(target, deadline, &typeRead, &formatRead);
  if (type) *type = typeRead;
  if (format) *format = formatRead;
  if (!result) retireProperty();
  return result;
}

std::optional<std::string> SelectionReader::transfer(xcb_atom_t target, Clock::time_point deadline, xcb_atom_t* type,
                                                     uint8_t* format) {
  xcb_connection_t* c = connection_->raw();
  const xcb_window_t window = window_;
  xcb_delete_property(c, window, property_);
  xcb_convert_selection(c, window, clipboard_, target, property_, XCB_CURRENT_TIME);
  // The owner's answer: a SelectionNotify for this target.
  bool answered = false;
  while (!answered) {
    auto event = connection_->waitEvent(std::min(deadline, Clock::now() + kSilenceLimit));
    if (!event) return std::nullopt;
    if ((event->response_type & kEventMask) != XCB_SELECTION_NOTIFY) continue;
    auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
    if (notify->requestor != window || notify->target != target) continue;
    if (notify->property == XCB_ATOM_NONE) return std::nullopt;  // refused
    if (notify->property != property_) continue;                 // a late answer to a retired property
    answered = true;
  }
  auto first = takeProperty(true, std::min(deadline, Clock::now() + kSilenceLimit), type, format);
  if (!first) return std::nullopt;
  if (*type != incr_) {
    bytesRead_ += first->size();
    if (bytesRead_ > kListingBytes) return std::nullopt;
    return first;
  }
  // INCR: each chunk comes as a new value of the property once we deleted the last one
  // (the get above deleted the INCR marker); an empty chunk ends the transfer.
  std::string data;
  for (;;) {
    auto event = connection_->waitEvent(std::min(deadline, Clock::now() + kSilenceLimit));
    if (!event) return std::nullopt;
    if ((event->response_type & kEventMask) != XCB_PROPERTY_NOTIFY) continue;
    auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
    if (change->window != window || change->atom != property_ || change->state != XCB_PROPERTY_NEW_VALUE) continue;
    // Each chunk carries the data's type and format; the last (empty) one too.
    auto chunk = takeProperty(true, std::min(deadline, Clock::now() + kSilenceLimit), type, format);
    if (!chunk) return std::nullopt;
    if (chunk->empty()) break;
    bytesRead_ += chunk->size();
    if (bytesRead_ > kListingBytes) return std::nullopt;
    data += *chunk;
  }
  return data;
}

}  // namespace platform::linuxdesk::x11clip
