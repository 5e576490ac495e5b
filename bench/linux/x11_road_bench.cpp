// Speed of the dictation road on the real X11 desktop (or, with --wayland, on sway), inside scripts/with-desktop (run it
// with scripts/bench-desktop). Not Google Benchmark: each figure is a latency across
// processes (the X server, zenity, xclip), taken sample by sample, reported as median and
// 99th percentile:
//   key press (XTest) → the host's keyboard callback, the host serving its main loop through
//     dnplatform_main_fd + dnplatform_dispatch: an observed key and a grabbed one;
//   insertText → zenity's read of the dictated text (GTK inserts it as the data arrives);
//   an application's late read → the user's clipboard restored;
//   snapshot and restore of a clipboard of 2 MB and 50 MB of text plus a PNG and HTML.
//
//   bench_x11_road --clipboard-owner PATH [--keys N] [--inserts N] [--late N]
#include <dnplatform.h>
#include <tamsel.h>

#include "latency.h"
#include "pasteboard_snapshot.h"
#include "text_insertion.h"

#include <platform/events.h>
#include <platform/pasteboard.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Times the path from a key press to the pasted text and back to the restored clipboard, with real
// processes at both ends. The main thread plays the host: nearly every wait goes through
// pumpUntil, which keeps dispatching the library's events while it watches a condition, since
// callbacks and clipboard service depend on that loop. Each group collects samples in milliseconds
// and hands them to report. The groups run one after another and share the desktop's keyboard,
// focus and clipboard, so each one winds down its own helpers before the next starts.
extern char** environ;

