// The PulseAudio backend against the private server of scripts/desktop/pulse.sh: devices
// by description with monitors hidden, defaults, mute both ways, devices that come and
// go, recording from the pipe source, and a server that is gone, frozen or killed;
// through the platform's public interface, on the linux backend.
#include <platform/capture.h>
#include <platform/core_audio.h>

#include "pulse_desktop.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace ca = platform::core_audio;
namespace cap = platform::capture;
using platform::core_audio::AudioObjectID;
using platform::core_audio::fourCharCode;
using namespace pulse_test;

constexpr auto kGlobal = platform::core_audio::kAudioObjectPropertyScopeGlobal;
constexpr auto kInput = platform::core_audio::kAudioObjectPropertyScopeInput;
constexpr auto kOutput = platform::core_audio::kAudioObjectPropertyScopeOutput;
constexpr AudioObjectID kSystem = platform::core_audio::kAudioObjectSystemObject;

// The array type takes exactly four characters plus the terminating NUL, so a short selector needs
// its padding: "dIn " compiles, "dIn" does not. The element is 0 in each address built here.
platform::core_audio::AudioObjectPropertyAddress at(const char (&selector)[5], uint32_t scope = kGlobal) {
  return {fourCharCode(selector), scope, 0};
}

// Gives nullopt on an error status and also when the size written back is not sizeof(T). An empty
// optional never equals a plain value, so a failed read fails the EXPECT_EQ it stands in.
template <typename T>
std::optional<T> read(AudioObjectID object, const char (&selector)[5], uint32_t scope = kGlobal) {
  T value{};
  uint32_t size = sizeof(T);
  if (ca::getPropertyData(object, at(selector, scope), &size, &value) != 0 || size != sizeof(T)) return std::nullopt;
  return value;
}

// Asks for the size first, then for the bytes. Either call failing gives nullopt, which keeps a
// failure apart from an empty text.
std::optional<std::string> readText(AudioObjectID object, const char (&selector)[5]) {
  uint32_t size = 0;
  if (ca::getPropertyDataSize(object, at(selector), &size) != 0) return std::nullopt;
  std::string text(size, '\0');
  if (ca::getPropertyData(object, at(selector), &size, text.data()) != 0) return std::nullopt;
  // The second call writes back how many bytes it filled, so the text is cut to that rather than
  // to the first answer.
  text.resize(size);
  return text;
}

// Returns an empty list on failure; a caller that must tell this from "no devices" passes
// `status`. The status is that of the first call to fail, since the data is fetched only when the
// size query succeeded.
std::vector<AudioObjectID> deviceList(platform::core_audio::OSStatus* status = nullptr) {
  uint32_t size = 0;
  auto st = ca::getPropertyDataSize(kSystem, at("dev#"), &size);
  std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
  if (st == 0) st = ca::getPropertyData(kSystem, at("dev#"), &size, ids.data());
  if (status) *status = st;
  if (st != 0) return {};
  // Devices can go between the two calls. If room was made for four ids and 12 bytes came back,
  // three ids remain, with no zero entry at the end.
  ids.resize(size / sizeof(AudioObjectID));
  return ids;
}

// A device whose name cannot be read, for example because it went after the listing, is filed
// under "?". Of two devices with the same name the later one stays. Looking up a missing name with
// [] yields id 0, so tests check count() where that matters.
std::map<std::string, AudioObjectID> devicesByName() {
  std::map<std::string, AudioObjectID> out;
  for (AudioObjectID id : deviceList()) out[readText(id, "lnam").value_or("?")] = id;
  return out;
}

