// Contract of the platform services the system utilities rely on (audio hardware, power
// registry, keychain, capture and audio engine), as any implementation must honour it.
#include <platform/capture.h>
#include <platform/clock.h>
#include <platform/core_audio.h>
#include <platform/keychain.h>
#include <platform/power.h>
#include <platform/sim/capture.h>
#include <platform/sim/core_audio.h>
#include <platform/sim/keychain.h>
#include <platform/sim/power.h>

#include "test_support.h"

#include <atomic>
#include <condition_variable>
#include <thread>

namespace {

using brintel_test::DesktopTest;
using brintel_test::loadDesktop;
namespace ca = platform::core_audio;
namespace kc = platform::keychain;

// Pins down how the simulated audio, power, keychain and capture services behave, calling the
// platform interfaces directly instead of the brintel exports. Tests load a JSON desktop or reset
// to the default one, make calls, and compare statuses and data with what the simulator's
// inspection functions report. Desktop state and armed faults are shared by the whole process: the
// fixtures reset both through DesktopTest, while plain TEST cases must reset and clear for
// themselves. This helper builds a property address on the main element, in the global scope
// unless told otherwise.
ca::AudioObjectPropertyAddress at(uint32_t selector, uint32_t scope = ca::kAudioObjectPropertyScopeGlobal) {
  return {selector, scope, ca::kAudioObjectPropertyElementMain};
}

class CoreAudioContract : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // Speakers has no input and no volume, and Mic has no output; the default-device and
    // missing-property checks below depend on that.
    loadDesktop(R"({"audio": {"devices": [
        {"id": 10, "name": "Speakers", "transport": "bltn", "output": {"channels": [2], "mute": 0}},
        {"id": 11, "name": "Mic", "input": {"channels": [1]}}]}})");
  }
};

TEST_F(CoreAudioContract, ReadsReportStatusAndSize) {
  uint32_t size = 0;
  EXPECT_EQ(ca::getPropertyDataSize(ca::kAudioObjectSystemObject, at(ca::kAudioHardwarePropertyDevices), &size), 0);
  // Two devices at four bytes per id.
  EXPECT_EQ(size, 8u);
  ca::AudioObjectID ids[4] = {};
  // The size goes both ways: the buffer's capacity in, the bytes written out. Here 16 goes in and
  // 8 comes back, so it has to be set again before a read that needs another capacity.
  uint32_t io = sizeof ids;
  EXPECT_EQ(ca::getPropertyData(ca::kAudioObjectSystemObject, at(ca::kAudioHardwarePropertyDevices), &io, ids), 0);
  EXPECT_EQ(io, 8u);
  EXPECT_EQ(ids[0], 10u);
  EXPECT_EQ(ids[1], 11u);

  // A list is cut to the buffer; a fixed-size value does not fit a smaller buffer.
  io = 4;
  EXPECT_EQ(ca::getPropertyData(ca::kAudioObjectSystemObject, at(ca::kAudioHardwarePropertyDevices), &io, ids), 0);
  EXPECT_EQ(io, 4u);
  // Two bytes for a transport type that takes four. A scalar cut short would be a wrong value, so
  // this is an error, whereas the list above was shortened to one whole id.
  uint16_t small = 0;
  io = sizeof small;
  EXPECT_EQ(ca::getPropertyData(10, at(ca::kAudioDevicePropertyTransportType), &io, &small),
            ca::kAudioHardwareBadPropertySizeError);

  // Defaults follow the devices present: the first output and the first input.
  EXPECT_EQ(platform::sim::core_audio::propertyUInt32(ca::kAudioObjectSystemObject,
                                                      at(ca::kAudioHardwarePropertyDefaultOutputDevice)),
            10u);
  EXPECT_EQ(platform::sim::core_audio::propertyUInt32(ca::kAudioObjectSystemObject,
                                                      at(ca::kAudioHardwarePropertyDefaultInputDevice)),
            11u);

  uint32_t value = 0;
  io = sizeof value;
  // No device has the id 99. The next call names a real device that lacks the property, and the
  // two cases must give different errors.
  EXPECT_EQ(ca::getPropertyData(99, at(ca::kAudioDevicePropertyTransportType), &io, &value),
            ca::kAudioHardwareBadObjectError);
  EXPECT_EQ(ca::getPropertyData(10, at(ca::kAudioDevicePropertyVolumeScalar, ca::kAudioObjectPropertyScopeOutput), &io,
                                &value),
            ca::kAudioHardwareUnknownPropertyError);
  EXPECT_EQ(ca::getPropertyDataSize(10, at(ca::kAudioDevicePropertyMute), &size),
            ca::kAudioHardwareUnknownPropertyError);  // the mute control lives in the output scope
}

