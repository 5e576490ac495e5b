// Speed of KWin's legs of the dictation road, inside a KWin desktop of its own
// (DN_DESKTOP_WAYLAND=kwin scripts/with-desktop build/default/bench/linux/bench_kwin_paste).
// Each figure is a latency across processes (KWin, zenity with GDK_BACKEND=wayland,
// wl-clipboard), taken sample by sample, reported as median and 99th percentile:
//   the paste chord (Control+V from the seat's keymap through fake input) → zenity's read
//     of our data-control selection (its `send`, the read receipt);
//   snapshot and restore of another client's clipboard of 2 MB and 50 MB (wl-copy).
//
//   bench_kwin_paste [--pastes N]
#include <platform/pasteboard.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "latency.h"
#include "wayland/datacontrol/clipboard.h"
#include "wayland/fakeinput/fake_input.h"
#include "wayland/keyboard/seat_keymap.h"
#include "wayland/plasmawindows/windows.h"

namespace {

namespace pb = platform::pasteboard;
namespace wl = platform::linuxdesk::wayland;
namespace fi = platform::linuxdesk::wayland::fakeinput;
using dn_bench::Clock;

using dn_bench::msBetween;
using dn_bench::report;

bool waitFor(const std::function<bool()>& done, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::fflush(nullptr);  // the child would write out what our buffer holds
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::setenv("GDK_BACKEND", "wayland", 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::freopen("/dev/null", "w", stdout);
    ::freopen("/dev/null", "w", stderr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  if (!waitFor([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 5)) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

bool active(pid_t pid) {
  const auto windows = wl::plasmawindows::toplevels();
  if (!windows) return false;
  for (const auto& t : *windows)
    if (t.pid == pid && t.activated) return true;
  return false;
}

void pastes(int count) {
  auto& board = wl::pasteboard::generalPasteboard();
  const auto keymap = wl::currentSeatKeymap();
  const auto control = keymap ? wl::modifierKey(*keymap, wl::Modifier::Control) : std::nullopt;
  const auto v = keymap ? wl::keyForKeysym(*keymap, XKB_KEY_v) : std::nullopt;
  if (!control || !v) {
    std::fprintf(stderr, "bench: no seat keymap with Control and v\n");
    return;
  }
  const pid_t zenity = spawn({"zenity", "--entry", "--title", "bench"});
  if (!waitFor([&] { return active(zenity); }, 10)) {
    std::fprintf(stderr, "bench: zenity did not come up\n");
    end(zenity);
    return;
  }
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    if (!board.setStringForType("dictated " + std::to_string(i) + " ", pb::kTypeString)) continue;
    const long reads = board.contentsReadCount().value_or(0);
    const auto start = Clock::now();
    if (!fi::send({{control->key - 8, true}, {v->key - 8, true}, {v->key - 8, false}, {control->key - 8, false}})) {
      std::fprintf(stderr, "bench: fake input failed\n");
      break;
    }
    if (!waitFor([&] { return board.contentsReadCount().value_or(0) > reads; }, 5)) {
      std::fprintf(stderr, "bench: zenity never read the paste\n");
      break;
    }
    ms.push_back(msBetween(start, Clock::now()));
  }
  report("paste chord (fake input) -> zenity has read", ms);
  board.clearContents();
  end(zenity);
}

void snapshots(std::size_t size, const char* name) {
  auto& board = wl::pasteboard::generalPasteboard();
  std::string text(size, 'x');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
  const std::string path = "/tmp/dn-bench-kwin-" + std::to_string(::getpid());
  std::ofstream(path, std::ios::binary) << text;
  std::vector<double> save, restore;
  for (int run = 0; run < 3; ++run) {
    std::fflush(nullptr);
    const pid_t owner = ::fork();
    if (owner == 0) {
      ::setsid();
      ::freopen(path.c_str(), "r", stdin);
      ::freopen("/dev/null", "w", stdout);
      ::execlp("wl-copy", "wl-copy", "--foreground", "--type", "text/plain", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const long before = board.changeCount();
    if (!waitFor([&] { return board.changeCount() != before; }, 10)) {
      std::fprintf(stderr, "bench: wl-copy did not take the clipboard\n");
      end(owner);
      break;
    }
    auto start = Clock::now();
    std::vector<std::pair<std::string, std::string>> saved;
    if (auto items = board.pasteboardItems(); items && !items->empty())
      for (const auto& type : items->front()->types())
        if (auto bytes = items->front()->dataForType(type)) saved.emplace_back(type, *bytes);
    save.push_back(msBetween(start, Clock::now()));
    std::size_t bytes = 0;
    for (const auto& [type, data] : saved) bytes += data.size();
    if (bytes < size) std::fprintf(stderr, "bench: the snapshot held only %zu bytes\n", bytes);
    start = Clock::now();
    auto item = wl::pasteboard::newItem();
    for (const auto& [type, data] : saved) item->setDataForType(data, type);
    if (!board.writeObjects({item})) std::fprintf(stderr, "bench: the restore failed\n");
    restore.push_back(msBetween(start, Clock::now()));
    end(owner);
  }
  std::remove(path.c_str());
  report((std::string("snapshot, ") + name + " text (wl-copy)").c_str(), save);
  report((std::string("restore, ") + name + " text").c_str(), restore);
  board.clearContents();
}

}  // namespace

int main(int argc, char** argv) {
  int count = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pastes" && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_kwin_paste [--pastes N]\n");
      return 2;
    }
  }
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (!std::getenv("DN_TEST_DESKTOP") || !desktop || std::string(desktop) != "KDE") {
    std::fprintf(stderr, "bench_kwin_paste: runs inside DN_DESKTOP_WAYLAND=kwin scripts/with-desktop\n");
    return 2;
  }
  if (!fi::available()) {
    std::fprintf(stderr, "bench_kwin_paste: KWin offers this program no fake input (docs/wayland.md)\n");
    return 1;
  }
  std::printf("KWin desktop, display %s\n", std::getenv("WAYLAND_DISPLAY"));
  pastes(count);
  snapshots(2 << 20, "2 MB");
  snapshots(50 << 20, "50 MB");
  fi::releaseAll();
  return 0;
}
