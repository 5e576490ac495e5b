// dn-seat-keyboard: the physical keyboard of the test desktop's sway seat. A headless sway
// has no input devices (WLR_LIBINPUT_NO_DEVICES=1), and its seat has no keyboard, so no
// keymap for clients and no keyboard focus for GTK windows, until a keyboard exists. This
// program creates one zwp_virtual_keyboard_v1 with a keymap libxkbcommon compiles from the
// usual names (XKB_DEFAULT_RULES, _MODEL, _LAYOUT, _VARIANT, _OPTIONS; "us" when unset),
// keeps it for as long as it runs, and presses nothing.
//
//   dn-seat-keyboard DIR
//
// Connects to $WAYLAND_DISPLAY, uploads the keymap, waits for the compositor to have it,
// then writes DIR/pid and serves the connection until the compositor goes away or SIGTERM.
// A layout switch, as a user makes one on a physical keyboard: write DIR/names (lines
// "layout=de", "variant=nodeadkeys", "options=ctrl:swapcaps", "model=", "rules="; a name
// not given is xkbcommon's default) and send SIGHUP; the program uploads the new keymap and
// taps Shift (as the user typed the switch on this keyboard, so the seat makes it the active
// keyboard and gives clients its keymap); once the compositor has both it writes the number of keymaps it has uploaded to DIR/generation. Test support
// only: started and stopped by scripts/desktop/sway.sh and kwin.sh. SIGUSR1 taps Shift alone (the user
// touched the keyboard: after another virtual keyboard went away, sway's seat has a
// keyboard again), then counts DIR/generation up the same way; SIGUSR2 types the chords of
// DIR/keys ("ctrl+a Return": keysym names, each with ctrl+, shift+ or alt+ before it) as the
// user would, then counts it up too.
//
// On KWin (no zwp_virtual_keyboard_manager_v1; its seat has a keyboard of its own) the
// program is the user's keyboard through KDE's fake input instead: org_kde_kwin_fake_input,
// which KWin shows to this program only because the test desktop authorises the build's
// test programs for it (scripts/desktop/kwin.sh). It uploads no keymap there (KWin keeps
// its own, from kxkbrc: the same names), so SIGHUP only reads DIR/names again for the
// chords that SIGUSR2 types; SIGUSR1 and SIGUSR2 work as on sway.
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fake-input-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

wl_seat* gSeat = nullptr;
zwp_virtual_keyboard_manager_v1* gManager = nullptr;
org_kde_kwin_fake_input* gFakeInput = nullptr;
volatile std::sig_atomic_t gStop = 0;
volatile std::sig_atomic_t gReload = 0;
volatile std::sig_atomic_t gTouch = 0;
volatile std::sig_atomic_t gType = 0;

constexpr uint32_t kFakeInputKeysSince = ORG_KDE_KWIN_FAKE_INPUT_KEYBOARD_KEY_SINCE_VERSION;

// The keyboard the program plays: a virtual keyboard of sway's seat, or KWin's fake input.
struct Keyboard {
  zwp_virtual_keyboard_v1* virtualKeyboard = nullptr;
  org_kde_kwin_fake_input* fakeInput = nullptr;
  // `key`: an evdev code.
  void key(uint32_t key, bool pressed) const {
    const uint32_t state = pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED;
    if (virtualKeyboard) zwp_virtual_keyboard_v1_key(virtualKeyboard, 0, key, state);
    if (fakeInput) org_kde_kwin_fake_input_keyboard_key(fakeInput, key, state);
  }
  // The modifiers the keys above hold: told to a virtual keyboard's clients; KWin works
  // them out from the keys.
  void modifiers(uint32_t depressed) const {
    if (virtualKeyboard) zwp_virtual_keyboard_v1_modifiers(virtualKeyboard, depressed, 0, 0, 0);
  }
};