TEST_F(CoreAudioContract, WritesNeedASettablePropertyOfTheRightSize) {
  const auto mute = at(ca::kAudioDevicePropertyMute, ca::kAudioObjectPropertyScopeOutput);
  bool settable = false;
  EXPECT_EQ(ca::isPropertySettable(10, mute, &settable), 0);
  EXPECT_TRUE(settable);
  const uint32_t one = 1;
  // The control is settable, so this refusal is about the size alone.
  EXPECT_EQ(ca::setPropertyData(10, mute, 2, &one), ca::kAudioHardwareBadPropertySizeError);
  EXPECT_EQ(ca::setPropertyData(10, mute, 4, &one), 0);
  EXPECT_EQ(platform::sim::core_audio::propertyUInt32(10, mute), 1u);
  // Here the size is right and the property is read-only, which gives a different error from the
  // wrong size.
  EXPECT_EQ(ca::setPropertyData(10, at(ca::kAudioDevicePropertyTransportType), 4, &one),
            ca::kAudioHardwareIllegalOperationError);

  // The default output can be changed, to a device only.
  const auto defaultOutput = at(ca::kAudioHardwarePropertyDefaultOutputDevice);
  // 11 exists but has no output, and 77 does not exist. Only the missing one is refused: the
  // service asks that the id name a device, not that the device can play.
  const ca::AudioObjectID mic = 11, nothing = 77;
  EXPECT_EQ(ca::setPropertyData(ca::kAudioObjectSystemObject, defaultOutput, 4, &nothing), ca::kAudioHardwareBadObjectError);
  EXPECT_EQ(ca::setPropertyData(ca::kAudioObjectSystemObject, defaultOutput, 4, &mic), 0);
  EXPECT_EQ(platform::sim::core_audio::propertyUInt32(ca::kAudioObjectSystemObject, defaultOutput), 11u);
}

TEST_F(CoreAudioContract, ForcedStatusesAndInjectedFaultsFailOneOperation) {
  const auto mute = at(ca::kAudioDevicePropertyMute, ca::kAudioObjectPropertyScopeOutput);
  platform::sim::core_audio::PropertyFaults faults;
  // Only the write status is forced, which is why the read below succeeds.
  faults.write = -1;
  ASSERT_TRUE(platform::sim::core_audio::setPropertyFaults(10, mute, faults));
  const uint32_t one = 1;
  EXPECT_EQ(ca::setPropertyData(10, mute, 4, &one), -1);
  // Starts at 9 so that the 0 read back proves two things: the read filled it in, and the refused
  // write stored nothing.
  uint32_t value = 9, io = 4;
  EXPECT_EQ(ca::getPropertyData(10, mute, &io, &value), 0);  // reads still work
  EXPECT_EQ(value, 0u);

  // Fails the next Core Audio call and no later one, as the successful repeat of the same read
  // shows.
  platform::sim::faults::failNth(platform::sim::faults::Category::CoreAudio, 1, false);
  EXPECT_EQ(ca::getPropertyData(10, mute, &io, &value), ca::kAudioHardwareUnspecifiedError);
  EXPECT_EQ(ca::getPropertyData(10, mute, &io, &value), 0);
  const auto calls = platform::sim::core_audio::calls();
  // Guards the index below, since size() - 2 would wrap around on a short log. Failed calls are
  // logged too: the last entry is the successful read and the one before it the injected failure.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2].status, ca::kAudioHardwareUnspecifiedError);
}

