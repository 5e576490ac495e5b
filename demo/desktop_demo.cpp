// The desktop demo host: the same dictation road as demo_host, on the real Linux desktop
// inside scripts/with-desktop, against a real zenity entry. It loads the libraries with
// dlopen as a host does, serves the main loop through dnplatform_main_fd and
// dnplatform_dispatch, and plays the user with xdotool (XTest) and xclip on X11, or with
// wl-copy, wl-paste and the desktop's seat keyboard (dn-seat-keyboard) on sway and KWin. Each step is
// one function of the road below; the road stops at the first step that cannot go on, and
// the exit status is 0 only when every check passed.
//
//   demo_desktop --clipboard-owner PATH [--lib-dir DIR]     (X11)
//   demo_desktop --wayland [--lib-dir DIR]                 (sway or KWin: DN_DESKTOP_WAYLAND=sway|kwin)
//
// On Wayland the keyboard monitor is not available (no Wayland protocol shows every key) and
// says so; the user's clipboard is wl-copy's 2 MB of text under its several MIME names. The
// compositor is the session's (XDG_CURRENT_DESKTOP, as the capability report names it): sway
// tells the focused window through its IPC (swaymsg), KWin through a script loaded over its
// D-Bus scripting interface (org.kde.KWin /Scripting), whose print() KWin writes to its log
// ($DN_DESKTOP_DIR/logs/kwin.log on the private desktop). The user's keys come from the seat
// keyboard on both: a virtual keyboard on sway, KDE's fake input on KWin.
//
// PATH is a program that owns the CLIPBOARD with several targets, as another application
// would (`PATH own READY_FILE TYPE FILE...`: the build's x11clip_owner). The demo refuses to
// run outside the private desktop (DN_TEST_DESKTOP=1), for it takes the clipboard and types
// keys: it then exits with 77, the status test runners read as "skipped".
#include <dnplatform.h>
#include <dovrane.h>
#include <tamsel.h>
#include <wendrel.h>

#include "host_support.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace demo;
using Clock = std::chrono::steady_clock;

