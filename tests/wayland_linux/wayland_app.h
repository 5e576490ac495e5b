// A Wayland application of the test's own on the run's compositor (zenity with
// GDK_BACKEND=wayland, foot), started in a process group of its own and always
// ended.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "private_desktop.h"

namespace dn_test {

class WaylandApp {
 public:
  // `output`: a file for its standard output (else /dev/null).
  explicit WaylandApp(std::vector<std::string> argv, const std::string& output = "/dev/null") {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::setenv("GDK_BACKEND", "wayland", 1);
      ::unsetenv("DISPLAY");
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::freopen(output.c_str(), "w", stdout);
      ::freopen("/dev/null", "w", stderr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~WaylandApp() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    if (!waitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(5))) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  WaylandApp(const WaylandApp&) = delete;
  WaylandApp& operator=(const WaylandApp&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace dn_test
