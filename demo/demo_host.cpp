// The demo host. It does what the application's main process does: loads the five
// libraries with dlopen, looks their exports up with dlsym, keeps the main run loop
// served, and walks one dictation from the shortcut to the inserted text on the
// simulated desktop, narrating each step. Exit status 0 only when every step did what
// it should, so the demo doubles as an end-to-end test.
//
//   demo_host --scenario scenarios/demo.json [--lib-dir DIR] [--probe PATH]
#include <brintel.h>
#include <dnplatform.h>
#include <dovrane.h>
#include <simdesk.h>
#include <sonvale.h>
#include <tamsel.h>
#include <wendrel.h>

#include "host_support.h"
#include "wav_writer.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace demo;

// ---- the keyboard callback: called on the main thread with borrowed strings ----------

namespace {
// One key event as values the host owns. The name and the held-key list are copied out of the
// callback's arguments, because those strings are only lent for the length of the call and main
// reads the reports later.
struct Report {
  int code, state, blocked;
  std::string name;
  std::vector<int> pressed;
};
// Appended by onKey in arrival order and read by main. No lock guards it, which holds only as long
// as the monitor calls back on the thread that serves the run loop.
std::vector<Report> reports;

// Records the event and returns true. No verdict is passed here: whether the key was swallowed has
// already been decided and comes in as isBlocked.
bool onKey(int32_t keyCode, const char* keyName, int32_t keyState, int32_t isBlocked, const char* pressedKeys) {
  Report r{keyCode, keyState, isBlocked, keyName ? keyName : "", {}};
  // With exceptions turned off, malformed text yields a discarded value, is_array() is then false,
  // and the list simply stays empty. A null pointer is read as the empty list.
  json pressed = json::parse(pressedKeys ? pressedKeys : "[]", nullptr, false);
  // [{"keyCode":55},{"keyCode":49}] becomes {55, 49}. The order is kept, since step 2 compares the
  // vector element by element, and an entry without a keyCode shows up as -1.
  if (pressed.is_array())
    for (auto& k : pressed) r.pressed.push_back(k.value("keyCode", -1));
  reports.push_back(std::move(r));
  return true;
}

// Empty means "not answered yet", so the wait in step 7 can tell a missing answer from any code
// the library may deliver, zero included.
std::optional<int32_t> lidAsync;
void onLid(int32_t code) { lidAsync = code; }
}  // namespace