TEST_F(PulseDesktop, DeviceListShowsSinksAndSourcesByDescriptionWithMonitorsHidden) {
  auto byName = devicesByName();
  ASSERT_TRUE(byName.count("Test Null Output")) << "devices: " << byName.size();
  ASSERT_TRUE(byName.count("Test Null Input"));
  ASSERT_TRUE(byName.count("Test Pipe Input"));
  for (const auto& [name, id] : byName) {
    // rfind with position 0 matches only at the start of the name, so this is a prefix test.
    EXPECT_EQ(name.rfind("Monitor of", 0), std::string::npos) << name;
    // 0 is what these tests put in place of a failed read, and 1 is the system object, so a real
    // device must lie above both.
    EXPECT_GT(id, 1u) << name;
    EXPECT_EQ(read<uint32_t>(id, "aip2"), 0u) << name;
    EXPECT_EQ(read<uint32_t>(id, "livn"), 1u) << name;
  }
  EXPECT_EQ(read<AudioObjectID>(kSystem, "dOut"), byName["Test Null Output"]);
  // This holds only while the pipe source is the default, so the test that changes the default
  // input has to put it back.
  EXPECT_EQ(read<AudioObjectID>(kSystem, "dIn "), byName["Test Pipe Input"]);

  struct Row {
    const char* name;
    bool output;
    double rate;
    uint32_t channels;
  };
  for (const Row& row : {Row{"Test Null Output", true, 44100, 2}, Row{"Test Null Input", false, 44100, 2},
                         Row{"Test Pipe Input", false, 48000, 1}}) {
    SCOPED_TRACE(row.name);
    const AudioObjectID id = byName[row.name];
    const uint32_t side = row.output ? kOutput : kInput, other = row.output ? kInput : kOutput;
    uint32_t size = 0;
    // A device has one stream on its own side and none on the other. The empty side still
    // succeeds, with size 0 instead of an error.
    EXPECT_EQ(ca::getPropertyDataSize(id, at("stm#", side), &size), 0);
    EXPECT_EQ(size, sizeof(AudioObjectID));
    EXPECT_EQ(ca::getPropertyDataSize(id, at("stm#", other), &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(read<uint32_t>(id, "tran"), platform::core_audio::kAudioDeviceTransportTypeVirtual);
    EXPECT_EQ(read<double>(id, "nsrt"), row.rate);
    // The fallback of -1 can never equal full volume, so a failed read shows up as a mismatch.
    EXPECT_FLOAT_EQ(read<float>(id, "volm", side).value_or(-1), 1.0f);
    // No vendor on a software device: the reader falls back to its own text.
    EXPECT_EQ(ca::getPropertyDataSize(id, at("lmak"), &size), platform::core_audio::kAudioHardwareUnknownPropertyError);
    std::array<uint8_t, 64> list{};
    size = list.size();
    ASSERT_EQ(ca::getPropertyData(id, at("slay", side), &size, list.data()), 0);
    platform::core_audio::AudioBufferList header;
    // A byte array has no alignment guarantee for the struct, so the header is copied out instead
    // of being cast in place.
    std::memcpy(&header, list.data(), sizeof header);
    // Must hold before mBuffers[0] is looked at: with no buffers, that entry would mean nothing.
    ASSERT_EQ(header.mNumberBuffers, 1u);
    EXPECT_EQ(header.mBuffers[0].mNumberChannels, row.channels);
  }
}

TEST_F(PulseDesktop, ObjectsAndSizesThatDoNotFitAreRefused) {
  const AudioObjectID sink = read<AudioObjectID>(kSystem, "dOut").value_or(0);
  ASSERT_GT(sink, 1u);
  // The sample rate is read as an 8-byte double elsewhere, so two bytes cannot hold it; a number
  // is refused, not cut.
  uint16_t tooSmall = 0;
  uint32_t size = sizeof tooSmall;
  EXPECT_EQ(ca::getPropertyData(sink, at("nsrt"), &size, &tooSmall), platform::core_audio::kAudioHardwareBadPropertySizeError);
  char cut[4];
  size = sizeof cut;
  EXPECT_EQ(ca::getPropertyData(sink, at("lnam"), &size, cut), 0);
  // Text, unlike a number, is cut to the room given: four bytes of "Test Null Output" are "Test".
  // No NUL is counted on, hence the explicit length.
  EXPECT_EQ(std::string(cut, size), "Test");
  EXPECT_EQ(ca::getPropertyDataSize(0xfffffff0u, at("lnam"), &size), platform::core_audio::kAudioHardwareBadObjectError);
  EXPECT_EQ(ca::getPropertyDataSize(sink, at("zzzz"), &size), platform::core_audio::kAudioHardwareUnknownPropertyError);
  // A sink has its mute on the output side only, so the same selector with the input scope does
  // not exist.
  EXPECT_FALSE(ca::hasProperty(sink, at("mute", kInput)));
  const uint32_t one = 1;
  // The rate can be read but not set. The refusal must name the operation, not the object or the
  // property.
  EXPECT_EQ(ca::setPropertyData(sink, at("nsrt"), sizeof one, &one), platform::core_audio::kAudioHardwareIllegalOperationError);
}

TEST_F(PulseDesktop, MuteOfTheDefaultSinkGoesBothWays) {
  const AudioObjectID sink = read<AudioObjectID>(kSystem, "dOut").value_or(0);
  ASSERT_GT(sink, 1u);
  bool settable = false;
  ASSERT_EQ(ca::isPropertySettable(sink, at("mute", kOutput), &settable), 0);
  EXPECT_TRUE(settable);
  // Ends on 1 so that the outside unmute further down is a real change. pactl checks each step, so
  // the backend is not merely asked to confirm its own write.
  for (uint32_t value : {1u, 0u, 1u}) {
    ASSERT_EQ(ca::setPropertyData(sink, at("mute", kOutput), sizeof value, &value), 0);
    EXPECT_EQ(shell("pactl get-sink-mute @DEFAULT_SINK@").out, value ? "Mute: yes\n" : "Mute: no\n");
  }
  // Changed behind our back: the next read of the default device sees it.
  ASSERT_EQ(shell("pactl set-sink-mute @DEFAULT_SINK@ 0").status, 0);
  const AudioObjectID again = read<AudioObjectID>(kSystem, "dOut").value_or(0);
  // The last value written through the backend was 1, so a remembered value would show here as 1
  // instead of 0.
  EXPECT_EQ(read<uint32_t>(again, "mute", kOutput), 0u);
}

TEST_F(PulseDesktop, DefaultDevicesCanBeSet) {
  auto byName = devicesByName();
  const AudioObjectID nullInput = byName["Test Null Input"], pipe = byName["Test Pipe Input"];
  ASSERT_EQ(ca::setPropertyData(kSystem, at("dIn "), sizeof nullInput, &nullInput), 0);
  // pactl prints the source's name, not its description, so this also shows that the id led to the
  // right source.
  EXPECT_EQ(shell("pactl get-default-source").out, "dn_null_source\n");
  EXPECT_EQ(read<AudioObjectID>(kSystem, "dIn "), nullInput);
  // A source is no output device.
  EXPECT_EQ(ca::setPropertyData(kSystem, at("dOut"), sizeof pipe, &pipe), platform::core_audio::kAudioHardwareIllegalOperationError);
  // Puts back the default that the device list test expects. The checks since the first change are
  // EXPECTs, so their failure does not skip this line.
  ASSERT_EQ(ca::setPropertyData(kSystem, at("dIn "), sizeof pipe, &pipe), 0);
}

TEST_F(PulseDesktop, DevicesLoadedAndUnloadedShowInTheNextCall) {
  // On success load-module prints the new module's index, which the unload below takes from
  // `loaded.out`.
  const Shell loaded = shell("pactl load-module module-null-sink sink_name=dn_hot sink_properties=device.description=Hotplugged");
  ASSERT_EQ(loaded.status, 0) << loaded.out;
  auto byName = devicesByName();
  ASSERT_TRUE(byName.count("Hotplugged"));
  const AudioObjectID hot = byName["Hotplugged"];
  EXPECT_EQ(read<uint32_t>(hot, "livn"), 1u);
  ASSERT_EQ(shell("pactl unload-module " + loaded.out).status, 0);
  EXPECT_FALSE(devicesByName().count("Hotplugged"));
  uint32_t size = 0;
  // The id was taken while the device existed. After the unload it must be refused, not answered
  // from what was known before.
  EXPECT_EQ(ca::getPropertyDataSize(hot, at("lnam"), &size), platform::core_audio::kAudioHardwareBadObjectError);
}

TEST_F(PulseDesktop, CallsFromSeveralThreadsShareTheOneConnection) {
  std::atomic<int> incomplete{0};
  // Nothing between starting and joining the threads may leave the test early: destroying a
  // joinable std::thread ends the process.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        if (!devicesByName().count("Test Null Output")) ++incomplete;
    });
  // Devices coming and going meanwhile: every list still holds the ones that stay.
  const Shell loaded = shell("pactl load-module module-null-sink sink_name=dn_busy");
  shell("pactl unload-module " + loaded.out);
  for (auto& t : threads) t.join();
  EXPECT_EQ(incomplete, 0);
}