TEST(SystemServiceScenarios, BadSectionsAreRefusedWithAReasonAndChangeNothing) {
  platform::sim::resetDesktop();
  // Both sections differ from the default desktop, which has its lid open and an empty keychain.
  // If a refused scenario reset the desktop or applied part of itself, the checks at the end would
  // notice.
  brintel_test::loadDesktop(R"({"power": {"clamshellState": true}, "keychain": {"items": [
      {"service": "s", "account": "a", "text": "kept"}]}})");
  const std::pair<const char*, const char*> table[] = {
      {R"({"audio": {"devices": [{"id": 5, "transport": "usb"}]}})", "audio.devices[0].transport"},
      {R"({"audio": {"devices": [{"id": 5}, {"id": 5}]}})", "duplicate device id"},
      {R"({"audio": {"devices": [{"id": 1}]}})", "audio.devices[0].id"},
      {R"({"audio": {"devices": [{"id": 5, "output": {"volume": 1, "colour": 2}}]}})", "unknown key \"colour\""},
      {R"({"audio": {"system": {"properties": [{"selector": "dev#", "scope": "west"}]}}})", "scope"},
      {R"({"power": {"clamshellState": [true]}})", "power.clamshellState"},
      {R"({"keychain": {"items": [{"service": "s", "account": "a"}]}})", "keychain.items[0]"},
      {R"({"capture": {"engine": {"signal": {"then": "noise"}}}})", "capture.engine.signal.then"},
      {R"({"capture": {"engine": []}})", "capture.engine"},
  };
  for (const auto& [scenario, reason] : table) {
    SCOPED_TRACE(scenario);
    // Calls the loader directly, because the loadDesktop helper fails the test on a refusal.
    const auto result = platform::sim::loadScenario(scenario);
    EXPECT_FALSE(result);
    // Looks for a fragment, so the rest of the message may change as long as it still names the
    // offending key or problem.
    EXPECT_NE(result.reason.find(reason), std::string::npos) << result.reason;
  }
  // The desktop loaded before is still in place.
  auto service = platform::power::getMatchingService(platform::power::kRootDomainClass);
  EXPECT_EQ(platform::power::createCFProperty(service, platform::power::kAppleClamshellStateKey),
            platform::power::RegistryValue{true});
  // The handle has to be given back by hand; it is counted as outstanding until then.
  platform::power::objectRelease(service);
  EXPECT_EQ(platform::sim::keychain::items().size(), 1u);
}

TEST(PowerContract, ServicesAreCountedUntilReleased) {
  platform::sim::resetDesktop();  // a laptop with its lid open
  const auto service = platform::power::getMatchingService(platform::power::kRootDomainClass);
  ASSERT_NE(service, platform::power::kIOObjectNull);
  // A class without a service yields the null object, which takes no handle: the count below stays
  // at 1.
  EXPECT_EQ(platform::power::getMatchingService("IOUSBHostDevice"), platform::power::kIOObjectNull);
  EXPECT_EQ(platform::sim::power::outstandingServiceHandles(), 1);
  EXPECT_EQ(platform::power::createCFProperty(service, platform::power::kAppleClamshellStateKey),
            platform::power::RegistryValue{false});
  // A property that is absent gives no value at all, which is distinct from one that holds false.
  EXPECT_EQ(platform::power::createCFProperty(service, "AppleClamshellCausesSleep"), std::nullopt);
  EXPECT_EQ(platform::power::objectRelease(service), platform::power::kIOReturnSuccess);
  // The second release of the same handle is refused, and the count stops at 0 instead of going
  // negative.
  EXPECT_EQ(platform::power::objectRelease(service), platform::power::kIOReturnBadArgument);
  EXPECT_EQ(platform::sim::power::outstandingServiceHandles(), 0);
}

