// Muting the default output device: writes without reading, failure lines, -1 when unreadable.
#include <brintel.h>

#include <platform/core_audio.h>
#include <platform/sim/core_audio.h>

#include "test_support.h"

namespace {

using brintel_test::DesktopTest;
using brintel_test::loadDesktop;
using brintel_test::stdoutLines;
namespace ca = platform::core_audio;
namespace sim = platform::sim::core_audio;
using Lines = std::vector<std::string>;

// Checks muteAudio, unmuteAudio and isAudioMuted against simulated audio hardware. Tests load
// devices, call an export while capturing its output, then compare the result, the printed lines
// and the control's stored value, which is read through the simulator and not through the exports.
// The address built here, the mute property in the output scope, is the one used for those direct
// checks. Device 103 is the default output in the fixture's scenario; the failure table replaces
// that desktop with its own device 30.
ca::AudioObjectPropertyAddress outputMute() {
  return {ca::kAudioDevicePropertyMute, ca::kAudioObjectPropertyScopeOutput, ca::kAudioObjectPropertyElementMain};
}

class OutputMute : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    brintel_test::loadDesktopFile("audio_desk_setup.json");  // default output: AirPods (103)
  }
};

TEST_F(OutputMute, MuteAndUnmuteWriteTheDefaultOutputsControl) {
  // Empties the call log, so that the loop below judges muteAudio's own calls. isAudioMuted does
  // read the control, so it must stay after that loop.
  sim::clearCalls();
  int32_t result = 0;
  EXPECT_EQ(stdoutLines([&] { result = muteAudio(); }), Lines{"System audio muted successfully."});
  EXPECT_EQ(result, 1);
  EXPECT_EQ(sim::propertyUInt32(103, outputMute()), 1u);
  // It writes without reading the control first.
  for (const auto& call : sim::calls())
    EXPECT_FALSE(call.operation == sim::Operation::Read && call.address.mSelector == ca::kAudioDevicePropertyMute);
  EXPECT_EQ(isAudioMuted(), 1);

  // Muting again writes again.
  sim::clearCalls();
  // The control already holds 1 here. A shortcut that skipped the redundant write would leave the
  // write count at 0.
  EXPECT_EQ(stdoutLines([&] { result = muteAudio(); }), Lines{"System audio muted successfully."});
  int writes = 0;
  for (const auto& call : sim::calls()) writes += call.operation == sim::Operation::Write;
  EXPECT_EQ(writes, 1);

  EXPECT_EQ(stdoutLines([&] { result = unmuteAudio(); }), Lines{"System audio unmuted successfully."});
  EXPECT_EQ(result, 1);
  EXPECT_EQ(sim::propertyUInt32(103, outputMute()), 0u);
  // A successful query prints nothing, unlike a successful mute or unmute.
  EXPECT_EQ(stdoutLines([&] { result = isAudioMuted(); }), Lines{});
  EXPECT_EQ(result, 0);
}

// The exports must look up the default device on each call. With a remembered id, the second mute
// would reach 103 again and leave 80 at 0.
TEST_F(OutputMute, FollowsTheDefaultOutputDeviceAtOnce) {
  int32_t result = 0;
  stdoutLines([&] { result = muteAudio(); });
  ASSERT_EQ(result, 1);
  sim::setDefaultDevice(true, 80);
  EXPECT_EQ(isAudioMuted(), 0);  // the speakers were never muted
  stdoutLines([&] { result = muteAudio(); });
  ASSERT_EQ(result, 1);
  EXPECT_EQ(sim::propertyUInt32(80, outputMute()), 1u);
  EXPECT_EQ(sim::propertyUInt32(103, outputMute()), 1u);
  stdoutLines([&] { result = unmuteAudio(); });
  ASSERT_EQ(result, 1);
  EXPECT_EQ(sim::propertyUInt32(80, outputMute()), 0u);
  EXPECT_EQ(sim::propertyUInt32(103, outputMute()), 1u);  // untouched: no longer the default
}

TEST_F(OutputMute, AControlReadingTwoIsNotMuted) {
  // The four bytes are 2 in little-endian order. The query therefore cannot be a plain test for
  // nonzero.
  ASSERT_TRUE(sim::setPropertyBytes(103, outputMute(), {2, 0, 0, 0}, true, true));
  EXPECT_EQ(isAudioMuted(), 0);
}

// A broken piece of the hardware, and what each export reports.
struct MuteCase {
  const char* name;
  std::string audioSection;
  // Holds the causes without the closing "Failed to mute" line, which the loop appends. Empty
  // means that muting is expected to succeed.
  Lines muteLines;  // muteAudio's output; unmuteAudio prints the same causes
  Lines queryLines;  // isAudioMuted's output afterwards
  int32_t queried;   // and its result
};