TEST_F(PulseDesktop, DiscoveryListsTheSourcesThatAreNotMonitors) {
  using cap::DeviceType;
  auto found = cap::discoverDevices({DeviceType::Microphone, DeviceType::External}, cap::MediaType::Audio,
                                    cap::Position::Unspecified);
  std::map<std::string, std::string> names;
  for (const auto& d : found) names[d.localizedName] = d.uniqueID;
  // Comparing the whole map also fails on an extra entry, so a monitor slipping in is caught. The
  // unique id is the server's name for the source.
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"Test Null Input", "dn_null_source"},
                                                        {"Test Pipe Input", "dn_pipe_source"}}));
  // The sources count as microphones: asking for external devices alone finds none.
  EXPECT_TRUE(cap::discoverDevices({DeviceType::External}, cap::MediaType::Audio, cap::Position::Unspecified).empty());
  EXPECT_TRUE(cap::discoverDevices({DeviceType::Microphone}, cap::MediaType::Video, cap::Position::Unspecified).empty());
}

// What a tap saw, shared with the test thread.
struct TapLog {
  // The tap's thread writes these while the test thread polls them, hence the atomics.
  std::atomic<int> calls{0};
  std::atomic<int> callsAfterStop{0};
  std::atomic<bool> stopped{false};
  std::atomic<bool> onCallerThread{false};
  std::atomic<bool> orderBroken{false};
  // The sample time the next buffer must carry. It starts at 0, so the first buffer must start
  // there too.
  std::atomic<int64_t> nextSample{0};
  // Steady clock ticks at the first audible sample; 0 means none so far.
  std::atomic<int64_t> firstSoundNs{0};
};

