// The live keymap and modifier keys (see keymap.h).
#include "keymap.h"

#include <xcb/xcb.h>
// xcb's XKB header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>

namespace platform::linuxdesk::x11 {

namespace {

std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// The layout (and variant) of `group` in the root window's _XKB_RULES_NAMES; empty when unknown.
std::string rulesName(Connection& c, xkb_layout_index_t group, Deadline deadline) {
  auto r = property(c, c.root(), c.atom("_XKB_RULES_NAMES", deadline), XCB_ATOM_STRING, deadline, 1024);
  if (!r || r->format != 8) return {};
  const char* bytes = static_cast<const char*>(xcb_get_property_value(r.get()));
  const int length = xcb_get_property_value_length(r.get());
  // rules \0 model \0 layouts \0 variants \0 options \0
  std::vector<std::string> fields;
  for (int start = 0, i = 0; i <= length; ++i) {
    if (i == length || bytes[i] == '\0') {
      fields.emplace_back(bytes + start, bytes + i);
      start = i + 1;
    }
  }
  if (fields.size() < 3) return {};
  const auto layouts = splitCommas(fields[2]);
  const auto variants = fields.size() > 3 ? splitCommas(fields[3]) : std::vector<std::string>{};
  if (group >= layouts.size() || layouts[group].empty()) return {};
  std::string id = layouts[group];
  if (group < variants.size() && !variants[group].empty()) id += "(" + variants[group] + ")";
  return id;
}

// What the keymap code keeps about the shared connection it last set up.
struct State {
  uint64_t serial = 0;  // the connection's; 0 before the first set-up
  bool ready = false;
  int32_t device = -1;
  uint8_t xkbEvent = 0;
  bool keymapStale = true;
  bool groupStale = true;
  std::optional<xkb_layout_index_t> announcedGroup;
  std::shared_ptr<xkb_keymap> keymap;
  std::shared_ptr<const KeymapSnapshot> snapshot;
  xkb_context* context = nullptr;
};

uint64_t gVersions = 0;  // under the lease

State& state() {
  static State* instance = new State;  // used under the shared connection's lease only
  return *instance;
}

void onEvent(State& s, const xcb_generic_event_t& event) {
  if ((event.response_type & 0x7f) != s.xkbEvent) return;
  const uint8_t xkbType = event.pad0;  // the XKB event's own type
  if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) s.keymapStale = true;
  if (xkbType == XCB_XKB_STATE_NOTIFY) {
    const auto& notify = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event);
    s.announcedGroup = notify.group;
    s.groupStale = true;
  }
}

bool setUp(State& s, Connection& c, Deadline deadline) {
  xkb_context* context = s.context;
  s = State{};
  s.context = context;
  s.serial = c.serial();
  const auto xkb = c.extension(&xcb_xkb_id);
  if (!xkb) return false;
  s.xkbEvent = xkb->first_event;
  auto used = c.replyAs<xcb_xkb_use_extension_reply_t>(
      xcb_xkb_use_extension(c.raw(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION).sequence, deadline);
  if (!used || !used->supported) return false;
  auto info = c.replyAs<xcb_xkb_get_device_info_reply_t>(
      xcb_xkb_get_device_info(c.raw(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 0, 0, 0, 0).sequence, deadline);
  if (!info) return false;
  s.device = info->deviceID;
  const uint16_t events =
      XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  const uint16_t maps = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                        XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                        XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
  details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
  const xcb_void_cookie_t selected = xcb_xkb_select_events_aux_checked(
      c.raw(), static_cast<xcb_xkb_device_spec_t>(s.device), events, 0, 0, maps, maps, &details);
  if (!c.sync(deadline) || c.errorOf(selected)) return false;
  if (!s.context) s.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!s.context) return false;
  c.setEventHandler([&s](const xcb_generic_event_t& event) { onEvent(s, event); });
  s.ready = true;
  return true;
}

}  // namespace