namespace {

// The session the demo runs on: X11 (the default) or Wayland (--wayland), on sway or KWin.
bool wayland = false;
bool kwin = false;

// ---- the user's side: shell tools on the private desktop --------------------------------

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}
std::string clipboardTarget(const std::string& target) {
  if (wayland) return capture("timeout 30 wl-paste --no-newline --type '" + target + "' 2>/dev/null");
  return capture("timeout 30 xclip -selection clipboard -o -t '" + target + "' 2>/dev/null");
}
long readNumber(const fs::path& path) {
  std::ifstream in(path);
  long value = 0;
  in >> value;
  return value;
}
// The user types `chords` ("ctrl+a", "Return"): xdotool on X11, the seat keyboard on Wayland
// (its DIR/keys and SIGUSR2; done once it counts its generation up).
bool userKeys(const std::string& chords) {
  if (!wayland) return run("xdotool key " + chords);
  const char* dirName = std::getenv("DN_SEAT_KEYBOARD_DIR");
  if (!dirName) return false;
  const fs::path dir = dirName;
  std::ofstream(dir / "keys") << chords << "\n";
  const long before = readNumber(dir / "generation");
  const long pid = readNumber(dir / "pid");
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGUSR2) != 0) return false;
  for (int i = 0; i < 500; ++i) {
    if (readNumber(dir / "generation") > before) return true;
    ::usleep(10000);
  }
  return false;
}
// The pid of the window sway has focused; 0 when none.
int swayFocusedPid() {
  const json tree = json::parse(capture("swaymsg -t get_tree 2>/dev/null"), nullptr, false);
  int pid = 0;
  std::function<void(const json&)> walk = [&](const json& node) {
    if (!node.is_object()) return;
    if (node.value("focused", false) && node.contains("pid")) pid = node.value("pid", 0);
    for (const char* key : {"nodes", "floating_nodes"})
      if (node.contains(key))
        for (const json& child : node[key]) walk(child);
  };
  walk(tree);
  return pid;
}
// The pid of the window KWin has focused; 0 when none. A script of the user's asks KWin's
// workspace (loaded and run through KWin's D-Bus scripting interface, then unloaded) and
// prints the answer under a mark of its own, which KWin writes to its log.
int kwinFocusedPid(const fs::path& scratch) {
  static int round = 0;
  const char* desktopDir = std::getenv("DN_DESKTOP_DIR");
  if (!desktopDir) return 0;
  const std::string plugin = "dn-demo-focus-" + std::to_string(::getpid()) + "-" + std::to_string(++round);
  const fs::path script = scratch / (plugin + ".js");
  std::ofstream(script) << "print(\"" << plugin
                        << " \" + (workspace.activeClient ? workspace.activeClient.pid : 0));\n";
  const std::string gdbus = "timeout 10 gdbus call --session --dest org.kde.KWin --object-path ";
  const std::string loaded =
      capture(gdbus + "/Scripting --method org.kde.kwin.Scripting.loadScript '" + script.string() + "' " + plugin);
  const std::size_t digit = loaded.find_first_of("0123456789");
  int pid = 0;
  if (digit != std::string::npos) {
    const std::string id = std::to_string(std::atoi(loaded.c_str() + digit));
    // KWin reads the script's file and runs it after run has answered: its line comes soon.
    if (run(gdbus + "/" + id + " --method org.kde.kwin.Script.run")) {
      const fs::path logFile = fs::path(desktopDir) / "logs" / "kwin.log";
      const std::string mark = plugin + " ";
      bool seen = false;
      for (const auto until = Clock::now() + std::chrono::seconds(2); !seen && Clock::now() < until;) {
        std::ifstream log(logFile);
        for (std::string line; std::getline(log, line);)
          if (const std::size_t at = line.find(mark); at != std::string::npos) {
            pid = std::atoi(line.c_str() + at + mark.size());
            seen = true;
          }
        if (!seen) ::usleep(10000);
      }
    }
  }
  run(gdbus + "/Scripting --method org.kde.kwin.Scripting.unloadScript " + plugin);
  return pid;
}
// Whether `xprop -root _NET_CLIENT_LIST` output lists the window `id` (decimal).
bool clientListHolds(const std::string& listing, const std::string& id) {
  const std::size_t hash = listing.find('#');
  if (hash == std::string::npos || id.empty()) return false;
  std::istringstream ids(listing.substr(hash + 1));
  std::string item;
  while (std::getline(ids, item, ',')) {
    char* end = nullptr;
    const unsigned long window = std::strtoul(item.c_str(), &end, 16);
    if (end != item.c_str() && std::to_string(window) == id) return true;
  }
  return false;
}
// A window's geometry in root coordinates, as xwininfo gives it.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Geometry> windowGeometry(const std::string& id) {
  const std::string info = capture("xwininfo -id " + id + " 2>/dev/null");
  auto field = [&](const std::string& label) -> std::optional<int> {
    const std::size_t at = info.find("  " + label + ":");
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(info.c_str() + at + label.size() + 3);
  };
  auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y"), w = field("Width"), h = field("Height");
  if (!x || !y || !w || !h) return std::nullopt;
  return Geometry{*x, *y, *w, *h};
}
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
std::string ms(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", value);
  return text;
}