// Types the chords of `dir`/keys ("ctrl+a Return": xkb keysym names, each with ctrl+,
// shift+, alt+ before it) on `keyboard` with `keymap`.
void typeChords(const Keyboard& keyboard, xkb_keymap* keymap, const std::string& dir) {
  std::ifstream in(dir + "/keys");
  auto keyOf = [&](xkb_keysym_t sym) -> xkb_keycode_t {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms) == 1 && syms[0] == sym) return key;
    }
    return 0;
  };
  auto mask = [&](const char* name) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    return index == XKB_MOD_INVALID ? 0u : 1u << index;
  };
  for (std::string chord; in >> chord;) {
    std::vector<std::pair<xkb_keycode_t, uint32_t>> modifiers;
    size_t plus;
    while ((plus = chord.find('+')) != std::string::npos && plus + 1 < chord.size()) {
      const std::string mod = chord.substr(0, plus);
      chord = chord.substr(plus + 1);
      if (mod == "ctrl") modifiers.emplace_back(keyOf(XKB_KEY_Control_L), mask(XKB_MOD_NAME_CTRL));
      if (mod == "shift") modifiers.emplace_back(keyOf(XKB_KEY_Shift_L), mask(XKB_MOD_NAME_SHIFT));
      if (mod == "alt") modifiers.emplace_back(keyOf(XKB_KEY_Alt_L), mask(XKB_MOD_NAME_ALT));
    }
    const xkb_keycode_t key = keyOf(xkb_keysym_from_name(chord.c_str(), XKB_KEYSYM_CASE_INSENSITIVE));
    if (key == 0) {
      std::fprintf(stderr, "dn-seat-keyboard: no key types %s\n", chord.c_str());
      continue;
    }
    uint32_t depressed = 0;
    for (const auto& [code, bit] : modifiers) {
      keyboard.key(code - 8, true);
      depressed |= bit;
    }
    keyboard.modifiers(depressed);
    keyboard.key(key - 8, true);
    keyboard.key(key - 8, false);
    for (const auto& [code, bit] : modifiers) keyboard.key(code - 8, false);
    keyboard.modifiers(0);
  }
}
constexpr uint32_t kLeftShift = 42;  // evdev

void writeFile(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  std::ofstream(tmp) << text;
  std::rename(tmp.c_str(), path.c_str());
}

// The keymap of the names in `dir`/names (xkbcommon's defaults for those not given), as text.
char* compileKeymap(xkb_context* context, const std::string& dir) {
  std::map<std::string, std::string> names;
  std::ifstream in(dir + "/names");
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) names[line.substr(0, eq)] = line.substr(eq + 1);
  }
  auto field = [&](const char* key) -> const char* {
    const auto found = names.find(key);
    return found == names.end() ? nullptr : found->second.c_str();
  };
  const xkb_rule_names rmlvo{field("rules"), field("model"), field("layout"), field("variant"), field("options")};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return nullptr;
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  xkb_keymap_unref(keymap);
  return text;
}

bool upload(zwp_virtual_keyboard_v1* keyboard, const char* text) {
  const size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("dn-seat-keymap", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, text, size) != static_cast<ssize_t>(size)) {
    std::perror("dn-seat-keyboard: memfd");
    if (fd >= 0) ::close(fd);
    return false;
  }
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
  ::close(fd);
  return true;
}

void onGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  if (!gSeat && std::strcmp(interface, wl_seat_interface.name) == 0)
    gSeat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    gManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, version < 1 ? version : 1));
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= kFakeInputKeysSince)
    gFakeInput = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, kFakeInputKeysSince));
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry{onGlobal, onGlobalRemove};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dn-seat-keyboard DIR\n");
    return 2;
  }
  std::signal(SIGTERM, [](int) { gStop = 1; });
  std::signal(SIGINT, [](int) { gStop = 1; });
  std::signal(SIGHUP, [](int) { gReload = 1; });
  std::signal(SIGUSR1, [](int) { gTouch = 1; });
  std::signal(SIGUSR2, [](int) { gType = 1; });
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "dn-seat-keyboard: no compositor at WAYLAND_DISPLAY\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  if (wl_display_roundtrip(display) < 0 || !gSeat || (!gManager && !gFakeInput)) {
    std::fprintf(stderr,
                 "dn-seat-keyboard: the compositor offers no seat, or neither zwp_virtual_keyboard_manager_v1 nor "
                 "org_kde_kwin_fake_input (version %u) to this program\n",
                 kFakeInputKeysSince);
    return 1;
  }

  const std::string dir = argv[1];
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  char* text = context ? compileKeymap(context, dir) : nullptr;
  if (!text) {
    std::fprintf(stderr, "dn-seat-keyboard: libxkbcommon compiled no keymap from the names given\n");
    return 1;
  }
  Keyboard keyboard;
  if (gManager) {
    keyboard.virtualKeyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(gManager, gSeat);
    if (gFakeInput) org_kde_kwin_fake_input_destroy(gFakeInput);
    if (!upload(keyboard.virtualKeyboard, text) || wl_display_roundtrip(display) < 0) {
      std::fprintf(stderr, "dn-seat-keyboard: the compositor refused the keyboard\n");
      return 1;
    }
  } else {
    keyboard.fakeInput = gFakeInput;
    org_kde_kwin_fake_input_authenticate(gFakeInput, "dn-seat-keyboard", "the test desktop's keyboard");
    if (wl_display_roundtrip(display) < 0) {
      std::fprintf(stderr, "dn-seat-keyboard: the compositor refused fake input\n");
      return 1;
    }
  }
  std::free(text);
  long generation = 1;
  writeFile(dir + "/generation", std::to_string(generation) + "\n");
  writeFile(dir + "/pid", std::to_string(::getpid()) + "\n");
  // Served until the compositor goes away or we are told to stop.
  while (!gStop) {
    if (gType) {
      gType = 0;
      xkb_keymap* keymap = nullptr;
      if (char* text = compileKeymap(context, dir)) {
        keymap = xkb_keymap_new_from_string(context, text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
        std::free(text);
      }
      if (keymap) {
        typeChords(keyboard, keymap, dir);
        xkb_keymap_unref(keymap);
      }
      if (wl_display_roundtrip(display) < 0) break;
      writeFile(dir + "/generation", std::to_string(++generation) + "\n");
    }
    if (gTouch) {
      gTouch = 0;
      keyboard.key(kLeftShift, true);
      keyboard.key(kLeftShift, false);
      if (wl_display_roundtrip(display) < 0) break;
      writeFile(dir + "/generation", std::to_string(++generation) + "\n");
    }
    if (gReload) {
      gReload = 0;
      char* next = compileKeymap(context, dir);
      if (!next) {
        std::fprintf(stderr, "dn-seat-keyboard: no keymap from %s/names; the keymap stays\n", dir.c_str());
      } else {
        // KWin keeps its own keymap: the names only change what the chords press.
        const bool sent = !keyboard.virtualKeyboard || upload(keyboard.virtualKeyboard, next);
        std::free(next);
        // The user pressed the layout switch's key: a tap of Shift (no text, no shortcut)
        // makes this keyboard the seat's active one again, so the seat gives its clients the
        // new keymap now, as it does after a switch typed on a physical keyboard.
        keyboard.key(kLeftShift, true);
        keyboard.key(kLeftShift, false);
        if (!sent || wl_display_roundtrip(display) < 0) break;
        writeFile(dir + "/generation", std::to_string(++generation) + "\n");
      }
    }
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    wl_display_flush(display);
    pollfd in{wl_display_get_fd(display), POLLIN, 0};
    const int ready = ::poll(&in, 1, 500);
    if (ready <= 0) {
      wl_display_cancel_read(display);
      continue;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) break;
  }
  if (keyboard.virtualKeyboard) zwp_virtual_keyboard_v1_destroy(keyboard.virtualKeyboard);
  if (keyboard.fakeInput) org_kde_kwin_fake_input_destroy(keyboard.fakeInput);
  wl_display_flush(display);
  wl_display_disconnect(display);
  xkb_context_unref(context);
  return 0;
}