TEST(KeychainContract, GenericPasswordsBehaveAsTheSecurityServiceDoes) {
  platform::sim::resetDesktop();
  // An item is found by service and account together, so "other" under the same service is a
  // separate item throughout.
  const kc::GenericPasswordQuery query{"svc", "acct"};
  std::optional<std::vector<uint8_t>> data;
  EXPECT_EQ(kc::copyMatchingData(query, &data), kc::errSecItemNotFound);
  EXPECT_EQ(kc::deleteItems(query), kc::errSecItemNotFound);
  EXPECT_EQ(kc::addItem({"svc", "acct", {'a', 'b'}}), kc::errSecSuccess);
  // A duplicate is refused, not merged or overwritten: the read below still returns "ab" and not
  // "c".
  EXPECT_EQ(kc::addItem({"svc", "acct", {'c'}}), kc::errSecDuplicateItem);
  EXPECT_EQ(kc::addItem({"svc", "other", {'d'}}), kc::errSecSuccess);
  EXPECT_EQ(kc::copyMatchingData(query, &data), kc::errSecSuccess);
  EXPECT_EQ(data, (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_EQ(kc::deleteItems(query), kc::errSecSuccess);
  EXPECT_EQ(kc::copyMatchingData(query, &data), kc::errSecItemNotFound);
  EXPECT_EQ(kc::copyMatchingData({"svc", "other"}, &data), kc::errSecSuccess);

  // The forced status applies to deletion alone. The item must survive the refused delete, and
  // later reads of it work apart from the injected fault.
  platform::sim::keychain::setStatus(platform::sim::keychain::Operation::Delete, kc::errSecAuthFailed);
  EXPECT_EQ(kc::deleteItems({"svc", "other"}), kc::errSecAuthFailed);
  EXPECT_EQ(platform::sim::keychain::items().size(), 1u);
  platform::sim::faults::failNth(platform::sim::faults::Category::Keychain, 1, false);
  EXPECT_EQ(kc::copyMatchingData({"svc", "other"}, &data), kc::errSecInteractionNotAllowed);
  EXPECT_EQ(kc::copyMatchingData({"svc", "other"}, &data), kc::errSecSuccess);
  // Cleared by hand because a plain TEST has no DesktopTest TearDown to do it.
  platform::sim::faults::clear();

  // A new desktop starts with its own keychain.
  platform::sim::resetDesktop();
  EXPECT_TRUE(platform::sim::keychain::items().empty());
}

class CaptureContract : public DesktopTest {};

TEST_F(CaptureContract, DiscoveryFindsAudioDevicesOfTheAskedTypesAfterItsDelay) {
  loadDesktop(R"({"capture": {"discoveryDelay": 0.05, "devices": [
      {"name": "Built-in", "uniqueID": "B", "type": "microphone"},
      {"name": "USB", "uniqueID": "U", "type": "external"},
      {"name": "Camera", "uniqueID": "C", "type": "camera", "mediaType": "video"}]}})");
  using DT = platform::capture::DeviceType;
  // Taken before the call because discovery holds its caller for the configured delay; the elapsed
  // time must be at least that 0.05 s.
  const double start = platform::clock::monotonic();
  auto found = platform::capture::discoverDevices({DT::BuiltInMicrophone, DT::ExternalUnknown},
                                                  platform::capture::MediaType::Audio,
                                                  platform::capture::Position::Unspecified);
  EXPECT_GE(platform::clock::monotonic() - start, 0.05);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].uniqueID, "B");
  EXPECT_EQ(found[1].uniqueID, "U");
  // The scenario's "external" type answers to both External and ExternalUnknown, so the USB device
  // is found again while the microphone drops out.
  found = platform::capture::discoverDevices({DT::External}, platform::capture::MediaType::Audio,
                                             platform::capture::Position::Unspecified);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].uniqueID, "U");
  EXPECT_EQ(platform::sim::capture::discoveryCount(), 2);
}