TEST_F(PulseDesktop, EngineHandsTheFedAudioToItsTapOnItsOwnThread) {
  Feeder feeder;
  ASSERT_TRUE(feeder.ok());
  auto engine = cap::makeAudioEngine();
  auto& input = engine->inputNode();
  ASSERT_EQ(input.numberOfInputs(), 1u);
  const auto format = input.outputFormatForBus(0);
  EXPECT_EQ(format.sampleRate, 48000);
  EXPECT_EQ(format.channelCount, 1u);
  TapLog log;
  const auto caller = std::this_thread::get_id();
  ASSERT_TRUE(input.installTap(0, 1024, format, [&](const cap::PCMBuffer& buffer, int64_t sampleTime) {
    ++log.calls;
    if (log.stopped) ++log.callsAfterStop;
    if (std::this_thread::get_id() == caller) log.onCallerThread = true;
    // The exchange checks this buffer and sets the expectation for the next one. A first buffer of
    // 480 frames at time 0 stores 480, so the second must arrive with 480; a gap, a repeat or a
    // swap sets the flag.
    if (sampleTime != log.nextSample.exchange(sampleTime + buffer.frameLength)) log.orderBroken = true;
    if (buffer.frameLength > 1024 || buffer.floatChannelData == nullptr) log.orderBroken = true;
    // The scan stops for good once a sound is recorded, so later buffers cannot overwrite the
    // first time.
    for (uint32_t i = 0; i < buffer.frameLength && log.firstSoundNs == 0; ++i)
      if (std::fabs(buffer.floatChannelData[0][i]) > 0.00001f)
        log.firstSoundNs = Clock::now().time_since_epoch().count();
  }));
  ASSERT_EQ(engine->start(), std::nullopt);
  EXPECT_TRUE(engine->isRunning());
  ASSERT_TRUE(eventually([&] { return log.calls >= 5; })) << "no buffers from the pipe source";
  // The feeder has sent only silence so far. Without this check, noise could pass for the tone's
  // arrival below.
  EXPECT_EQ(log.firstSoundNs, 0) << "silence counted as sound";
  const auto toneAt = feeder.startTone();
  ASSERT_TRUE(eventually([&] { return log.firstSoundNs != 0; })) << "the tone never arrived";
  // Both times come from the same steady clock, and the feeder takes its time before it switches
  // to the tone, so an earlier sound could not be the tone.
  EXPECT_GE(log.firstSoundNs.load(), toneAt.time_since_epoch().count());
  engine->stop();
  // Set only after stop() has returned, so a tap call that was still finishing during the stop is
  // not counted as late.
  log.stopped = true;
  EXPECT_FALSE(engine->isRunning());
  EXPECT_FALSE(log.onCallerThread);
  EXPECT_FALSE(log.orderBroken);
  // Waiting until the server lists no recording stream gives a late tap call time to show up
  // before the count is checked. shell() merges stderr, so an error message does not pass for an
  // empty list.
  ASSERT_TRUE(eventually([] { return shell("pactl list short source-outputs").out.empty(); }));
  EXPECT_EQ(log.callsAfterStop, 0);
}