// A program of the user's: started with its standard output in a file, killed at the end
// unless it exited.
struct Child {
  pid_t pid = -1;
  fs::path output;
  bool exited = false;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }
  bool start(std::vector<std::string> argv, const fs::path& out) {
    output = out;
    pid = ::fork();
    if (pid == 0) {
      // The run's XDG_DATA_DIRS holds only its desktop entries; GTK needs the system's.
      ::setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
      if (wayland) ::setenv("GDK_BACKEND", "wayland", 1);
      if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen("/dev/null", "w", stderr)) ::_exit(126);
      std::vector<char*> args;
      for (auto& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return pid > 0;
  }
  bool hasExited() {
    if (!exited && pid > 0) exited = ::waitpid(pid, nullptr, WNOHANG) == pid;
    return exited;
  }
  std::string printed() const {
    std::ifstream in(output, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void stop() {
    if (pid > 0 && !hasExited()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      exited = true;
    }
  }
};

// ---- the host's side ----------------------------------------------------------------------

struct Report {
  // Leaner than the simulated demo's record: the list of held keys is ignored here, and the checks
  // go by code, state and verdict.
  int code, state, blocked;
  std::string name;
};
// Grows while the main loop is dispatched. Pointers into it, as theShortcut takes them, stay valid
// only as long as no further events are served.
std::vector<Report> reports;
bool onKey(int32_t keyCode, const char* keyName, int32_t keyState, int32_t isBlocked, const char*) {
  reports.push_back({keyCode, keyState, isBlocked, keyName ? keyName : ""});
  return true;
}
// Three states matter: no value while the answer is pending, an empty string when the copy
// answered with null, and the copied text otherwise.
std::optional<std::string> copied;
void onCopied(char* text) {
  copied = text ? text : "";
  // This string is the callback's to release, and with free, unlike the results that go back
  // through a library's freeString. The copy above has to come first.
  std::free(text);
}

// What the road carries from step to step.
struct Road {
  fs::path scratch;
  fs::path clipboardOwnerProgram;
  // The function pointers below lead into these libraries and can be called only while they stay
  // open, so both are kept in the same object.
  Library desk, kb, input, context;
  decltype(&::dnplatform_main_fd) mainFd = nullptr;
  decltype(&::dnplatform_dispatch) dispatch = nullptr;
  decltype(&::startMonitor) startMonitor = nullptr;
  decltype(&::stopMonitor) stopMonitor = nullptr;
  decltype(&::updateTargetShortcuts) updateTargetShortcuts = nullptr;
  decltype(&::insertText) insertText = nullptr;
  decltype(&::deleteBackward) deleteBackward = nullptr;
  decltype(&::getSelectedTextBySimulateCopyAsync) copySelection = nullptr;
  decltype(&::getCurrentInputState) inputState = nullptr;
  decltype(&::getSelectedText) selectedText = nullptr;
  // Two of the libraries export a function named freeString. Each pointer is looked up in its own
  // library, and a string must go back to the one that made it, so the two are kept apart and
  // wrapped by inputString and contextString.
  decltype(&::freeString) freeInputString = nullptr;
  decltype(&::getFocusedAppInfo) appInfo = nullptr;
  decltype(&::getFocusedElementInfo) elementInfo = nullptr;
  decltype(&::getFocusedElementRelatedContent) relatedContent = nullptr;
  decltype(&::getFocusedVisibleText) visibleText = nullptr;
  decltype(&::freeString) freeContextString = nullptr;

  Child entry;           // zenity --entry, the document
  std::string window;    // its X11 window id
  Child clipboardOwner;  // the application the user copied from
  // The reference bytes for the clipboard, stored under the X target names xclip asks for.
  // theUsersClipboard fills it, and the steps that borrow the clipboard compare against it.
  std::vector<std::pair<std::string, std::string>> userClipboard;  // X target → bytes
  // Set by the insertion and shortened by the deletion, then compared by the copy, the selection
  // and the final printout. A new step that edits the entry has to update it too.
  std::string expectedText;  // what the entry should hold now

  // A result string of libdovrane's or libwendrel's, copied and given back to its library.
  std::string contextString(char* text) { return owned(text, freeContextString); }
  std::string inputString(char* text) { return owned(text, freeInputString); }
  // The copy is finished before release ends the life of the original. A null result becomes an
  // empty string, which the JSON parse turns into a discarded value instead of an exception.
  static std::string owned(char* text, void (*release)(char*)) {
    std::string copy = text ? text : "";
    release(text);
    return copy;
  }

  // Serves the main loop as a host with its own event loop does, until `done` or `seconds`.
  bool pumpUntil(const std::function<bool()>& done, double seconds) {
    const int fd = mainFd();
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the deadline, so what the last dispatch achieved still counts
    // even if time has just run out. The limit is looked at between rounds only: a condition that
    // runs a slow shell command can overshoot it.
    while (!done()) {
      if (Clock::now() > deadline) return false;
      // The wait is capped at 10 ms and dispatch runs whether or not the descriptor became ready.
      // That way conditions the descriptor knows nothing about, such as a file appearing or a
      // process ending, are still looked at again regularly.
      pollfd ready{fd, POLLIN, 0};
      ::poll(&ready, 1, 10);
      dispatch();
    }
    return true;
  }
  // Every target of the user's clipboard, as another application reads it now.
  bool userClipboardIsBack(std::string* detail) {
    // Stops at the first target that differs. The detail names only the two sizes, since the
    // contents can run to megabytes, but the comparison itself covers the bytes, so equal sizes
    // with different contents fail as well.
    for (const auto& [target, bytes] : userClipboard) {
      const std::string now = clipboardTarget(target);
      if (now != bytes) {
        *detail = target + ": " + std::to_string(now.size()) + " bytes instead of " + std::to_string(bytes.size());
        return false;
      }
    }
    return true;
  }
};

using Step = bool (*)(Road&);

// ---- the road, one function per step --------------------------------------------------------

bool theDesktop(Road& road) {
  if (wayland) {
    title(kwin ? "1. The desktop: a private KWin 5.27 (Plasma's compositor), virtual output"
               : "1. The desktop: a private sway (wlroots), headless");
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    say(std::string("WAYLAND_DISPLAY=") + (socket ? socket : "(unset)") + ", platform backend: " +
        road.desk.sym<decltype(&::dnplatform_backend)>("dnplatform_backend")());
    char* report = road.desk.sym<decltype(&::dnplatform_capabilities)>("dnplatform_capabilities")();
    const json capabilities = json::parse(report ? report : "", nullptr, false);
    road.desk.sym<decltype(&::dnplatform_free_string)>("dnplatform_free_string")(report);
    say("capabilities: " + quote(capabilities.is_object() ? capabilities["services"].dump() : "none", 400));
    if (!check("the platform layer runs the real Linux desktop on a Wayland session",
               capabilities.is_object() && capabilities.value("session", "") == "wayland"))
      return false;
    const std::string compositor = capabilities.value("compositor", json()).is_string()
                                       ? capabilities["compositor"].get<std::string>() : "";
    if (kwin)
      return check("the capability report names the compositor KDE", compositor == "KDE", compositor) &&
             check("KWin answers on the session bus (org.kde.KWin)",
                   run("timeout 10 gdbus call --session --dest org.kde.KWin --object-path /KWin "
                       "--method org.freedesktop.DBus.Peer.Ping"));
    return check("sway answers on its IPC socket", run("swaymsg -t get_version"));
  }
  title("1. The desktop: a private X server with a window manager");
  const char* display = std::getenv("DISPLAY");
  say(std::string("DISPLAY=") + (display ? display : "(unset)") + ", platform backend: " +
      road.desk.sym<decltype(&::dnplatform_backend)>("dnplatform_backend")());
  return check("the platform layer runs the real Linux desktop",
               std::string(road.desk.sym<decltype(&::dnplatform_backend)>("dnplatform_backend")()) == "linux") &&
         check("an EWMH window manager runs", run("xprop -root _NET_SUPPORTING_WM_CHECK"));
}

bool theDocument(Road& road) {
  title("2. The document: a zenity entry, focused");
  if (!check("zenity starts", road.entry.start({"zenity", "--entry", "--title", "Dictation demo",
                                                "--text", "Dictate here"},
                                               road.scratch / "entry.out")))
    return false;
  std::string window;
  const auto started = Clock::now();
  if (wayland) {
    const bool focused = road.pumpUntil(
        [&] { return (kwin ? kwinFocusedPid(road.scratch) : swayFocusedPid()) == road.entry.pid; }, 30);
    say("focused after " + ms(msSince(started)));
    return check(kwin ? "KWin gives its window the focus (its workspace's active client, asked by a script)"
                      : "sway gives its window the focus",
                 focused);
  }
  const bool mapped = road.pumpUntil(
      [&] {
        std::istringstream ids(capture("xdotool search --onlyvisible --pid " + std::to_string(road.entry.pid) + " 2>/dev/null"));
        return static_cast<bool>(ids >> window);
      },
      30);
  if (!check("its window maps", mapped)) return false;
  const bool focused = road.pumpUntil(
      [&] {
        run("xdotool windowactivate " + window);
        return trimmed(capture("xdotool getactivewindow 2>/dev/null")) == window;
      },
      30);
  say("window " + window + ", active after " + ms(msSince(started)));
  road.window = window;
  return check("the window manager names it the active window", focused);
}

bool theContext(Road& road) {
  title("3. Before dictating, the host reads the context around the cursor (AT-SPI)");
  // Accessibility comes up with the application: wait until the entry is the focused element.
  json element;
  const bool found = road.pumpUntil(
      [&] {
        element = json::parse(road.contextString(road.elementInfo()), nullptr, false);
        return element.is_object() && element.value("role", "") == "AXTextField";
      },
      30);
  say("getFocusedElementInfo: " + quote(element.dump(), 200));
  if (!check("the focused element is zenity's text field", found)) return false;
  check("it is editable and single-line", element.value("editable", false) && !element.value("multiline", true));

  const json app = json::parse(road.contextString(road.appInfo()), nullptr, false);
  say("getFocusedAppInfo: " + quote(app.dump(), 200));
  if (wayland) {
    // The app id names it (no desktop entry for zenity); the pid comes from AT-SPI; Wayland
    // tells no client where another's window is (docs/wayland.md).
    check("the focused application is zenity's process",
          app.is_object() && app.value("processId", -1) == road.entry.pid &&
              app.value("executablePath", "") == "/usr/bin/zenity",
          app.dump());
    check("its window has zenity's title", app.is_object() && app.value("windowTitle", "") == "Dictation demo",
          app.dump());
  } else {
  // No desktop entry names zenity's windows, so the application's name is its windows'
  // WM_CLASS class.
  check("the focused application is zenity's process, named Zenity",
        app.is_object() && app.value("appName", "") == "Zenity" && app.value("processId", -1) == road.entry.pid &&
            app.value("executablePath", "") == "/usr/bin/zenity",
        app.dump());
  check("its window is the one the window manager activated, with zenity's title",
        app.is_object() && app.value("windowTitle", "") == "Dictation demo" &&
            app.value("windowId", json()).dump() == road.window,
        app.dump());
  // The window as the X server and the window manager list it, read with the user's tools.
  const std::string clients = capture("xprop -root _NET_CLIENT_LIST 2>/dev/null");
  say("the window manager's clients: " + quote(trimmed(clients)));
  check("the window manager's client list (_NET_CLIENT_LIST) holds that window", clientListHolds(clients, road.window),
        clients);
  const std::optional<Geometry> geometry = windowGeometry(road.window);
  const json bounds = app.is_object() ? app.value("windowBounds", json()) : json();
  if (geometry)
    say("xwininfo: " + std::to_string(geometry->x) + "," + std::to_string(geometry->y) + " " +
        std::to_string(geometry->width) + "x" + std::to_string(geometry->height));
  check("the window's bounds are its geometry on the X server (xwininfo: the client window in root coordinates)",
        geometry && bounds.is_object() && bounds.value("x", -1.0) == geometry->x && bounds.value("y", -1.0) == geometry->y &&
            bounds.value("width", -1.0) == geometry->width && bounds.value("height", -1.0) == geometry->height,
        bounds.dump());
  }

  const std::string related = road.contextString(road.relatedContent(500, 500, 2000));
  say("getFocusedElementRelatedContent: " + quote(related, 200));
  check("the content before the field is its label", related == R"({"beforeContent":"Dictate here","afterContent":""})",
        related);
  const std::string visible = road.contextString(road.visibleText(2000, 2000));
  say("getFocusedVisibleText: " + quote(visible, 200));
  check("the window's visible text holds the label", visible.find("Dictate here") != std::string::npos, visible);

  const std::string state = road.inputString(road.inputState());
  say("getCurrentInputState: " + quote(state, 200));
  return check("the cursor sits in the empty field",
               state == R"({"startIndex":0,"endIndex":0,"beforeText":"","selectedText":"","afterText":""})", state);
}

bool theUsersClipboard(Road& road) {
  std::mt19937 random(16);
  std::string text(2u << 20, '\0');
  for (char& c : text) c = static_cast<char>('a' + random() % 26);
  if (wayland) {
    title("4. The user's clipboard: wl-copy owns it with 2 MB of text under its MIME names");
    road.userClipboard = {{"text/plain;charset=utf-8", text}, {"text/plain", text}, {"UTF8_STRING", text}};
    const fs::path file = road.scratch / "user-text";
    std::ofstream(file, std::ios::binary) << text;
    if (!check("wl-copy starts", road.clipboardOwner.start({"sh", "-c", "exec wl-copy --foreground < '" + file.string() + "'"},
                                                          road.scratch / "owner.out")))
      return false;
    std::string detail;
    const bool owned = road.pumpUntil([&] { return road.userClipboardIsBack(&detail); }, 30);
    say("types offered: " + quote(trimmed(capture("timeout 30 wl-paste --list-types 2>/dev/null"))));
    return check("wl-paste reads the 2 MB back under each name", owned, detail);
  }
  title("4. The user's clipboard: another application owns it with text, a PNG and HTML");
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 100000; ++i) png.push_back(static_cast<char>(random()));
  const std::string html = "<p>caf\xc3\xa9 <b>cr\xc3\xa8me</b> \xf0\x9f\x8d\xb0</p>";
  road.userClipboard = {{"UTF8_STRING", text}, {"image/png", png}, {"text/html", html}};

  const fs::path ready = road.scratch / "clipboard-ready";
  std::vector<std::string> argv{road.clipboardOwnerProgram.string(), "own", ready.string()};
  const std::pair<const char*, const std::string*> types[] = {
      {"public.utf8-plain-text", &text}, {"public.png", &png}, {"public.html", &html}};
  for (const auto& [type, bytes] : types) {
    const fs::path file = road.scratch / (std::string("user-") + std::to_string(argv.size()));
    std::ofstream(file, std::ios::binary) << *bytes;
    argv.push_back(type);
    argv.push_back(file.string());
  }
  if (!check("the owning application starts", road.clipboardOwnerProgram.empty() ? false
                                                  : road.clipboardOwner.start(argv, road.scratch / "owner.out")))
    return false;
  if (!check("it owns the clipboard", road.pumpUntil([&] { return fs::exists(ready); }, 30))) return false;
  say("targets offered: " + quote(trimmed(capture("timeout 30 xclip -selection clipboard -o -t TARGETS 2>/dev/null"))));
  std::string detail;
  return check("xclip reads 2 MB of text, a " + std::to_string(png.size()) + "-byte PNG and HTML back",
               road.userClipboardIsBack(&detail), detail);
}

bool theShortcut(Road& road) {
  title("5. The user presses the dictation shortcut, Super+Space (Left Command + Space)");
  road.updateTargetShortcuts(R"([["LeftCmd","Space"]])");
  if (wayland) {
    const bool started = road.startMonitor(onKey);
    if (started) road.stopMonitor();
    say("no Wayland protocol shows a client every key (docs/wayland.md): the host takes the shortcut another way");
    return check("the keyboard monitor says it is not available on this session", !started);
  }
  if (!check("the keyboard monitor starts (XInput2 raw keys, grabs for the shortcut's keys)",
             road.startMonitor(onKey)))
    return false;
  const auto pressed = Clock::now();
  check("xdotool presses it through XTest", run("xdotool keydown Super_L && xdotool keydown space && xdotool keyup space && xdotool keyup Super_L"));
  const bool seen = road.pumpUntil([] { return reports.size() >= 4; }, 10);
  for (const Report& r : reports)
    say(r.name + " (" + std::to_string(r.code) + (r.state == 1 ? ") down" : ") up  ") +
        (r.blocked ? "  → swallowed" : "  → passed"));
  say("four reports " + ms(msSince(pressed)) + " after the press");
  auto report = [](int code, int state) -> const Report* {
    for (const Report& r : reports)
      if (r.code == code && r.state == state) return &r;
    return nullptr;
  };
  const Report* spaceDown = report(49, 1);
  const Report* spaceUp = report(49, 0);
  const Report* commandDown = report(55, 1);
  check("the monitor reports the shortcut", seen && spaceDown && spaceUp && commandDown);
  return check("and swallows its Space (zenity's entry stays empty: checked when it prints)",
               spaceDown && spaceUp && spaceDown->blocked && spaceUp->blocked);
}

bool theInsertion(Road& road) {
  title("6. The dictated text goes in through the clipboard (Control+V)");
  // An emoji with a skin tone, combining marks (e + U+0301, n + U+0303) and plain words.
  const std::string dictated = "Dicte\xcc\x81" "e n\xcc\x83" "a\xc3\xafve \xf0\x9f\x91\x8b\xf0\x9f\x8f\xbd done";
  say("dictated: " + quote(dictated));
  const auto started = Clock::now();
  if (!check("insertText accepts the text", road.insertText(dictated.c_str()) == 1)) return false;
  road.expectedText = dictated;
  // The user's clipboard comes back once zenity has read ours (TARGETS reads are not reads).
  std::string pending;
  const bool back = road.pumpUntil(
      [&] {
        if (wayland) return road.userClipboardIsBack(&pending);
        return capture("timeout 30 xclip -selection clipboard -o -t TARGETS 2>/dev/null").find("image/png") !=
               std::string::npos;
      },
      20);
  say("the user's clipboard was given back " + ms(msSince(started)) + " after insertText (0.5 s after zenity read)");
  // The text is in the field: the cursor after it, as the accessibility tree reports.
  json state;
  const bool read = road.pumpUntil(
      [&] {
        state = json::parse(road.inputString(road.inputState()), nullptr, false);
        return state.is_object() && state.value("beforeText", "") == dictated;
      },
      10);
  say("getCurrentInputState: " + quote(state.dump(), 200));
  // 19 characters: "Dictée ñaïve 👋🏽 done", the combining marks and the skin tone in theirs.
  check("the field holds the dictated text with the cursor after it (indices in characters)",
        read && state.value("startIndex", -1) == 19 && state.value("endIndex", -1) == 19, state.dump());
  std::string detail;
  return check("the user's clipboard came back", back) &&
         check(wayland ? "every MIME type byte for byte" : "every target byte for byte (UTF8_STRING, image/png, text/html)",
               road.userClipboardIsBack(&detail), detail);
}

bool theDeletion(Road& road) {
  title("7. The user says \"delete that\": the last word goes");
  const std::string word = " done";
  // Bytes and characters agree here because the word is plain ASCII, five of each. A word with
  // accents would need a real character count instead of size().
  if (!check("deleteBackward presses Backspace five times", road.deleteBackward(static_cast<int32_t>(word.size())) == 0))
    return false;
  // The same five bytes leave the expectation, 31 down to 26, so it now ends with the emoji.
  // Returning true means the key presses were accepted; their effect shows in the next step.
  road.expectedText.erase(road.expectedText.size() - word.size());
  say("the entry should now read " + quote(road.expectedText) + " (checked by the copy)");
  return true;
}

bool theCopy(Road& road) {
  title("8. The selection is read by a simulated copy (Control+C)");
  check(wayland ? "the user selects the entry's text (Control+A)" : "xdotool selects the entry's text (Control+A)",
        userKeys("ctrl+a"));
  copied.reset();
  const auto started = Clock::now();
  road.copySelection(onCopied);
  const bool answered = road.pumpUntil([] { return copied.has_value(); }, 15);
  say("copied " + (copied ? quote(*copied) : std::string("nothing")) + " in " + ms(msSince(started)));
  check("the copy answers with the entry's text", answered && copied == road.expectedText,
        copied ? quote(*copied) : "no answer");
  std::string detail;
  return check("and the user's clipboard is back, byte for byte", road.userClipboardIsBack(&detail), detail);
}

bool theSelection(Road& road) {
  title("9. The selection, read through accessibility");
  std::string selected;
  // Depends on the Control+A of the step before, since nothing is selected here. The assignment
  // inside the comparison keeps the last reading for the message if the wait fails.
  const bool read = road.pumpUntil([&] { return (selected = road.inputString(road.selectedText())) == road.expectedText; }, 10);
  say("getSelectedText: " + quote(selected));
  return check("it is the whole entry, as Control+A left it", read, quote(selected));
}

bool theDocumentPrints(Road& road) {
  title("10. The user confirms: zenity prints its entry");
  check(wayland ? "the user presses Return" : "xdotool presses Return", userKeys("Return"));
  const bool exited = road.pumpUntil([&] { return road.entry.hasExited(); }, 15);
  if (!check("zenity exits", exited)) return false;
  const std::string printed = trimmed(road.entry.printed());
  say("zenity printed " + quote(printed));
  return check("exactly the dictated text, no space from the shortcut, the last word deleted",
               printed == road.expectedText, quote(printed) + " instead of " + quote(road.expectedText));
}

// The road, in order. New steps (the focused element's context, say) slot in here.
const std::pair<const char*, Step> kRoad[] = {
    {"desktop", theDesktop},     {"document", theDocument},     {"context", theContext},
    {"clipboard", theUsersClipboard}, {"shortcut", theShortcut}, {"insertion", theInsertion},
    {"deletion", theDeletion},   {"copy", theCopy},             {"selection", theSelection},
    {"confirm", theDocumentPrints},
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> libDir;
  Road road;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--lib-dir" && i + 1 < argc) libDir = argv[++i];
    else if (a == "--clipboard-owner" && i + 1 < argc) road.clipboardOwnerProgram = fs::absolute(argv[++i]);
    else if (a == "--wayland") wayland = true;
    else {
      std::fprintf(stderr, "usage: demo_desktop --clipboard-owner PATH | --wayland [--lib-dir DIR]\n");
      return 2;
    }
  }
  const char* privateDesktop = std::getenv("DN_TEST_DESKTOP");
  if (!privateDesktop || std::string(privateDesktop) != "1" || !std::getenv(wayland ? "WAYLAND_DISPLAY" : "DISPLAY")) {
    std::fprintf(stderr, "demo_desktop: runs only inside scripts/with-desktop (it types keys and takes the clipboard)\n");
    return 77;
  }
  if (road.clipboardOwnerProgram.empty() && !wayland) {
    std::fprintf(stderr, "usage: demo_desktop --clipboard-owner PATH [--lib-dir DIR]\n");
    return 2;
  }
  if (wayland) {
    // The session names its desktop as a Plasma session does (XDG_CURRENT_DESKTOP=KDE).
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    kwin = desktop && std::string(desktop) == "KDE";
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path exeDir = fs::canonical("/proc/self/exe").parent_path();
  char scratchTemplate[] = "/tmp/dictation-desktop-demo-XXXXXX";
  road.scratch = mkdtemp(scratchTemplate);
  // The real desktop: the backend is chosen at the platform layer's first use.
  setenv("DN_PLATFORM", "linux", 1);

  std::printf("\033[1mA dictation on the real Linux desktop\033[0m (%s, private to this run)\n",
              wayland ? (kwin ? "Wayland: KWin" : "Wayland: sway") : "X11");
  road.desk = open(searchPath(exeDir, libDir, "platform"), soname("dnplatform", DNPLATFORM_VERSION_MAJOR));
  road.kb = open(searchPath(exeDir, libDir, "tamsel"), soname("tamsel", TAMSEL_VERSION_MAJOR));
  road.input = open(searchPath(exeDir, libDir, "wendrel"), soname("wendrel", WENDREL_VERSION_MAJOR));
  road.context = open(searchPath(exeDir, libDir, "dovrane"), soname("dovrane", DOVRANE_VERSION_MAJOR));
  road.mainFd = road.desk.sym<decltype(&::dnplatform_main_fd)>("dnplatform_main_fd");
  road.dispatch = road.desk.sym<decltype(&::dnplatform_dispatch)>("dnplatform_dispatch");
  road.startMonitor = road.kb.sym<decltype(&::startMonitor)>("startMonitor");
  road.stopMonitor = road.kb.sym<decltype(&::stopMonitor)>("stopMonitor");
  road.updateTargetShortcuts = road.kb.sym<decltype(&::updateTargetShortcuts)>("updateTargetShortcuts");
  road.insertText = road.input.sym<decltype(&::insertText)>("insertText");
  road.deleteBackward = road.input.sym<decltype(&::deleteBackward)>("deleteBackward");
  road.copySelection =
      road.input.sym<decltype(&::getSelectedTextBySimulateCopyAsync)>("getSelectedTextBySimulateCopyAsync");
  road.inputState = road.input.sym<decltype(&::getCurrentInputState)>("getCurrentInputState");
  road.selectedText = road.input.sym<decltype(&::getSelectedText)>("getSelectedText");
  road.freeInputString = road.input.sym<decltype(&::freeString)>("freeString");
  road.appInfo = road.context.sym<decltype(&::getFocusedAppInfo)>("getFocusedAppInfo");
  road.elementInfo = road.context.sym<decltype(&::getFocusedElementInfo)>("getFocusedElementInfo");
  road.relatedContent = road.context.sym<decltype(&::getFocusedElementRelatedContent)>("getFocusedElementRelatedContent");
  road.visibleText = road.context.sym<decltype(&::getFocusedVisibleText)>("getFocusedVisibleText");
  road.freeContextString = road.context.sym<decltype(&::freeString)>("freeString");

  const auto started = Clock::now();
  const char* stoppedAt = nullptr;
  for (const auto& [name, step] : kRoad) {
    if (!step(road)) {
      stoppedAt = name;
      break;
    }
  }
  road.stopMonitor();
  road.entry.stop();
  road.clipboardOwner.stop();
  fs::remove_all(road.scratch);
  if (stoppedAt) std::printf("\nthe road stopped at the %s step\n", stoppedAt);
  std::printf("\n%s: %d passed, %d failed in %s\n", failed || stoppedAt ? "desktop demo FAILED" : "desktop demo",
              passed, failed, ms(msSince(started)).c_str());
  return failed || stoppedAt ? 1 : 0;
}