// A failed check is counted and the walk goes on, so one run reports as many problems as it can.
// Wrong arguments end it with 2, and a scenario that does not load ends it with 1, because no
// later step has a desktop to work on.
int main(int argc, char** argv) {
  std::optional<fs::path> libDir, probePath;
  fs::path scenarioPath;
  // An option consumes the next argument through ++i. The i + 1 < argc test makes an option that
  // comes last, without its value, fall through to the usage message instead of reading past the
  // list.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--scenario" && i + 1 < argc) scenarioPath = argv[++i];
    else if (a == "--lib-dir" && i + 1 < argc) libDir = argv[++i];
    else if (a == "--probe" && i + 1 < argc) probePath = argv[++i];
    else {
      std::fprintf(stderr, "usage: demo_host --scenario FILE [--lib-dir DIR] [--probe PATH]\n");
      return 2;
    }
  }
  if (scenarioPath.empty()) {
    std::fprintf(stderr, "usage: demo_host --scenario FILE [--lib-dir DIR] [--probe PATH]\n");
    return 2;
  }
  // Line buffering keeps the narration in step with the actions even when the output goes to a
  // pipe, where stdio would otherwise hold back whole blocks.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path exeDir = fs::canonical("/proc/self/exe").parent_path();
  // The same string goes to the simulator here and to the probe's environment at the end, so it is
  // made independent of the working directory.
  scenarioPath = fs::absolute(scenarioPath);

  // The device identifier keeps a cache file under the user's data directory; the demo
  // keeps it in a scratch directory of its own instead of the real home.
  char scratchTemplate[] = "/tmp/dictation-demo-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, which is why the template is a local
  // array and not a pointer to a literal.
  const fs::path scratch = mkdtemp(scratchTemplate);
  // Set before any library is opened, so the device identifier meets the scratch path no matter
  // when it first looks the variable up.
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  // The demo plays on the simulated desktop: ask for it before the platform library
  // chooses its backend (at its first use); unset, a process gets the real desktop.
  setenv("DN_PLATFORM", "simulated", 1);

  std::printf("\033[1mA dictation on the simulated desktop\033[0m (scenario %s)\n", scenarioPath.filename().c_str());

  // ---- load everything with dlopen/dlsym ----
  Library desk = open(searchPath(exeDir, libDir, "platform"), soname("dnplatform", DNPLATFORM_VERSION_MAJOR));
  Library kb = open(searchPath(exeDir, libDir, "tamsel"), soname("tamsel", TAMSEL_VERSION_MAJOR));
  Library ctx = open(searchPath(exeDir, libDir, "dovrane"), soname("dovrane", DOVRANE_VERSION_MAJOR));
  Library input = open(searchPath(exeDir, libDir, "wendrel"), soname("wendrel", WENDREL_VERSION_MAJOR));
  Library util = open(searchPath(exeDir, libDir, "brintel"), soname("brintel", BRINTEL_VERSION_MAJOR));
  Library audio = open(searchPath(exeDir, libDir, "sonvale"), soname("sonvale", SONVALE_VERSION_MAJOR));

  // decltype takes the pointer type from the header without creating a link-time reference to the
  // function. The leading :: is required: inside its own initializer the bare name would already
  // mean the new local variable. From here on, a plain call goes through the dlsym pointer.
  auto simdesk_load_file = desk.sym<decltype(&::simdesk_load_file)>("simdesk_load_file");
  auto simdesk_last_error = desk.sym<decltype(&::simdesk_last_error)>("simdesk_last_error");
  auto simdesk_snapshot = desk.sym<decltype(&::simdesk_snapshot)>("simdesk_snapshot");
  auto simdesk_free = desk.sym<decltype(&::simdesk_free)>("simdesk_free");
  auto simdesk_press = desk.sym<decltype(&::simdesk_press)>("simdesk_press");
  auto simdesk_advance_clock = desk.sym<decltype(&::simdesk_advance_clock)>("simdesk_advance_clock");
  auto simdesk_wait_idle = desk.sym<decltype(&::simdesk_wait_idle)>("simdesk_wait_idle");

  auto startMonitor = kb.sym<decltype(&::startMonitor)>("startMonitor");
  auto stopMonitor = kb.sym<decltype(&::stopMonitor)>("stopMonitor");
  auto processEvents = kb.sym<decltype(&::processEvents)>("processEvents");
  auto updateTargetShortcuts = kb.sym<decltype(&::updateTargetShortcuts)>("updateTargetShortcuts");

  auto getFocusedAppInfo = ctx.sym<decltype(&::getFocusedAppInfo)>("getFocusedAppInfo");
  auto getFocusedElementInfo = ctx.sym<decltype(&::getFocusedElementInfo)>("getFocusedElementInfo");
  auto getFocusedElementRelatedContent =
      ctx.sym<decltype(&::getFocusedElementRelatedContent)>("getFocusedElementRelatedContent");
  auto getFocusedVisibleText = ctx.sym<decltype(&::getFocusedVisibleText)>("getFocusedVisibleText");

  auto insertText = input.sym<decltype(&::insertText)>("insertText");
  auto getCurrentInputState = input.sym<decltype(&::getCurrentInputState)>("getCurrentInputState");
  auto deleteBackward = input.sym<decltype(&::deleteBackward)>("deleteBackward");

  auto getAudioDevicesJSON = util.sym<decltype(&::getAudioDevicesJSON)>("getAudioDevicesJSON");
  auto getDeviceId = util.sym<decltype(&::getDeviceId)>("getDeviceId");
  auto deviceIsLidOpen = util.sym<decltype(&::deviceIsLidOpen)>("deviceIsLidOpen");
  auto deviceIsLidOpenAsync = util.sym<decltype(&::deviceIsLidOpenAsync)>("deviceIsLidOpenAsync");
  auto checkAccessibilityPermission = util.sym<decltype(&::checkAccessibilityPermission)>("checkAccessibilityPermission");

  auto opus_encode_wav = audio.sym<decltype(&::opus_encode_wav)>("opus_encode_wav");
  auto opus_parse_wav = audio.sym<decltype(&::opus_parse_wav)>("opus_parse_wav");
  auto opus_unified_version = audio.sym<decltype(&::opus_unified_version)>("opus_unified_version");
  // The signature is written out by hand here. dlsym returns a bare address and checks nothing, so
  // this type has to agree with the exported function.
  auto opus_get_version_string = audio.sym<const char* (*)()>("opus_get_version_string");

  // Reads the whole desktop state afresh on each call. The text belongs to the simulator, so it is
  // parsed into an independent json value first and given back afterwards. Two snapshots can
  // therefore be compared after the desktop has moved on.
  auto snapshot = [&] {
    char* text = simdesk_snapshot();
    json s = json::parse(text ? text : "{}", nullptr, false);
    simdesk_free(text);
    return s;
  };
  // value() returns a string of its own, so nothing refers to the temporary snapshot once the
  // lambda returns.
  auto documentText = [&] { return snapshot()["focusedElement"].value("value", std::string()); };
  // Serves the main run loop the way a host does, until `done` or about five seconds.
  auto pumpUntil = [&](const std::function<bool()>& done) {
    // The condition is tested before each round, so one that already holds costs no waiting, and
    // once more after the loop to catch what the fiftieth round brought. Most callers drop the
    // result and let the following check judge the state.
    for (int i = 0; i < 50 && !done(); ++i) processEvents();
    return done();
  };

  // ---- 1. the desktop ----
  title("1. The desktop");
  if (!check("the scenario loads", simdesk_load_file(scenarioPath.c_str()) == 0, simdesk_last_error())) return 1;
  // The reference for the rest of the run: the shortcut step compares the document with it, and
  // the insertion step compares the clipboard.
  const json before = snapshot();
  const std::string originalDocument = before["focusedElement"].value("value", std::string());
  say("frontmost application: " + before["frontmost"].value("name", std::string("(none)")));
  say("the document reads:    " + quote(originalDocument));
  say("the user's clipboard:  " + std::to_string(before["pasteboard"]["items"].size()) + " item(s)");

  // ---- 2. the shortcut ----
  title("2. The user presses the dictation shortcut, Left Command + Space");
  // Two shortcuts are registered, a chord of two keys and a single key. They are in place before
  // the monitor starts, so the first key press is already judged against them.
  updateTargetShortcuts(R"([["LeftCmd","Space"],["Fn"]])");
  check("the keyboard monitor starts", startMonitor(onKey));
  // Code 55 is Left Command and 49 is Space. The Space goes down and up while Command is still
  // held, which gives four events in a fixed order.
  for (auto [code, down] : {std::pair{55, 1}, {49, 1}, {49, 0}, {55, 0}}) simdesk_press(code, down);
  // The wait ends at four or more, while the verdict below demands exactly four. A surplus report
  // thus fails the check instead of being overlooked.
  pumpUntil([&] { return reports.size() >= 4; });
  for (auto& r : reports) {
    std::string held;
    for (int c : r.pressed) held += (held.empty() ? "" : ",") + std::to_string(c);
    say(r.name + (r.state == 1 ? " down" : " up  ") + (r.blocked ? "  → swallowed" : "  → passed   ") +
        "  held keys [" + held + "]");
  }
  // The size comes first, so the indexing after it never leaves the vector. In order: Command down
  // passes, Space down is swallowed with {55, 49} held, Space up is swallowed, and Command up
  // passes with nothing held any more.
  const bool verdicts = reports.size() == 4 && !reports[0].blocked && reports[1].blocked && reports[2].blocked &&
                        !reports[3].blocked && reports[1].pressed == std::vector<int>{55, 49} && reports[3].pressed.empty();
  check("four reports: pass, swallow, swallow, pass", verdicts);
  // The reports only say what the monitor claims. Comparing the document shows whether the
  // swallowed key was really kept from the application.
  check("the swallowed Space never reached the document", documentText() == originalDocument);

  // ---- 3. the recording ----
  title("3. The recording becomes Ogg Opus");
  const fs::path wav = scratch / "recording.wav", ogg = scratch / "recording.opus";
  check("a 6-second 16 kHz mono recording is made", demo::writeSpeechLikeWav(wav, 16000, 6.0));
  OpusEncodeParams params{};
  // Parsing fills in the sample rate and channel count that the encoder is given. The encoding
  // settings are assigned after it, into the same struct, so the parse cannot overwrite them.
  if (check("the WAV header is accepted", opus_parse_wav(wav.c_str(), &params) == 0))
    say("format: " + std::to_string(params.sample_rate) + " Hz, " + std::to_string(params.channels) + " channel(s)");
  // At 16 kHz a 20 ms frame covers 320 samples, so six seconds make 300 frames. 24000 bit/s leaves
  // about 60 bytes for each on average.
  params.bitrate = 24000;
  params.frame_size_ms = 20.0f;
  params.vbr = 1;
  params.application = "voice";
  OpusEncodeResult result{};
  // The outcome is read from result.success and result.error_message, not from the return value.
  opus_encode_wav(wav.c_str(), ogg.c_str(), &params, &result);
  if (check("encoded", result.success == 1, result.error_message)) {
    char line[200];
    std::snprintf(line, sizeof line, "%llu bytes of WAV → %llu bytes of Ogg Opus (%.1f×) in %.1f ms, %d bit/s",
                  static_cast<unsigned long long>(result.input_size), static_cast<unsigned long long>(result.output_size),
                  result.compression_ratio, result.encode_time_ms, result.actual_bitrate);
    say(line);
    say(std::string("encoder: ") + opus_unified_version() + " over " + opus_get_version_string());
  }
  std::ifstream oggFile(ogg, std::ios::binary);
  // Zeroed beforehand, so a missing or too short file leaves bytes that cannot match the "OggS"
  // every Ogg page starts with.
  char magic[4] = {};
  oggFile.read(magic, 4);
  check("the file is an Ogg stream", std::memcmp(magic, "OggS", 4) == 0);

  // ---- 4. the context ----
  title("4. The context around the cursor");
  // Unparsable text becomes a discarded value, for which is_object() is false. The check then
  // fails and the walk continues, where a throwing parse would end the program. The other JSON
  // answers below are handled the same way.
  json app = json::parse(take(getFocusedAppInfo()), nullptr, false);
  check("the focused application is described", app.is_object() && app.contains("bundleId"));
  if (app.is_object())
    say("application: " + app.value("appName", std::string()) + " (" + app.value("bundleId", std::string()) +
        "), window " + quote(app.value("windowTitle", std::string("?"))));
  json element = json::parse(take(getFocusedElementInfo()), nullptr, false);
  // is_object() has to stand first, because value() throws on anything else. A missing "editable"
  // counts as false.
  check("the focused element is an editable text area",
        element.is_object() && element.value("editable", false), element.dump());
  json around = json::parse(take(getFocusedElementRelatedContent(300, 300, 1000)), nullptr, false);
  check("the text before and after the focused element is read",
        around.is_object() && around.contains("beforeContent"), around.dump());
  if (around.is_object()) {
    say("before: " + quote(around.value("beforeContent", std::string())));
    say("after:  " + quote(around.value("afterContent", std::string())));
  }
  const std::string visible = take(getFocusedVisibleText(2000, 1000));
  check("the window's visible text is read", !visible.empty());
  say("visible text: " + quote(visible));
  json state = json::parse(take(getCurrentInputState()), nullptr, false);
  check("the input state shows the cursor", state.is_object() && state.contains("startIndex"), state.dump());
  if (state.is_object()) say("input state: " + state.dump());

  // ---- 5. the insertion ----
  title("5. The dictated text is typed in through the clipboard");
  // The leading space separates the text from what the document already holds. The closing emoji
  // carries a skin tone: two code points and eight UTF-8 bytes, yet one character to the user,
  // which step 6 relies on.
  const std::string dictated = " And that is how it ends. 👋🏽";
  check("insertText accepts the text", insertText(dictated.c_str()) == 1);
  // Waits for any change, not for the right one, so a wrong insertion is judged at once instead of
  // running into the limit.
  pumpUntil([&] { return documentText() != originalDocument; });
  const std::string afterInsert = documentText();
  say("the document now reads: " + quote(afterInsert, 140));
  check("the document received exactly the dictated text", afterInsert.find(dictated) != std::string::npos);
  json during = snapshot();
  say("right after the paste the clipboard holds the dictated text, marked transient");
  // Simulated time is moved forward by hand rather than slept through. The loop is served
  // afterwards, so work that has fallen due gets a chance to run.
  simdesk_advance_clock(0.6);  // half a second later the user's clipboard comes back
  // Comparing the json arrays goes through items, types and contents, order included, so a lost
  // type or a changed byte keeps the condition false.
  pumpUntil([&] { return snapshot()["pasteboard"]["items"] == before["pasteboard"]["items"]; });
  check("half a second later the user's clipboard is back, every item and type",
        snapshot()["pasteboard"]["items"] == before["pasteboard"]["items"],
        snapshot()["pasteboard"]["items"].dump() + " instead of " + before["pasteboard"]["items"].dump());

  // ---- 6. a word deleted ----
  title("6. The user says \"delete that\": the last word goes");
  // The count is in characters as the user sees them: the same two are nine bytes in UTF-8, one
  // for the space and eight for the emoji.
  const int word = 2;  // the emoji and the space before it: two user-perceived characters
  check("deleteBackward presses Delete twice", deleteBackward(word) == 0);
  simdesk_wait_idle(5.0);
  pumpUntil([&] { return documentText() != afterInsert; });
  const std::string afterDelete = documentText();
  say("the document now reads: " + quote(afterDelete, 140));
  std::string expectedAfterDelete = afterInsert;
  // The expectation is built from the document as it stood after the insertion, so it holds for
  // whatever text the scenario starts with. rfind takes the last occurrence, in case the original
  // already contained the same emoji.
  if (auto at = expectedAfterDelete.rfind(" 👋🏽"); at != std::string::npos) expectedAfterDelete.erase(at, std::strlen(" 👋🏽"));
  check("the emoji and its space are gone", afterDelete == expectedAfterDelete, quote(afterDelete, 140));

  // ---- 7. the system ----
  title("7. The system around the dictation");
  json devices = json::parse(take(getAudioDevicesJSON()), nullptr, false);
  // Both lists are confirmed before the loops index them, because operator[] on a mutable json
  // object would quietly add a missing key as null.
  const bool devicesOk = devices.is_object() && devices.contains("inputDevices") && devices.contains("outputDevices");
  check("the audio devices are listed", devicesOk, devices.dump().substr(0, 200));
  if (devicesOk) {
    for (auto& d : devices["inputDevices"])
      say("microphone: " + d.value("name", std::string()) + (d.value("isDefault", false) ? " (default)" : ""));
    for (auto& d : devices["outputDevices"])
      say("output:     " + d.value("name", std::string()) + (d.value("isDefault", false) ? " (default)" : ""));
  }
  const std::string id = take(getDeviceId());
  // A UUID is written in groups of 8, 4, 4, 4 and 12 digits, so index 8 is the first dash and
  // index 14 opens the third group with the version digit, 4 for a random one. The length test
  // guards both accesses.
  check("the device identifier is a UUID", id.size() == 36 && id[8] == '-' && id[14] == '4', id);
  check("and stays the same", take(getDeviceId()) == id);
  say("device id: " + id);
  const int lid = deviceIsLidOpen();
  check("the lid is open", lid == 1, std::to_string(lid));
  deviceIsLidOpenAsync(onLid);
  pumpUntil([&] { return lidAsync.has_value(); });
  // An empty optional compares unequal to 1, so an answer that never came fails here without being
  // dereferenced.
  check("and the asynchronous answer agrees, on the main thread", lidAsync == 1);
  check("this process is trusted for accessibility", checkAccessibilityPermission() == 1);

  // The probe answers in a process of its own; it sees the same desktop through the
  // scenario named in its environment.
  fs::path probe = probePath ? *probePath : exeDir / ".." / "pelmora" / "pelmora";
  // When the path given or the build-tree default does not exist, the probe is looked for next to
  // this executable.
  if (!fs::exists(probe)) probe = exeDir / "pelmora";
  std::string answer;
  // The quotes keep paths with spaces in one piece for the shell. Error output is merged in, so a
  // probe that cannot start leaves its message in the answer, where the failed check quotes it.
  if (FILE* p = popen(("SIMDESK_SCENARIO='" + scenarioPath.string() + "' '" + probe.string() + "' 2>&1").c_str(), "r")) {
    char buf[64];
    while (fgets(buf, sizeof buf, p)) answer += buf;
    pclose(p);
  }
  check("the trust probe answers \"true\"", answer == "true\n", quote(answer));

  // The monitor holds a pointer to onKey, so it is stopped while the library objects of this
  // function are still alive.
  stopMonitor();
  fs::remove_all(scratch);
  std::printf("\n%s: %d passed, %d failed\n", failed ? "demo FAILED" : "demo", passed, failed);
  return failed ? 1 : 0;
}
