// The seat's keymap (see seat_keymap.h).
#include "seat_keymap.h"

#include <xkbcommon/xkbregistry.h>

#include <map>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

#include "wayland/common/connection.h"

namespace platform::linuxdesk::wayland {

namespace {

constexpr std::chrono::milliseconds kConnectLimit{1000};
// A keymap larger than this is not one (a compositor's are 40 to 70 KiB).
constexpr uint32_t kMaxKeymapSize = 16u << 20;

// xkb-data's layout descriptions ("German", "English (Dvorak)") to their names ("de",
// "us(dvorak)"), read once.
const std::map<std::string, std::string>& layoutNamesByDescription() {
  static const std::map<std::string, std::string>* names = [] {
    auto* table = new std::map<std::string, std::string>;
    rxkb_context* registry = rxkb_context_new(RXKB_CONTEXT_NO_FLAGS);
    if (!registry) return table;
    if (rxkb_context_parse_default_ruleset(registry)) {
      for (rxkb_layout* l = rxkb_layout_first(registry); l; l = rxkb_layout_next(l)) {
        const char* description = rxkb_layout_get_description(l);
        const char* name = rxkb_layout_get_name(l);
        const char* variant = rxkb_layout_get_variant(l);
        if (!description || !name) continue;
        std::string id = name;
        if (variant && *variant) id += std::string("(") + variant + ")";
        table->emplace(description, id);  // the first entry of a description wins
      }
    }
    rxkb_context_unref(registry);
    return table;
  }();
  return *names;
}

std::string layoutNameOf(xkb_keymap* keymap, xkb_layout_index_t group) {
  const char* name = xkb_keymap_layout_get_name(keymap, group);
  if (!name || !*name) return "unknown";
  const auto& table = layoutNamesByDescription();
  const auto found = table.find(name);
  return found != table.end() ? found->second : std::string(name);
}

uint64_t gVersions = 0;  // under State::mutex

struct State {
  std::mutex mutex;
  std::unique_ptr<Connection> connection;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  bool capabilitiesKnown = false;
  xkb_context* context = nullptr;
  std::shared_ptr<xkb_keymap> keymap;
  std::shared_ptr<const std::string> text;
  xkb_layout_index_t group = 0;
  std::shared_ptr<const SeatKeymap> snapshot;

  void drop() {
    if (keyboard) wl_keyboard_destroy(keyboard);
    if (seat) wl_seat_destroy(seat);
    keyboard = nullptr;
    seat = nullptr;
    capabilitiesKnown = false;
    connection.reset();
    keymap.reset();
    text.reset();
    group = 0;
    snapshot.reset();
  }
};

State& state() {
  static State* instance = new State;  // outlives every caller, threads at exit included
  return *instance;
}

void onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto& s = *static_cast<State*>(data);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0 || size > kMaxKeymapSize) {
    ::close(fd);
    return;
  }
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return;
  std::string text(static_cast<const char*>(mapped), size);
  ::munmap(mapped, size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (s.text && *s.text == text) return;  // the same keymap again (another keyboard of the seat)
  if (!s.context) s.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!s.context) return;
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(s.context, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return;
  s.keymap.reset(keymap, &xkb_keymap_unref);
  s.text = std::make_shared<const std::string>(std::move(text));
  s.group = 0;
  s.snapshot.reset();
}
void onEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void onLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void onKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onModifiers(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t group) {
  auto& s = *static_cast<State*>(data);
  if (group == s.group) return;
  s.group = group;
  s.snapshot.reset();
}
void onRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener{onKeymap, onEnter, onLeave, onKey, onModifiers, onRepeatInfo};

void onCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
  auto& s = *static_cast<State*>(data);
  s.capabilitiesKnown = true;
  if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !s.keyboard) {
    s.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(s.keyboard, &kKeyboardListener, &s);
  } else if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && s.keyboard) {
    // The seat lost its last keyboard: its keymap no longer types anything.
    if (wl_keyboard_get_version(s.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) wl_keyboard_release(s.keyboard);
    else wl_keyboard_destroy(s.keyboard);
    s.keyboard = nullptr;
    s.keymap.reset();
    s.text.reset();
    s.snapshot.reset();
  }
}
void onName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener{onCapabilities, onName};

bool connect(State& s, Clock::time_point deadline) {
  s.drop();
  s.connection = std::make_unique<Connection>(deadline);
  if (!s.connection->ok()) return false;
  const Global* seat = s.connection->find(wl_seat_interface.name);
  if (!seat) return false;
  s.seat = static_cast<wl_seat*>(s.connection->bind(*seat, &wl_seat_interface, 5));
  if (!s.seat) return false;
  wl_seat_add_listener(s.seat, &kSeatListener, &s);
  // The capabilities, then (with a keyboard) its keymap.
  if (!s.connection->dispatchUntil(deadline, [&] { return s.capabilitiesKnown; })) return false;
  if (s.keyboard) s.connection->dispatchUntil(deadline, [&] { return s.keymap != nullptr; });
  return s.connection->ok();
}

}  // namespace

