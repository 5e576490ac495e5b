// A thousand overlapping asynchronous requests to libdovrane and libbrintel, issued from the
// host's main thread and from two more host threads, while the user types through the
// keyboard monitor and dictated text is inserted. Every request calls back exactly once, on
// the main thread, with a result of its kind; every key is reported exactly once; every
// insertion reaches the document and the user's clipboard comes back. Built under
// ThreadSanitizer this shows the roads free of data races; under AddressSanitizer (with
// LeakSanitizer) free of leaks.
#include "sweep.h"

#include <brintel.h>
#include <dovrane.h>
#include <tamsel.h>
#include <wendrel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>

namespace reliability {
namespace {

// ---- the desktop -------------------------------------------------------------------------

json loadDesktopJson() {
  json area = {{"id", "area"}, {"role", "AXTextArea"}, {"value", "Dear team, "}};
  json window = {{"id", "window"},
                 {"title", "Draft"},
                 {"position", {0, 25}},
                 {"size", {800, 600}},
                 {"windowNumber", 5},
                 {"children",
                  {{{"role", "AXStaticText"}, {"value", "To: everyone"}},
                   area,
                   {{"role", "AXStaticText"}, {"value", "Sent from my desk"}}}}};
  json app = {{"pid", 501},         {"name", "TextEdit"},         {"bundleId", "com.apple.TextEdit"},
              {"windows", {window}}, {"focusedWindow", "window"}, {"mainWindow", "window"},
              {"focusedElement", "area"}};
  json audio = {{"devices",
                 {{{"id", 73}, {"name", "Microphone"}, {"transport", "bltn"}, {"input", {{"channels", {1}}}}},
                  {{"id", 80}, {"name", "Speakers"}, {"transport", "bltn"}, {"output", {{"channels", {2}}}}}}}};
  return {{"applications", {app}},
          {"frontmost", 501},
          {"pasteboard", userPasteboard()},
          {"audio", audio},
          {"power", {{"rootDomain", true}, {"clamshellState", false}}}};
}

// ---- the six kinds of request, each with its own callback ---------------------------------

enum Kind { AppInfo, ElementInfo, VisibleText, RelatedContent, AudioDevices, LidOpen, KindCount };

std::array<Deliveries<std::string>, KindCount>& results() {
  static std::array<Deliveries<std::string>, KindCount> r;
  return r;
}

void onAppInfo(char* text) { results()[AppInfo].add(takeString(text).value_or("<null>")); }
void onElementInfo(char* text) { results()[ElementInfo].add(takeString(text).value_or("<null>")); }
void onVisibleText(char* text) { results()[VisibleText].add(takeString(text).value_or("<null>")); }
void onRelatedContent(char* text) { results()[RelatedContent].add(takeString(text).value_or("<null>")); }
void onAudioDevices(const char* text) {
  results()[AudioDevices].add(takeString(const_cast<char*>(text)).value_or("<null>"));
}
void onLidOpen(int32_t code) { results()[LidOpen].add(std::to_string(code)); }

void request(int kind) {
  switch (kind) {
    case AppInfo: getFocusedAppInfoAsync(onAppInfo); break;
    case ElementInfo: getFocusedElementInfoAsync(onElementInfo); break;
    case VisibleText: getFocusedVisibleTextAsync(200, 0, onVisibleText); break;
    case RelatedContent: getFocusedElementRelatedContentAsync(50, 50, 0, onRelatedContent); break;
    case AudioDevices: getAudioDevicesJSONAsync(onAudioDevices); break;
    case LidOpen: deviceIsLidOpenAsync(onLidOpen); break;
  }
}

// Whether a result is one its kind gives on this desktop (whatever the document holds at
// the moment the request ran).
bool plausible(int kind, const std::string& text) {
  auto object = [&] {
    auto value = json::parse(text, nullptr, false);
    return value.is_object() ? value : json();
  };
  switch (kind) {
    case AppInfo: return object().value("appName", "") == "TextEdit";
    case ElementInfo: return object().value("role", "") == "AXTextArea";
    case VisibleText: return text.rfind("To: everyone", 0) == 0;
    case RelatedContent: return object().value("beforeContent", json()).is_string();
    case AudioDevices: return object().contains("inputDevices") && !object().contains("error");
    case LidOpen: return text == "1";
  }
  return false;
}

// ---- the user's keyboard -------------------------------------------------------------------

struct KeyReport {
  int32_t keyCode;
  int32_t keyState;
  int32_t isBlocked;
};

Deliveries<KeyReport>& keyReports() {
  static Deliveries<KeyReport> d;
  return d;
}

bool onKey(int32_t keyCode, const char*, int32_t keyState, int32_t isBlocked, const char*) {
  keyReports().add({keyCode, keyState, isBlocked});
  return true;
}

constexpr int kKeyA = 0;

// ---- the test --------------------------------------------------------------------------------

constexpr int kRequests = 1000;
constexpr int kFromEachHelper = 300;  // two helper threads; the main thread issues the rest
constexpr int kKeyEvery = 20;         // main-thread requests between two typed keys
constexpr int kInsertEvery = 80;      // main-thread requests between two insertions

class Load : public SweepTest {
 protected:
  void SetUp() override {
    SweepTest::SetUp();
    loadDesktop(loadDesktopJson());
    for (auto& r : results()) r.clear();
    keyReports().clear();
  }
  void TearDown() override {
    stopMonitor();
    SweepTest::TearDown();
  }
};

TEST_F(Load, ThousandOverlappingRequestsWhileTypingAndInserting) {
  ASSERT_TRUE(startMonitor(onKey));
  std::array<std::atomic<int>, KindCount> issued{};

  // Two host threads fire requests as fast as they can.
  std::atomic<bool> go{false};
  std::vector<std::thread> helpers;
  for (int h = 0; h < 2; ++h) {
    helpers.emplace_back([&, h] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kFromEachHelper; ++i) {
        const int kind = (i + h * 3) % KindCount;
        request(kind);
        ++issued[kind];
      }
    });
  }

