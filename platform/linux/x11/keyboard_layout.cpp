// The live X keymap as the current input source (see keyboard_layout.h).
#include "keyboard_layout.h"

#include <xcb/xcb.h>
// xcb's XKB header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "xkb_key_tables.h"

namespace platform::linuxdesk::layout {

namespace sim = platform::simulated::layout;

namespace {

// Keeps one input source built from the X server's keymap and rebuilds it only after a change.
// LiveKeymap holds its own xcb connection: each request for the current source takes the mutex,
// reconnects if the connection has failed, drains the queued events and reloads if they marked the
// source stale. The result pairs an id with its key tables; unicodeKeyLayoutData later unwraps the
// tables and keyTranslate passes them to the simulated desktop's translation. Sources are shared
// pointers to const objects, so a rebuild replaces the cached one and leaves those already handed
// out intact.
class X11InputSource final : public InputSource {
 public:
  X11InputSource(std::string id, std::shared_ptr<const KeyLayoutData> data) : id_(std::move(id)), data_(std::move(data)) {}
  std::string id() const override { return id_; }
  const std::shared_ptr<const KeyLayoutData>& data() const { return data_; }

 private:
  std::string id_;
  std::shared_ptr<const KeyLayoutData> data_;
};

// Splits a comma-separated list of the rules names.
std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // Empty items are kept so that positions still match group numbers: ",dvorak" gives an empty
    // string and "dvorak".
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// The keyboard's keymap and group, read again whenever the server reports a change.
class LiveKeymap {
 public:
  static LiveKeymap& shared() {
    static LiveKeymap* instance = new LiveKeymap;  // never destroyed: callers may outlive statics
    return *instance;
  }

  // The order of steps matters: a failed connection is dropped before connect is tried, and events
  // are drained before stale_ is tested, so a change that has already arrived shows in this
  // answer. The result is null when connecting or reloading fails.
  std::shared_ptr<const InputSource> current() {
    std::lock_guard lock(mutex_);
    if (connection_ && xcb_connection_has_error(connection_)) disconnect();
    if (!connection_ && !connect()) return nullptr;
    drainEvents();
    if (stale_) reload();
    return source_;
  }

 private:
  bool connect() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    connection_ = xcb_connect(display, nullptr);
    // xcb_connect does not return null on failure; it returns a connection in an error state,
    // which still has to be released through xcb_disconnect.
    if (xcb_connection_has_error(connection_)) {
      disconnect();
      return false;
    }
    uint8_t firstEvent = 0;
    if (!xkb_x11_setup_xkb_extension(connection_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent, nullptr)) {
      disconnect();
      return false;
    }
    // All XKB events share this one event code; drainEvents tells them apart by their second byte.
    xkbEvent_ = firstEvent;
    device_ = xkb_x11_get_core_keyboard_device_id(connection_);
    if (device_ < 0) {
      disconnect();
      return false;
    }
    const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                            XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const uint16_t maps = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                          XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                          XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    // Of the keyboard state only the group is asked for, so pressing Shift or another plain
    // modifier does not queue an event. The affect mask says which details to set and the details
    // mask turns them on.
    details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
    details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
    xcb_void_cookie_t cookie = xcb_xkb_select_events_aux_checked(connection_, static_cast<xcb_xkb_device_spec_t>(device_),
                                                                 events, 0, 0, maps, maps, &details);
    // The check waits for the server's answer, and an error it returns belongs to the caller,
    // hence the free.
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
      std::free(error);
      disconnect();
      return false;
    }
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // No event announces the initial keymap, so the first load is forced here. Events are selected
    // before that load, so a change in between is queued rather than lost.
    stale_ = true;
    return context_ != nullptr;
  }

  // Copes with a half-built connection, because each handle is tested before release and then
  // nulled. A null connection_ is what makes current() connect again.
  void disconnect() {
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = nullptr;
    if (context_) xkb_context_unref(context_);
    context_ = nullptr;
    source_ = nullptr;
  }

