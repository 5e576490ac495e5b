// A real X application under test on the private desktop's X server: started with the
// system's data directories (the run's XDG_DATA_DIRS holds only its desktop entries),
// waited for until its window maps and holds the focus, and killed at the end unless it
// exited. Its standard output goes to a file the test reads.
#pragma once

#include "private_desktop.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dn_test {

class X11App {
 public:
  // `argv` runs with stdout to a file; its window is the first visible one of its pid.
  explicit X11App(std::vector<std::string> argv) {
    output_ = env("DN_DESKTOP_DIR") + "/app-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".out";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
      if (!std::freopen(output_.c_str(), "w", stdout)) ::_exit(126);
      if (!std::freopen("/dev/null", "w", stderr)) ::_exit(126);
      std::vector<char*> args;
      for (auto& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~X11App() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  X11App(const X11App&) = delete;
  X11App& operator=(const X11App&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& window() const { return window_; }

  // Waits (bounded) for the window to map, focuses it and waits until the window manager
  // names it the active window. True when it did.
  bool waitFocused(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const bool mapped = waitFor(
        [&] {
          std::istringstream ids(capture("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null"));
          return static_cast<bool>(ids >> window_);
        },
        limit);
    if (!mapped) return false;
    return waitFor(
        [&] {
          shell("xdotool windowactivate " + window_ + " >/dev/null 2>&1");
          return trim(capture("xdotool getactivewindow 2>/dev/null")) == window_;
        },
        limit);
  }

  // Waits (bounded) for the application to exit; its standard output then.
  std::optional<std::string> waitOutput(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const bool done = waitFor(
        [&] {
          if (exited_) return true;
          int status = 0;
          exited_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
          return exited_;
        },
        limit);
    if (!done) return std::nullopt;
    std::ifstream in(output_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Its standard output so far.
  std::string outputSoFar() const {
    std::ifstream in(output_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::string trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string output_;
  std::string window_;
};

}  // namespace dn_test
