// The private PulseAudio server of scripts/desktop/pulse.sh as tests meet it: shell
// commands (pactl, the script's kill and restart), a real-time feeder for the pipe
// source's fifo, and a fixture that skips outside the private desktop and brings the
// server back after a fault test left it dead or frozen. The tests run through the
// platform's public interface on the linux backend.
#pragma once

#include <dnplatform.h>

#include "tree_paths.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pulse_test {

using Clock = std::chrono::steady_clock;
// The backend's bound on a server wait, with room for a loaded machine.
constexpr double kBoundSeconds = 2.0 + 1.5;

struct Shell {
  int status = -1;
  std::string out;
};

inline Shell shell(const std::string& command) {
  Shell r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 512> buf{};
  while (fgets(buf.data(), buf.size(), p)) r.out += buf.data();
  r.status = pclose(p);
  return r;
}

inline Shell pulseScript(const std::string& action) {
  return shell(dn_test::sourcePath("scripts/desktop/pulse.sh") + " " + action);
}

inline bool serverAnswers() { return shell("timeout 2 pactl info").status == 0; }

// Waits for a condition, polling, at most `seconds`.
template <typename F>
bool eventually(F condition, double seconds = 5.0) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

inline double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Writes mono float audio into the pipe source's fifo in real time: silence, or a tone
// once asked for.
class Feeder {
 public:
  Feeder() {
    const char* fifo = std::getenv("DN_TEST_PULSE_FIFO");
    fd_ = fifo ? ::open(fifo, O_WRONLY | O_NONBLOCK) : -1;
    if (fd_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~Feeder() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // The time the first tone sample went into the fifo.
  Clock::time_point startTone() {
    toneAt_ = Clock::now();
    tone_ = true;
    return toneAt_;
  }

 private:
  void run() {
    constexpr int kRate = 48000, kChunk = 480;  // 10 ms
    std::vector<float> chunk(kChunk);
    auto next = Clock::now();
    int64_t frame = 0;
    while (!done_) {
      const bool tone = tone_;
      for (int i = 0; i < kChunk; ++i, ++frame)
        chunk[i] = tone ? 0.5f * static_cast<float>(std::sin(6.283185307 * 440.0 * frame / kRate)) : 0.0f;
      if (::write(fd_, chunk.data(), chunk.size() * sizeof(float)) < 0 && errno != EAGAIN) return;
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);  // pacing a real-time source, not waiting for a condition
    }
  }
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> done_{false}, tone_{false};
  Clock::time_point toneAt_;
};

class PulseDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(dnplatform_backend()) != "linux" || std::getenv("PULSE_SERVER") == nullptr ||
        std::getenv("DN_TEST_PULSE_DIR") == nullptr)
      GTEST_SKIP() << "runs only inside the private test desktop (scripts/with-desktop, with its PulseAudio) "
                      "on the linux backend (DN_PLATFORM=linux)";
    std::signal(SIGPIPE, SIG_IGN);
    // A fault test before this one may have left the server dead or frozen.
    pulseScript("thaw");
    if (!serverAnswers()) {
      ASSERT_EQ(pulseScript("restart").status, 0);
    }
  }
};

}  // namespace pulse_test
