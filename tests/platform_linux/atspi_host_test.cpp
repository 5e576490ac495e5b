// A real GTK 3 host of the libraries (gtk_host/host.py: python3-gi, GTK's own accessibility
// bridge on libatspi, its own GLib main loop serving dnplatform_main_fd) reads another
// application (zenity) on its main thread and on libdovrane's worker, while an outside
// AT-SPI reader (gtk_host/reader.py: python3-gi's Atspi, as a screen reader) reads the
// host's own window. libatspi keeps one state per process, which the host's bridge uses:
// the libraries' reads must leave it alone, or the host's window stops answering readers.
#include "atspi_app.h"

#include <tree_paths.h>

#include <fstream>
#include <sstream>

namespace {

using namespace dn_test;
using json = nlohmann::json;

// The sanitizer runtime this process runs with, if any: a host that loads the libraries of
// a sanitizer build needs it loaded first.
std::string sanitizerRuntime() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (path.find("/libasan.so") != std::string::npos || path.find("/libtsan.so") != std::string::npos) return path;
  }
  return {};
}

// The host's JSON lines with `key`, in order.
std::vector<json> linesWith(const std::string& output, const char* key) {
  std::vector<json> found;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    json j = parse(line);
    if (j.is_object() && j.contains(key)) found.push_back(j[key]);
  }
  return found;
}

TEST(AtspiGtkHost, TheHostsOwnWindowAnswersReadersWhileTheLibrariesRead) {
  DN_REQUIRE_PRIVATE_DESKTOP();
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3 for the GTK host";
  AtspiApp other({"zenity", "--entry", "--title=Other", "--text=Read by the host:", "--entry-text=other text"});
  ASSERT_TRUE(other.ready("AXTextField"));

  std::vector<std::string> argv{"/usr/bin/env"};
  if (const std::string runtime = sanitizerRuntime(); !runtime.empty()) {
    argv.push_back("LD_PRELOAD=" + runtime);
    argv.push_back("ASAN_OPTIONS=detect_leaks=0");
  }
  argv.insert(argv.end(), {"DN_PLATFORM=linux", "/usr/bin/python3", sourcePath("tests/platform_linux/gtk_host/host.py"),
                           besideExecutable(DN_LIBDNPLATFORM), besideExecutable(DN_LIBDOVRANE)});
  X11App host(argv);
  // Ready, with a few of the libraries' reads of the other application behind it (on the
  // main thread and on the worker).
  ASSERT_TRUE(waitFor(
      [&] {
        if (host.outputSoFar().rfind("no GTK 3", 0) == 0) return true;
        return linesWith(host.outputSoFar(), "element").size() >= 3;
      },
      std::chrono::seconds(20)))
      << host.outputSoFar();
  if (host.outputSoFar().rfind("no GTK 3", 0) == 0) GTEST_SKIP() << host.outputSoFar();

  // The outside reader, each call bounded by 2 s, while the host reads and while it idles
  // after its reads. A host whose window stops answering never gives its text to a walk. A
  // host's main thread answers the walk's calls between the libraries' reads it makes, so
  // under a sanitizer on a busy machine a walk can still meet it late (a call out of its
  // bound, or libatspi's copy of the host's tree not fetched in time, which reads as no
  // children): a later walk, as a screen reader makes, then reads it.
  const std::string reader = "/usr/bin/python3 " + sourcePath("tests/platform_linux/gtk_host/reader.py") + " " +
                             std::to_string(host.pid()) + " 2000 2>/dev/null";
  auto readsTheHost = [&](const char* phase) {
    std::string out;
    const bool read = waitFor(
        [&] {
          out = capture(reader);
          json walk = parse(out);
          if (!walk.is_object() || !walk.value("found", false) || walk.contains("error")) return false;
          const auto texts = walk.value("texts", json::array());
          return std::find(texts.begin(), texts.end(), "host text") != texts.end();
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(read) << phase << ", the last walk: " << out;
  };
  readsTheHost("while the host reads");
  auto paused = [&](bool value) {
    const auto answers = linesWith(host.outputSoFar(), "paused");
    return !answers.empty() && answers.back().get<bool>() == value;
  };
  ::kill(host.pid(), SIGUSR1);
  ASSERT_TRUE(waitFor([&] { return paused(true); }, std::chrono::seconds(10))) << host.outputSoFar();
  readsTheHost("while the host idles");
  ::kill(host.pid(), SIGUSR2);
  ASSERT_TRUE(waitFor([&] { return paused(false); }, std::chrono::seconds(10))) << host.outputSoFar();

  // The host's reads of the other application, after the outside reader's, are right.
  const std::size_t before = linesWith(host.outputSoFar(), "element").size();
  ASSERT_TRUE(waitFor([&] { return linesWith(host.outputSoFar(), "element").size() >= before + 2; },
                      std::chrono::seconds(10)))
      << host.outputSoFar();
  const std::string output = host.outputSoFar();
  const auto apps = linesWith(output, "app");
  const auto elements = linesWith(output, "element");
  ASSERT_FALSE(apps.empty());
  EXPECT_EQ(apps.back().value("processId", 0), other.pid()) << apps.back().dump();
  EXPECT_EQ(elements.back().value("role", ""), "AXTextField") << elements.back().dump();
  EXPECT_EQ(elements.back().value("focused", false), true) << elements.back().dump();
}

}  // namespace