std::shared_ptr<const SeatKeymap> currentSeatKeymap() { return currentSeatKeymap(Clock::now() + kConnectLimit); }

std::shared_ptr<const SeatKeymap> currentSeatKeymap(Clock::time_point deadline) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.connection && s.connection->ok() && !s.connection->roundtrip(deadline)) {
    // No answer in time (a stopped compositor): none now, the same connection next time.
    if (s.connection->ok()) return nullptr;
  }
  if (!s.connection || !s.connection->ok()) {
    if (!connect(s, deadline)) {
      s.drop();
      return nullptr;
    }
  }
  if (!s.keymap) return nullptr;
  if (!s.snapshot) {
    auto snapshot = std::make_shared<SeatKeymap>();
    snapshot->keymap = s.keymap;
    snapshot->text = s.text;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(s.keymap.get());
    snapshot->group = layouts > 0 ? s.group % layouts : 0;
    snapshot->layoutName = layoutNameOf(s.keymap.get(), snapshot->group);
    snapshot->version = ++gVersions;
    s.snapshot = std::move(snapshot);
  }
  return s.snapshot;
}

std::optional<KeyStroke> keyForKeysym(const SeatKeymap& seat, xkb_keysym_t sym) {
  xkb_keymap* keymap = seat.keymap.get();
  if (!keymap || sym == XKB_KEY_NoSymbol) return std::nullopt;
  std::optional<KeyStroke> best;
  xkb_level_index_t bestLevel = 0;
  const xkb_keycode_t min = xkb_keymap_min_keycode(keymap), max = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t key = min; key <= max && key >= min; ++key) {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
    if (layouts == 0) continue;
    const xkb_layout_index_t group = seat.group < layouts ? seat.group : 0;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, group);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      if (best && level >= bestLevel) break;
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap, key, group, level, &syms);
      if (count != 1 || syms[0] != sym) continue;
      xkb_mod_mask_t masks[8];
      const size_t found = xkb_keymap_key_get_mods_for_level(keymap, key, group, level, masks, 8);
      if (found == 0) continue;
      // The level's smallest mask (fewest modifiers pressed).
      xkb_mod_mask_t mods = masks[0];
      for (size_t i = 1; i < found; ++i)
        if (__builtin_popcount(masks[i]) < __builtin_popcount(mods)) mods = masks[i];
      best = KeyStroke{key, mods};
      bestLevel = level;
      break;
    }
    if (best && bestLevel == 0) break;
  }
  return best;
}

xkb_mod_mask_t modifierMask(const SeatKeymap& seat, const char* name) {
  if (!seat.keymap) return 0;
  const xkb_mod_index_t index = xkb_keymap_mod_get_index(seat.keymap.get(), name);
  return index == XKB_MOD_INVALID || index >= 32 ? 0 : (1u << index);
}

std::optional<KeyStroke> modifierKey(const SeatKeymap& seat, Modifier modifier) {
  struct Role {
    xkb_keysym_t left, right;
    const char* name;
  };
  Role role{};
  switch (modifier) {
    case Modifier::Shift: role = {XKB_KEY_Shift_L, XKB_KEY_Shift_R, XKB_MOD_NAME_SHIFT}; break;
    case Modifier::Control: role = {XKB_KEY_Control_L, XKB_KEY_Control_R, XKB_MOD_NAME_CTRL}; break;
    case Modifier::Alt: role = {XKB_KEY_Alt_L, XKB_KEY_Alt_R, XKB_MOD_NAME_ALT}; break;
    case Modifier::Super: role = {XKB_KEY_Super_L, XKB_KEY_Super_R, XKB_MOD_NAME_LOGO}; break;
  }
  const xkb_mod_mask_t mask = modifierMask(seat, role.name);
  if (mask == 0) return std::nullopt;
  for (xkb_keysym_t sym : {role.left, role.right}) {
    if (auto stroke = keyForKeysym(seat, sym); stroke && stroke->mods == 0) return KeyStroke{stroke->key, mask};
  }
  if (modifier == Modifier::Alt) {
    for (xkb_keysym_t sym : {XKB_KEY_Meta_L, XKB_KEY_Meta_R})
      if (auto stroke = keyForKeysym(seat, sym); stroke && stroke->mods == 0) return KeyStroke{stroke->key, mask};
  }
  return std::nullopt;
}

}  // namespace platform::linuxdesk::wayland