TEST_F(OutputMute, EveryFailureIsReportedWithItsStatus) {
  // An unfinished JSON object: the rows that use it append the properties array and the closing
  // brace.
  const std::string device = R"({"id": 30, "output": {"mute": 0}, "properties": )";
  // A four-character status is printed as the number its bytes form, first character highest:
  // "who?" is 0x77686F3F, or 2003332927, and "nope" is 1852797029. A numeric one such as -50
  // appears unchanged. The row that is not settable starts muted, so its query gives 1 although
  // muting fails.
  const std::vector<MuteCase> table = {
      {"default output unreadable",
       R"({"devices": [{"id": 30, "output": {"mute": 0}}], "system": {"properties": [{"selector": "dOut", "readStatus": "who?"}]}})",
       {"Error: Could not get default output device ID. Status: 2003332927"},
       {"Error: Could not get default output device ID. Status: 2003332927"}, -1},
      {"default output short",
       R"({"devices": [{"id": 30, "output": {"mute": 0}}], "system": {"properties": [{"selector": "dOut", "hex": "1e00"}]}})",
       {"Error: Could not get default output device ID. Status: 561211770"},
       {"Error: Could not get default output device ID. Status: 561211770"}, -1},
      {"no default output", R"({"devices": [{"id": 30, "output": {"mute": 0}}], "defaultOutput": null})",
       {"Error: The mute property for the default output device cannot be set."},
       {"Error: Could not get mute state. Status: 560947818"}, -1},
      {"no mute control", R"({"devices": [{"id": 30, "output": {}}]})",
       {"Error: The mute property for the default output device cannot be set."},
       {"Error: Could not get mute state. Status: 2003332927"}, -1},
      {"control not settable", R"({"devices": [{"id": 30, "output": {"mute": 1, "muteSettable": false}}]})",
       {"Error: The mute property for the default output device cannot be set."}, {}, 1},
      {"settable query fails",
       R"({"devices": [)" + device + R"([{"selector": "mute", "scope": "outp", "settableStatus": "stop"}]}]})",
       {"Error: The mute property for the default output device cannot be set."}, {}, 0},
      {"write fails",
       R"({"devices": [)" + device + R"([{"selector": "mute", "scope": "outp", "writeStatus": "nope"}]}]})",
       {"Error: AudioObjectSetPropertyData failed for mute. Status: 1852797029"}, {}, 0},
      {"read fails",
       R"({"devices": [)" + device + R"([{"selector": "mute", "scope": "outp", "readStatus": -50}]}]})",
       {}, {"Error: Could not get mute state. Status: -50"}, -1},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    loadDesktop(R"({"audio": )" + row.audioSection + "}");
    // Taken before any export runs, to show that a failed mute leaves the control's bytes alone.
    // The rows that define a device call it 30, so one id serves the whole table.
    const auto before = sim::propertyBytes(30, outputMute());
    // A value no export is expected to return, so a result that was never assigned shows up.
    int32_t result = -7;
    Lines expected = row.muteLines;
    if (expected.empty()) {
      expected = {"System audio muted successfully."};
    } else {
      expected.push_back("Error: Failed to mute system audio.");
    }
    EXPECT_EQ(stdoutLines([&] { result = muteAudio(); }), expected);
    EXPECT_EQ(result, row.muteLines.empty() ? 1 : 0);
    if (!row.muteLines.empty()) {
      EXPECT_EQ(sim::propertyBytes(30, outputMute()), before);  // nothing changed
    }

    // Unmuting goes through the same steps and so hits the same cause; only the closing line
    // differs. The "read fails" row is left out because writing works there.
    if (!row.muteLines.empty()) {
      expected = row.muteLines;
      expected.push_back("Error: Failed to unmute system audio.");
      EXPECT_EQ(stdoutLines([&] { result = unmuteAudio(); }), expected);
      EXPECT_EQ(result, 0);
    }
    // Runs last, on what the attempts left behind: 0 after the failed write, because the loaded 0
    // was kept.
    EXPECT_EQ(stdoutLines([&] { result = isAudioMuted(); }), row.queryLines);
    EXPECT_EQ(result, row.queried);
  }
}

TEST_F(OutputMute, InjectedHardwareFaultFailsTheWrite) {
  // Calls: default-device read, settable query, write.
  platform::sim::faults::failNth(platform::sim::faults::Category::CoreAudio, 3, false);
  // The fault is picked by position, the third Core Audio call. If muteAudio made one more call
  // before its write, the fault would hit an earlier step and the expected lines would no longer
  // match. The base TearDown disarms the faults.
  int32_t result = -7;
  EXPECT_EQ(stdoutLines([&] { result = muteAudio(); }),
            (Lines{"Error: AudioObjectSetPropertyData failed for mute. Status: 2003329396",
                   "Error: Failed to mute system audio."}));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(sim::propertyUInt32(103, outputMute()), 0u);
}

}  // namespace