  // Marks the source stale on any keymap or group change that has arrived.
  void drainEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      // The top bit of the response type only marks events sent by another client, so it is masked
      // off before comparing.
      if ((event->response_type & 0x7f) == xkbEvent_) {
        const uint8_t xkbType = event->pad0;  // the XKB event's own type
        if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) stale_ = true;
        if (xkbType == XCB_XKB_STATE_NOTIFY) {
          const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
          // A group event that names the group already loaded needs no rebuild.
          if (state->group != group_) stale_ = true;
        }
      }
      std::free(event);
    }
  }

  // Looks up the layout and variant at the position of the group. With layouts "us,de" and
  // variants "dvorak,", group 0 gives "us(dvorak)" and group 1 gives "de". An empty result makes
  // reload fall back to the keymap's own name for the group.
  std::string rulesName(xkb_layout_index_t group) {
    std::string id;
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 1, 16, "_XKB_RULES_NAMES"), nullptr);
    if (!atom) return id;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root, atom->atom, XCB_ATOM_STRING, 0, 1024), nullptr);
    std::free(atom);
    if (!reply) return id;
    const char* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    const int length = xcb_get_property_value_length(reply);
    // rules \0 model \0 layouts \0 variants \0 options \0
    std::vector<std::string> fields;
    for (int start = 0, i = 0; i <= length; ++i) {
      // Running on to i == length closes a last field that has no terminator; the test comes
      // first, so no byte past the end is read. A trailing terminator merely adds an empty field.
      if (i == length || bytes[i] == '\0') {
        fields.emplace_back(bytes + start, bytes + i);
        start = i + 1;
      }
    }
    std::free(reply);
    // Layouts are the third field and required; variants are optional.
    if (fields.size() < 3) return id;
    const auto layouts = splitCommas(fields[2]);
    const auto variants = fields.size() > 3 ? splitCommas(fields[3]) : std::vector<std::string>{};
    if (group >= layouts.size() || layouts[group].empty()) return id;
    id = layouts[group];
    if (group < variants.size() && !variants[group].empty()) id += "(" + variants[group] + ")";
    return id;
  }

  void reload() {
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, connection_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_state* state = keymap ? xkb_x11_state_new_from_device(keymap, connection_, device_) : nullptr;
    // The old keymap_ is replaced only once both the new keymap and its state exist. On failure
    // the source is cleared too, so callers get null rather than an outdated layout.
    if (!state) {
      if (keymap) xkb_keymap_unref(keymap);
      source_ = nullptr;
      return;  // stays stale: tried again at the next call
    }
    // The state is needed only for this number, the group in effect after held, latched and locked
    // group changes are combined.
    group_ = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    std::string name = rulesName(group_);
    if (name.empty()) {
      const char* layoutName = xkb_keymap_layout_get_name(keymap_, group_);
      name = layoutName ? layoutName : "unknown";
    }
    source_ = std::make_shared<X11InputSource>("xkb:" + name, sim::keyLayoutDataFor(keymap_, group_));
    stale_ = false;
  }

  // Guards every member below. The private methods do not lock, so they must be called with it
  // held, as current() does.
  std::mutex mutex_;
  xcb_connection_t* connection_ = nullptr;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  int32_t device_ = -1;
  uint8_t xkbEvent_ = 0;
  // The group source_ was built for, which drainEvents compares with incoming group events.
  xkb_layout_index_t group_ = 0;
  bool stale_ = true;
  std::shared_ptr<const InputSource> source_;
};

}  // namespace

std::shared_ptr<const InputSource> copyCurrentKeyboardInputSource() { return LiveKeymap::shared().current(); }

std::shared_ptr<const KeyLayoutData> unicodeKeyLayoutData(const InputSource& source) {
  // A source of another InputSource class fails the cast and gives null.
  const auto* ours = dynamic_cast<const X11InputSource*>(&source);
  return ours ? ours->data() : nullptr;
}

uint32_t keyboardType() { return sim::keyboardType(); }

int32_t keyTranslate(const KeyLayoutData& layout, uint16_t keyCode, uint16_t keyAction, uint32_t modifierKeyState,
                     uint32_t keyboardType, uint32_t options, uint32_t* deadKeyState, size_t maxLength,
                     size_t* actualLength, char16_t* unicodeString) {
  return sim::keyTranslate(layout, keyCode, keyAction, modifierKeyState, keyboardType, options, deadKeyState,
                           maxLength, actualLength, unicodeString);
}

}  // namespace platform::linuxdesk::layout