namespace {

// On sway (--wayland, DN_DESKTOP_WAYLAND=sway): no keyboard monitor rows (no Wayland protocol
// shows every key), zenity with GDK_BACKEND=wayland focused as sway says, wl-paste the late
// reader, wl-copy the user's clipboard (its text alone: one type under five MIME names).
bool wayland = false;

namespace fs = std::filesystem;
namespace pb = platform::pasteboard;
using dn_bench::Clock;

using dn_bench::msBetween;
using dn_bench::report;

// Serves the main loop as a host with its own event loop does, until `done` or `seconds`.
bool pumpUntil(const std::function<bool()>& done, double seconds, int pollMs = 50) {
  const int fd = dnplatform_main_fd();
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the deadline, so one that came true during the last dispatch
  // still counts as success.
  while (!done()) {
    if (Clock::now() > deadline) return false;
    // pollMs limits how late a condition that does not wake this descriptor is noticed; callers
    // that time such a condition pass 1.
    pollfd ready{fd, POLLIN, 0};
    ::poll(&ready, 1, pollMs);
    // Runs after a timeout as well as after an event, so dispatching never depends on what poll
    // returned.
    dnplatform_dispatch();
  }
  return true;
}

// Blocks until the command closes its output and dispatches nothing meanwhile. The result keeps
// its trailing newline, and is empty if the pipe cannot be opened.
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

pid_t spawn(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
  const std::string command = [&] {
    // With exec the program replaces bash and keeps its pid, so the returned pid is the one to
    // search windows by, kill and wait for. Arguments are put in single quotes and must not
    // contain one.
    std::string c = "exec";
    for (const auto& a : argv) c += " '" + a + "'";
    return c + " >'" + out + "' 2>/dev/null";
  }();
  const char* args[] = {"bash", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  ::posix_spawnp(&pid, "bash", nullptr, nullptr, const_cast<char**>(args), environ);
  return pid;
}
void finish(pid_t pid) {
  // kill would take 0 as the whole process group and -1 as every process it may signal, so a
  // failed start must stop here.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// ---- key press → callback --------------------------------------------------------------

std::atomic<int> gWantCode{-1}, gWantState{-1};
// Holds a time for the current sample only once gArrived is true.
Clock::time_point gSeen;
bool gArrived = false;
bool onKey(int32_t keyCode, const char*, int32_t keyState, int32_t, const char*) {
  // Only the first matching event sets the time; a repeat of a held key cannot move it.
  if (keyCode == gWantCode && keyState == gWantState && !gArrived) {
    gSeen = Clock::now();
    gArrived = true;
  }
  return true;
}

// xKey is the X keycode to send and macCode the code the callback reports for the same key.
// Releases are awaited but not recorded, so that every sample starts with the key up. On a timeout
// the samples gathered so far are returned.
std::vector<double> keyLatencies(Display* keys, unsigned xKey, int macCode, int samples) {
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    for (bool down : {true, false}) {
      gWantCode = macCode;
      gWantState = down ? 1 : 0;
      gArrived = false;
      const auto sent = Clock::now();
      XTestFakeKeyEvent(keys, xKey, down, 0);
      // Xlib buffers requests, and the pump serves a different descriptor, so without the flush
      // the event could stay unsent.
      XFlush(keys);
      if (!pumpUntil([] { return gArrived; }, 5, 100)) {
        std::fprintf(stderr, "bench: key %u %s never reached the callback\n", xKey, down ? "down" : "up");
        return ms;
      }
      if (down) ms.push_back(msBetween(sent, gSeen));
    }
  }
  return ms;
}

void keyBenchmarks(int samples) {
  Display* keys = XOpenDisplay(nullptr);
  if (!keys) return;
  updateTargetShortcuts(R"([["LeftCmd","Space"]])");
  if (!startMonitor(&onKey)) {
    std::fprintf(stderr, "bench: the keyboard monitor did not start\n");
    return;
  }
  report("key press → callback, observed key (A)", keyLatencies(keys, 38, 0, samples));
  XTestFakeKeyEvent(keys, 133, True, 0);  // Super held: Space is the grabbed shortcut key
  XFlush(keys);
  report("key press → callback, grabbed key (Space with Super)", keyLatencies(keys, 65, 49, samples));
  // Super was held through all the Space samples; left down, it would modify the keys of the later
  // groups.
  XTestFakeKeyEvent(keys, 133, False, 0);
  XSync(keys, False);
  // The condition is never true, so this simply serves the loop for 0.2 s, letting the last events
  // arrive before the monitor stops.
  pumpUntil([] { return false; }, 0.2);
  stopMonitor();
  XCloseDisplay(keys);
}

// ---- insertText → zenity's read; late read → restore -------------------------------------

// Zenity's entry, mapped and focused (bounded waits); its pid, or -1.
int swayFocusedPid() {
  // swaymsg's tree, the focused node's "pid" (the first after `"focused": true`).
  const std::string tree = capture("swaymsg -t get_tree 2>/dev/null");
  for (std::size_t at = tree.find("\"focused\": true"); at != std::string::npos;
       at = tree.find("\"focused\": true", at + 1)) {
    const std::size_t pid = tree.find("\"pid\": ", at);
    const std::size_t next = tree.find("\"focused\"", at + 1);
    if (pid != std::string::npos && (next == std::string::npos || pid < next)) return std::atoi(tree.c_str() + pid + 7);
  }
  return 0;
}

pid_t focusedZenity(const fs::path& out) {
  if (wayland) {
    ::setenv("GDK_BACKEND", "wayland", 1);
    ::setenv("XDG_DATA_DIRS_SAVED", std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "", 1);
    ::setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
    const pid_t pid = spawn({"zenity", "--entry", "--title", "bench"}, out.string());
    ::setenv("XDG_DATA_DIRS", std::getenv("XDG_DATA_DIRS_SAVED"), 1);
    ::unsetenv("GDK_BACKEND");
    if (!pumpUntil([&] { return swayFocusedPid() == pid; }, 30)) {
      finish(pid);
      return -1;
    }
    return pid;
  }
  ::setenv("XDG_DATA_DIRS_SAVED", std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "", 1);
  ::setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
  const pid_t pid = spawn({"zenity", "--entry", "--title", "bench"}, out.string());
  ::setenv("XDG_DATA_DIRS", std::getenv("XDG_DATA_DIRS_SAVED"), 1);
  std::string window;
  const bool mapped = pumpUntil(
      [&] {
        std::istringstream ids(capture("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
        return static_cast<bool>(ids >> window);
      },
      30);
  const bool focused = mapped && pumpUntil(
                                     [&] {
                                       std::system(("xdotool windowactivate " + window + " >/dev/null 2>&1").c_str());
                                       std::string active = capture("xdotool getactivewindow 2>/dev/null");
                                       while (!active.empty() && active.back() == '\n') active.pop_back();
                                       return active == window;
                                     },
                                     30);
  if (!focused) {
    finish(pid);
    return -1;
  }
  return pid;
}

void insertBenchmarks(const fs::path& scratch, int samples) {
  pb::Pasteboard& board = pb::generalPasteboard();
  const pid_t zenity = focusedZenity(scratch / "zenity.out");
  if (zenity < 0) {
    std::fprintf(stderr, "bench: zenity did not come up\n");
    return;
  }
  std::vector<double> toRead;
  for (int i = 0; i < samples; ++i) {
    const long reads = board.contentsReadCount().value_or(0);
    const long changes = board.changeCount();
    const auto start = Clock::now();
    if (!wendrel::insertText("x")) {
      std::fprintf(stderr, "bench: insertText failed\n");
      break;
    }
    if (!pumpUntil([&] { return board.contentsReadCount().value_or(0) > reads; }, 10, 1)) {
      std::fprintf(stderr, "bench: zenity never read the paste\n");
      break;
    }
    toRead.push_back(msBetween(start, Clock::now()));
    // The restore (0.5 s later) changes the clipboard's count twice more: clear and write.
    pumpUntil([&] { return board.changeCount() > changes + 2; }, 10);
  }
  if (!wayland) std::system("xdotool key Return >/dev/null 2>&1");
  else {
    // Return through the platform's own posting (the user's keyboard is not ours to drive here).
    auto source = platform::events::createEventSource(platform::events::kEventSourceStateCombinedSessionState);
    for (bool down : {true, false}) {
      auto event = platform::events::createKeyboardEvent(source.get(), 36, down);
      platform::events::post(platform::events::kHIDEventTap, event.get());
    }
  }
  pumpUntil([&] { return ::waitpid(zenity, nullptr, WNOHANG) == zenity; }, 10);
  std::ifstream in(scratch / "zenity.out");
  std::string printed;
  std::getline(in, printed);
  report("insertText → zenity has read the text", toRead);
  std::printf("%-58s %zu of %zu characters in the entry\n", "  (zenity printed)", printed.size(), toRead.size());
  finish(zenity);
}

void lateReadBenchmarks(int samples) {
  pb::Pasteboard& board = pb::generalPasteboard();
  std::vector<double> readToRestore;
  for (int i = 0; i < samples; ++i) {
    const long reads = board.contentsReadCount().value_or(0);
    wendrel::insertText("late");  // no window takes Control+V: only the late reader reads
    const long written = board.changeCount();
    std::thread reader([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      capture(wayland ? "timeout 10 wl-paste --no-newline --type 'text/plain;charset=utf-8' >/dev/null 2>&1"
                      : "timeout 10 xclip -selection clipboard -o -t UTF8_STRING >/dev/null 2>&1");
    });
    Clock::time_point read{}, restored{};
    pumpUntil(
        [&] {
          const auto now = Clock::now();
          if (read == Clock::time_point{} && board.contentsReadCount().value_or(0) > reads) read = now;
          if (board.changeCount() > written) restored = now;
          return restored != Clock::time_point{};
        },
        10, 1);
    reader.join();
    if (read != Clock::time_point{} && restored != Clock::time_point{}) readToRestore.push_back(msBetween(read, restored));
  }
  report("late read (1 s) → the user's clipboard back", readToRestore);
}

// ---- snapshot and restore ----------------------------------------------------------------

void snapshotBenchmarks(const fs::path& scratch, const fs::path& owner) {
  pb::Pasteboard& board = pb::generalPasteboard();
  std::mt19937 random(3);
  for (std::size_t size : {std::size_t{2} << 20, std::size_t{50} << 20}) {
    std::string text(size, 'a');
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    std::string png = "\x89PNG\r\n\x1a\n";
    for (int i = 0; i < 200000; ++i) png.push_back(static_cast<char>(random()));
    const std::pair<const char*, const std::string*> types[] = {
        {pb::kTypeString, &text}, {pb::kTypePNG, &png}, {pb::kTypeHTML, nullptr}};
    std::vector<double> saves, restores;
    if (wayland) {
      const fs::path file = scratch / "wl-text";
      std::ofstream(file, std::ios::binary) << text;
      for (int rep = 0; rep < 3; ++rep) {
        board.clearContents();  // the last restore left our copy on the clipboard: wait for wl-copy's
        const pid_t pid = spawn({"sh", "-c", "exec wl-copy --foreground < '" + file.string() + "'"});
        if (!pumpUntil([&] { return board.stringForType(pb::kTypeString).value_or("").size() == size; }, 60)) {
          std::fprintf(stderr, "bench: wl-copy did not take the clipboard\n");
          finish(pid);
          return;
        }
        const auto t0 = Clock::now();
        const wendrel::PasteboardSnapshot snapshot = wendrel::savePasteboard();
        const auto t1 = Clock::now();
        wendrel::restorePasteboard(snapshot);
        const auto t2 = Clock::now();
        saves.push_back(msBetween(t0, t1));
        restores.push_back(msBetween(t1, t2));
        finish(pid);
      }
      const std::string label = std::to_string(size >> 20) + " MB text (wl-copy: 5 MIME names)";
      report(("snapshot, " + label).c_str(), saves);
      report(("restore,  " + label).c_str(), restores);
      continue;
    }
    for (int rep = 0; rep < 3; ++rep) {
      const fs::path ready = scratch / ("ready-" + std::to_string(size) + "-" + std::to_string(rep));
      std::vector<std::string> argv{owner.string(), "own", ready.string()};
      for (const auto& [type, bytes] : types) {
        const fs::path file = scratch / (std::string("t") + std::to_string(argv.size()));
        std::ofstream(file, std::ios::binary) << (bytes ? *bytes : std::string("<p>caf\xc3\xa9</p>"));
        argv.push_back(type);
        argv.push_back(file.string());
      }
      const pid_t pid = spawn(argv);
      if (!pumpUntil([&] { return fs::exists(ready); }, 60)) {
        std::fprintf(stderr, "bench: the clipboard owner did not come up\n");
        finish(pid);
        return;
      }
      const auto t0 = Clock::now();
      const wendrel::PasteboardSnapshot snapshot = wendrel::savePasteboard();
      const auto t1 = Clock::now();
      wendrel::restorePasteboard(snapshot);
      const auto t2 = Clock::now();
      std::size_t bytes = 0;
      for (const auto& item : snapshot)
        for (const auto& [type, data] : item.data) bytes += data.size();
      if (bytes < size + png.size()) std::fprintf(stderr, "bench: the snapshot held only %zu bytes\n", bytes);
      saves.push_back(msBetween(t0, t1));
      restores.push_back(msBetween(t1, t2));
      finish(pid);
    }
    const std::string label = std::to_string(size >> 20) + " MB text + 200 kB PNG + HTML";
    report(("snapshot, " + label).c_str(), saves);
    report(("restore,  " + label).c_str(), restores);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path owner;
  int keys = 300, inserts = 30, late = 10;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--clipboard-owner" && i + 1 < argc) owner = argv[++i];
    else if (a == "--keys" && i + 1 < argc) keys = std::atoi(argv[++i]);
    else if (a == "--inserts" && i + 1 < argc) inserts = std::atoi(argv[++i]);
    else if (a == "--late" && i + 1 < argc) late = std::atoi(argv[++i]);
    else if (a == "--wayland") wayland = true;
    else {
      std::fprintf(stderr, "usage: bench_x11_road --clipboard-owner PATH | --wayland [--keys N] [--inserts N] [--late N]\n");
      return 2;
    }
  }
  const char* desktop = std::getenv("DN_TEST_DESKTOP");
  if (!desktop || std::string(desktop) != "1" || (owner.empty() && !wayland)) {
    std::fprintf(stderr, "bench_x11_road: runs inside scripts/with-desktop (scripts/bench-desktop)\n");
    return 2;
  }
  ::setenv("DN_PLATFORM", "linux", 1);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  char scratchTemplate[] = "/tmp/x11-road-bench-XXXXXX";
  const fs::path scratch = mkdtemp(scratchTemplate);
  std::printf("backend %s, display %s\n", dnplatform_backend(),
              std::getenv(wayland ? "WAYLAND_DISPLAY" : "DISPLAY"));
  if (!wayland) keyBenchmarks(keys);
  insertBenchmarks(scratch, inserts);
  lateReadBenchmarks(late);
  snapshotBenchmarks(scratch, owner);
  fs::remove_all(scratch);
  return 0;
}