std::shared_ptr<const KeymapSnapshot> currentKeymap(Lease& lease) {
  if (!lease) return nullptr;
  Connection& c = lease.connection();
  State& s = state();
  if (s.serial != c.serial() && !setUp(s, c, lease.deadline())) return nullptr;
  if (!s.ready) return nullptr;
  c.drainEvents();
  if (s.keymapStale) {
    xkb_keymap* keymap = nullptr;
    xkb_state* live = nullptr;
    // libxkbcommon-x11 waits for its replies without a bound of its own.
    c.blocking(lease.deadline(), [&] {
      keymap = xkb_x11_keymap_new_from_device(s.context, c.raw(), s.device, XKB_KEYMAP_COMPILE_NO_FLAGS);
      live = keymap ? xkb_x11_state_new_from_device(keymap, c.raw(), s.device) : nullptr;
    });
    if (!live || !c.ok()) {
      if (live) xkb_state_unref(live);
      if (keymap) xkb_keymap_unref(keymap);
      return nullptr;  // stays stale: read again at the next call
    }
    s.keymap.reset(keymap, &xkb_keymap_unref);
    s.announcedGroup = xkb_state_serialize_layout(live, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(live);
    s.keymapStale = false;
    s.groupStale = true;
  }
  if (s.groupStale || !s.snapshot) {
    auto snapshot = std::make_shared<KeymapSnapshot>();
    snapshot->keymap = s.keymap;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(s.keymap.get());
    snapshot->group = s.announcedGroup.value_or(0);
    if (layouts > 0 && snapshot->group >= layouts) snapshot->group %= layouts;
    snapshot->layoutName = rulesName(c, snapshot->group, lease.deadline());
    if (!c.ok()) return nullptr;
    if (snapshot->layoutName.empty()) {
      const char* name = xkb_keymap_layout_get_name(s.keymap.get(), snapshot->group);
      snapshot->layoutName = name ? name : "unknown";
    }
    if (s.snapshot && s.snapshot->keymap == snapshot->keymap && s.snapshot->group == snapshot->group &&
        s.snapshot->layoutName == snapshot->layoutName) {
      snapshot->version = s.snapshot->version;
    } else {
      snapshot->version = ++gVersions;  // never reused, across connections too
    }
    s.snapshot = std::move(snapshot);
    s.groupStale = false;
  }
  return s.snapshot;
}

std::optional<ModifierKeys> readModifierKeys(Connection& c, Deadline deadline) {
  if (!c.ok()) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(c.raw());
  const uint8_t first = setup->min_keycode;
  const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  const auto modCookie = xcb_get_modifier_mapping(c.raw());
  const auto mapCookie = xcb_get_keyboard_mapping(c.raw(), first, count);
  auto modmap = c.replyAs<xcb_get_modifier_mapping_reply_t>(modCookie.sequence, deadline);
  auto mapping = c.replyAs<xcb_get_keyboard_mapping_reply_t>(mapCookie.sequence, deadline);
  if (!modmap || !mapping) return std::nullopt;

  const int perKey = mapping->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  const int symCount = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
  auto hasSym = [&](xcb_keycode_t key, std::initializer_list<xcb_keysym_t> wanted) {
    if (key < first) return false;
    const int base = (key - first) * perKey;
    for (int i = 0; i < perKey && base + i < symCount; ++i)
      for (xcb_keysym_t w : wanted)
        if (syms[base + i] == w) return true;
    return false;
  };

  ModifierKeys keys;
  const int perMod = modmap->keycodes_per_modifier;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modmap.get());
  for (int row = 0; row < 8; ++row)
    for (int i = 0; i < perMod; ++i)
      if (const xcb_keycode_t code = codes[row * perMod + i]; code != 0) keys.rows[row].push_back(code);

  // The key of a role: one in `rows` whose keysyms name the role, the left one first; for
  // Shift and Control (whose row the protocol fixes) any key of their row after that.
  auto find = [&](std::initializer_list<int> rows, xcb_keysym_t left, xcb_keysym_t right, bool anyOfRow) {
    for (xcb_keysym_t sym : {left, right})
      for (int row : rows)
        for (xcb_keycode_t code : keys.rows[row])
          if (hasSym(code, {sym})) return ModifierKey{code, static_cast<uint16_t>(1u << row)};
    if (anyOfRow)
      for (int row : rows)
        for (xcb_keycode_t code : keys.rows[row])
          if (!hasSym(code, {XKB_KEY_Caps_Lock, XKB_KEY_Shift_Lock, XKB_KEY_Num_Lock}))
            return ModifierKey{code, static_cast<uint16_t>(1u << row)};
    return ModifierKey{};
  };
  keys.shift = find({XCB_MAP_INDEX_SHIFT}, XKB_KEY_Shift_L, XKB_KEY_Shift_R, true);
  keys.control = find({XCB_MAP_INDEX_CONTROL}, XKB_KEY_Control_L, XKB_KEY_Control_R, true);
  const std::initializer_list<int> mods = {XCB_MAP_INDEX_1, XCB_MAP_INDEX_2, XCB_MAP_INDEX_3, XCB_MAP_INDEX_4,
                                           XCB_MAP_INDEX_5};
  keys.alt = find(mods, XKB_KEY_Alt_L, XKB_KEY_Alt_R, false);
  if (!keys.alt.key) keys.alt = find(mods, XKB_KEY_Meta_L, XKB_KEY_Meta_R, false);
  keys.super = find(mods, XKB_KEY_Super_L, XKB_KEY_Super_R, false);
  const ModifierKey numLock = find(mods, XKB_KEY_Num_Lock, XKB_KEY_Num_Lock, false);
  keys.numLockMask = numLock.mask;
  return keys;
}

}  // namespace platform::linuxdesk::x11