TEST_F(PulseDesktop, StopFromTheTapMakesThatCallTheLast) {
  Feeder feeder;
  ASSERT_TRUE(feeder.ok());
  auto engine = cap::makeAudioEngine();
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false};
  ASSERT_TRUE(engine->inputNode().installTap(0, 256, {}, [&](const cap::PCMBuffer&, int64_t) {
    ++calls;
    // Both calls run on the tap's own thread. If they waited for the running tap call as they do
    // from outside, they would wait for themselves and `returned` would never be set.
    engine->stop();
    engine->inputNode().removeTap(0);
    returned = true;
  }));
  ASSERT_EQ(engine->start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return returned.load(); }));  // the engine lives until its tap returns
  EXPECT_FALSE(engine->isRunning());
  ASSERT_TRUE(eventually([] { return shell("pactl list short source-outputs").out.empty(); }));
  EXPECT_EQ(calls, 1);
  // Locals die in reverse order, so `returned` and `calls` would go before the engine whose tap
  // refers to them. The reset ends the engine first.
  engine.reset();
}

TEST_F(PulseDesktop, RemoveTapWaitsForTheCallInProgress) {
  Feeder feeder;
  ASSERT_TRUE(feeder.ok());
  auto engine = cap::makeAudioEngine();
  std::atomic<bool> entered{false}, removing{false}, finished{false};
  ASSERT_TRUE(engine->inputNode().installTap(0, 1024, {}, [&](const cap::PCMBuffer&, int64_t) {
    // Only the first call plays the slow part; later buffers return at once.
    if (entered.exchange(true)) return;
    while (!removing) std::this_thread::yield();
    // Without a wait inside removeTap, the main thread would get past it during these 50 ms and
    // find `finished` still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a tap's work, under way during the removal
    finished = true;
  }));
  ASSERT_EQ(engine->start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  // Releases the tap only now, so its call is sure to be still under way when the removal begins.
  removing = true;
  engine->inputNode().removeTap(0);
  EXPECT_TRUE(finished);
  engine->stop();
}

// ---- faults -----------------------------------------------------------------------------

class PulseFaults : public PulseDesktop {
 protected:
  void TearDown() override {
    // Comes first because pactl, which serverAnswers() runs, inherits PULSE_SERVER and would
    // otherwise ask the wrong address. The thaw comes before that question since a frozen server
    // cannot answer it.
    if (savedServer_) setenv("PULSE_SERVER", savedServer_->c_str(), 1);
    pulseScript("thaw");
    if (!serverAnswers()) pulseScript("restart");
  }
  // Set only by a test that redirects PULSE_SERVER; empty means there is nothing to put back.
  std::optional<std::string> savedServer_;
};

TEST_F(PulseFaults, NoServerFailsWithinTheBound) {
  ASSERT_FALSE(deviceList().empty());  // connected first, so the backend must notice the loss
  savedServer_ = std::getenv("PULSE_SERVER");
  ASSERT_EQ(pulseScript("kill").status, 0);
  // A path with no socket behind it, so a connection attempt cannot reach any server.
  setenv("PULSE_SERVER", ("unix:" + std::string(std::getenv("DN_TEST_PULSE_DIR")) + "/nothing-here").c_str(), 1);
  // One clock covers the list, the default device, discovery and the engine together: all of them
  // share the 3.5 seconds.
  const auto start = Clock::now();
  platform::core_audio::OSStatus status = 0;
  EXPECT_TRUE(deviceList(&status).empty());
  EXPECT_EQ(status, platform::core_audio::kAudioHardwareNotRunningError);
  EXPECT_EQ(read<AudioObjectID>(kSystem, "dOut"), std::nullopt);
  EXPECT_TRUE(cap::discoverDevices({cap::DeviceType::Microphone}, cap::MediaType::Audio, cap::Position::Unspecified).empty());
  auto engine = cap::makeAudioEngine();
  EXPECT_EQ(engine->inputNode().numberOfInputs(), 0u);
  // start() returns an error on failure and nullopt on success, so "not nullopt" is the expected
  // failure.
  EXPECT_NE(engine->start(), std::nullopt);
  EXPECT_LT(secondsSince(start), kBoundSeconds);

  // The server comes back: the next call connects afresh.
  setenv("PULSE_SERVER", savedServer_->c_str(), 1);
  ASSERT_EQ(pulseScript("restart").status, 0);
  EXPECT_FALSE(deviceList().empty());
}

TEST_F(PulseFaults, FrozenServerTimesOutWithinTheBound) {
  ASSERT_FALSE(deviceList().empty());
  // A frozen server keeps its connection open without answering, so no disconnect is reported and
  // only the time limit can end the call.
  ASSERT_EQ(pulseScript("freeze").status, 0);
  const auto start = Clock::now();
  platform::core_audio::OSStatus status = 0;
  deviceList(&status);
  EXPECT_EQ(status, platform::core_audio::kAudioHardwareNotRunningError);
  EXPECT_LT(secondsSince(start), kBoundSeconds);
}

TEST_F(PulseFaults, ServerKilledDuringADeviceList) {
  ASSERT_FALSE(deviceList().empty());
  ASSERT_EQ(pulseScript("freeze").status, 0);  // the call below waits for an answer that never comes
  const auto start = Clock::now();
  platform::core_audio::OSStatus status = 0;
  // The call blocks, so it needs its own thread while this one kills the server. `status` is read
  // only after the join, which makes the plain variable enough.
  std::thread listing([&] { deviceList(&status); });
  // The kill may land before or during the wait for an answer; the outcome must be the same error
  // either way.
  ASSERT_EQ(pulseScript("kill").status, 0);
  listing.join();
  EXPECT_EQ(status, platform::core_audio::kAudioHardwareNotRunningError);
  EXPECT_LT(secondsSince(start), kBoundSeconds);
  ASSERT_EQ(pulseScript("restart").status, 0);
  EXPECT_FALSE(deviceList().empty());
}

TEST_F(PulseFaults, ServerKilledDuringARecording) {
  // Declared outside the block so that it outlives the engine whose tap counts into it.
  std::atomic<int> calls{0};
  {
    Feeder feeder;
    ASSERT_TRUE(feeder.ok());
    auto engine = cap::makeAudioEngine();
    ASSERT_TRUE(engine->inputNode().installTap(0, 1024, {}, [&](const cap::PCMBuffer&, int64_t) { ++calls; }));
    ASSERT_EQ(engine->start(), std::nullopt);
    // Three buffers show that the recording is really running before the server is killed.
    ASSERT_TRUE(eventually([&] { return calls >= 3; }));
    ASSERT_EQ(pulseScript("kill").status, 0);
    const auto start = Clock::now();
    // Stopping must not depend on the server's answer, as there is no longer one to give it.
    engine->stop();
    engine->inputNode().removeTap(0);
    EXPECT_LT(secondsSince(start), kBoundSeconds);
    // A new recording fails at once rather than waiting on a dead server.
    auto next = cap::makeAudioEngine();
    const auto again = Clock::now();
    EXPECT_NE(next->start(), std::nullopt);
    EXPECT_LT(secondsSince(again), kBoundSeconds);
  }
  ASSERT_EQ(pulseScript("restart").status, 0);
  auto engine = cap::makeAudioEngine();
  // Opened after the restart because a non-blocking open of a fifo for writing fails while nobody
  // has it open for reading.
  Feeder feeder;
  std::atomic<int> after{0};
  ASSERT_TRUE(engine->inputNode().installTap(0, 1024, {}, [&](const cap::PCMBuffer&, int64_t) { ++after; }));
  ASSERT_EQ(engine->start(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return after >= 3; }));
}

}  // namespace