  // The main thread: requests, the user's keys through the monitor, dictated insertions,
  // and the host's processEvents in between.
  testing::internal::CaptureStdout();  // the libraries' own lines
  go = true;
  int keys = 0;
  std::vector<std::string> inserted;
  const int fromMain = kRequests - 2 * kFromEachHelper;
  for (int i = 0; i < fromMain; ++i) {
    const int kind = i % KindCount;
    request(kind);
    ++issued[kind];
    if (i % kKeyEvery == 0) {
      platform::sim::pressKey(kKeyA, true);
      platform::sim::pressKey(kKeyA, false);
      ++keys;
      processEvents();
    }
    if (i % kInsertEvery == kInsertEvery / 2) {
      inserted.push_back(" word" + std::to_string(inserted.size()) + " ");
      EXPECT_EQ(insertText(inserted.back().c_str()), 1);
      // The paste goes out on the next turn of the main queue; the restore falls due half a
      // second (of platform time) after it.
      processEvents();
      platform::sim::runUntilEventsDelivered();
      platform::clock::advance(1.0);
    }
  }
  for (auto& t : helpers) t.join();

  // Every request answers; then a little longer, to catch any second answer.
  auto answered = [] {
    std::size_t n = 0;
    for (auto& r : results()) n += r.count();
    return n;
  };
  EXPECT_TRUE(serveUntil([&] { return answered() >= static_cast<std::size_t>(kRequests); }, 50.0))
      << answered() << " of " << kRequests << " answered";
  platform::drainGlobalQueues();
  settle();
  stopMonitor();
  drainMainQueue();
  testing::internal::GetCapturedStdout();

  for (int kind = 0; kind < KindCount; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    EXPECT_EQ(results()[kind].count(), static_cast<std::size_t>(issued[kind].load())) << "one callback per request";
    EXPECT_TRUE(results()[kind].allOnMainThread());
    for (const auto& text : results()[kind].values()) EXPECT_TRUE(plausible(kind, text)) << text.substr(0, 200);
  }

  // Each key went down and up once, reported once each, in order, on the main thread; the
  // insertions' Command-V pass the tap too and are reported the same way.
  EXPECT_TRUE(keyReports().allOnMainThread());
  std::vector<KeyReport> typed, pasted;
  for (const auto& r : keyReports().values()) (r.keyCode == kKeyA ? typed : pasted).push_back(r);
  ASSERT_EQ(typed.size(), static_cast<std::size_t>(2 * keys));
  ASSERT_EQ(pasted.size(), 2 * inserted.size());
  for (const auto* reports : {&typed, &pasted}) {
    for (std::size_t i = 0; i < reports->size(); ++i) {
      EXPECT_EQ((*reports)[i].keyState, i % 2 == 0 ? 1 : 0);
      EXPECT_EQ((*reports)[i].isBlocked, 0);
    }
  }
  for (const auto& r : pasted) EXPECT_EQ(r.keyCode, 9);

  // The document got every key and every inserted word; the clipboard is the user's again.
  const std::string document = platform::sim::focusedText().value_or(platform::sim::FocusedText{}).value;
  EXPECT_EQ(std::count(document.begin(), document.end(), 'a'), keys + 2) << document;  // two in "Dear team"
  for (const auto& word : inserted) EXPECT_NE(document.find(word), std::string::npos) << word << " in " << document;
  EXPECT_EQ(observePasteboard(), userPasteboardObserved()) << describe(observePasteboard());
}

}  // namespace
}  // namespace reliability