TEST_F(CaptureContract, TapReceivesBuffersOnTheAudioThreadFromTheScript) {
  loadDesktop(R"({"capture": {"engine": {"sampleRate": 48000, "channels": 2, "startDelay": 0,
      "signal": {"silence": 0.1, "then": "sound", "level": 0.5}}}})");
  auto engine = platform::capture::makeAudioEngine();
  auto& input = engine->inputNode();
  EXPECT_EQ(input.numberOfInputs(), 1u);
  const auto format = input.outputFormatForBus(0);
  EXPECT_EQ(format.sampleRate, 48000);
  EXPECT_EQ(format.channelCount, 2u);

  // Filled on the audio thread and read on the test thread, hence the mutex. The tap refers to it
  // by reference, so it has to outlive the tap.
  struct Seen {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int64_t> sampleTimes;
    bool wrongShape = false, onCallerThread = false;
    int64_t firstSoundFrame = -1;
  } seen;
  const auto caller = std::this_thread::get_id();
  ASSERT_TRUE(input.installTap(0, 1024, format, [&](const platform::capture::PCMBuffer& buffer, int64_t sampleTime) {
    std::lock_guard lock(seen.mutex);
    seen.wrongShape = seen.wrongShape || buffer.frameLength != 1024 || buffer.format.channelCount != 2 ||
                      buffer.floatChannelData == nullptr;
    seen.onCallerThread = seen.onCallerThread || std::this_thread::get_id() == caller;
    // Looks for the first sample of channel 0 that is clearly not silence, and records its
    // position in the whole stream rather than in the buffer.
    if (buffer.floatChannelData && seen.firstSoundFrame < 0)
      for (uint32_t i = 0; i < buffer.frameLength; ++i)
        if (buffer.floatChannelData[0][i] > 0.00001f || buffer.floatChannelData[0][i] < -0.00001f) {
          seen.firstSoundFrame = sampleTime + i;
          break;
        }
    seen.sampleTimes.push_back(sampleTime);
    seen.cv.notify_all();
  }));
  // A bus takes one tap at a time; a second is refused while the first stays installed.
  EXPECT_FALSE(input.installTap(0, 1024, format, [](const platform::capture::PCMBuffer&, int64_t) {}));
  ASSERT_EQ(engine->start(), std::nullopt);
  // 0.2 s at 48 kHz is 9600 frames, or nine full buffers of 1024. Sound starts at frame 4800,
  // inside the fifth buffer, so that buffer is certain to be among them.
  platform::clock::advance(0.2);  // 0.2 s of input arrives without waiting for it
  {
    // The lock is held in its own block so that it is released before stop(). The tap needs the
    // same mutex, and stop() leaves no audio thread running, so holding it there could block both
    // sides.
    std::unique_lock lock(seen.mutex);
    ASSERT_TRUE(seen.cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.firstSoundFrame >= 0; }));
  }
  engine->stop();
  input.removeTap(0);
  EXPECT_EQ(platform::sim::capture::runningAudioThreads(), 0);
  std::lock_guard lock(seen.mutex);
  EXPECT_FALSE(seen.wrongShape);
  EXPECT_FALSE(seen.onCallerThread);
  // Found in the buffer that starts at 4096, at index 704: 4096 + 704 = 4800.
  EXPECT_EQ(seen.firstSoundFrame, 4800);  // 0.1 s of silence at 48 kHz
  // Buffers follow one another without gaps or repeats: 0, 1024, 2048 and so on.
  for (std::size_t i = 0; i < seen.sampleTimes.size(); ++i) EXPECT_EQ(seen.sampleTimes[i], int64_t(i) * 1024);
}

TEST_F(CaptureContract, ATapMayStopItsEngine) {
  loadDesktop(R"({"capture": {"engine": {"startDelay": 0, "signal": {"silence": 0}}}})");
  auto engine = platform::capture::makeAudioEngine();
  std::atomic<int> calls{0};
  auto* raw = engine.get();
  engine->inputNode().installTap(0, 1024, engine->inputNode().outputFormatForBus(0),
                                 [&](const platform::capture::PCMBuffer&, int64_t) {
                                   ++calls;
                                   // Runs on the audio thread itself, so stop() cannot wait here
                                   // for that thread to end. Removing the tap from inside its own
                                   // callback must work as well.
                                   raw->stop();
                                   raw->inputNode().removeTap(0);
                                 });
  ASSERT_EQ(engine->start(), std::nullopt);
  // The thread can end only after the callback has returned, so the test waits for it before
  // checking that no second buffer was delivered.
  ASSERT_TRUE(brintel_test::serveMainUntil([] { return platform::sim::capture::runningAudioThreads() == 0; }));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(engine->isRunning());
}

TEST_F(CaptureContract, StartCanFailWithADescription) {
  loadDesktop(R"({"capture": {"engine": {"startError": "The device is busy."}}})");
  auto engine = platform::capture::makeAudioEngine();
  // start() returns an empty optional on success and an error otherwise. After a failure the
  // engine must not count as running.
  const auto error = engine->start();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription, "The device is busy.");
  EXPECT_FALSE(engine->isRunning());
}

}  // namespace
