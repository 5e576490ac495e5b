// The Linux desktop's answer for every service no mechanism provides yet: what each
// interface documents for "not there". A tap or event source is refused, the pasteboard
// lists nothing and takes no writes, accessibility answers kAXErrorAPIDisabled (the
// process is not trusted), there is no input source, no frontmost application and no
// window list, the audio hardware is not running, the keychain is not available, the
// registry has no services, and capture finds no device and its engine cannot start.
// Nothing here touches the machine.
#include "linux_backend.h"

#include "common/own_items.h"

#include <unistd.h>

#include <functional>

namespace platform::linuxdesk::unavailable {

namespace events {
using namespace platform::events;
std::shared_ptr<EventSource> createEventSource(int) { return nullptr; }
std::unique_ptr<Event> createKeyboardEvent(const EventSource*, uint16_t, bool) { return nullptr; }
void post(int, const Event*) {}
std::shared_ptr<EventTap> tapCreate(int, int, int, uint64_t, TapCallback, void*) { return nullptr; }
void tapEnable(EventTap&, bool) {}
bool tapIsEnabled(const EventTap&) { return false; }
std::shared_ptr<RunLoopSource> createRunLoopSource(EventTap&, int) { return nullptr; }
void invalidate(EventTap&) {}
bool tapSetSwallowCandidates(EventTap&, const std::vector<std::vector<uint16_t>>&) { return true; }
}  // namespace events

namespace ax {
using namespace platform::ax;
namespace {
// A reference that names nothing; every read of it is refused.
class NoElement final : public Element {};
}  // namespace
bool isProcessTrusted() { return false; }
ElementRef createSystemWide() { return std::make_shared<NoElement>(); }
ElementRef createApplication(int32_t) { return std::make_shared<NoElement>(); }
bool equal(const ElementRef& a, const ElementRef& b) { return a.get() == b.get(); }
std::size_t hash(const ElementRef& element) { return element ? std::hash<const Element*>{}(element.get()) : 0; }
AXError getPid(const ElementRef&, int32_t*) { return kAXErrorAPIDisabled; }
AXError copyAttributeValue(const ElementRef&, std::string_view, std::optional<Value>*) { return kAXErrorAPIDisabled; }
AXError copyMultipleAttributeValues(const ElementRef&, const std::vector<std::string>&, uint32_t,
                                    std::vector<Value>*) {
  return kAXErrorAPIDisabled;
}
AXError copyAttributeNames(const ElementRef&, std::vector<std::string>*) { return kAXErrorAPIDisabled; }
AXError copyParameterizedAttributeValue(const ElementRef&, std::string_view, const Value&, std::optional<Value>*) {
  return kAXErrorAPIDisabled;
}
AXError setAttributeValue(const ElementRef&, std::string_view, const Value&) { return kAXErrorAPIDisabled; }
}  // namespace ax

namespace layout {
using namespace platform::layout;
std::shared_ptr<const InputSource> copyCurrentKeyboardInputSource() { return nullptr; }
std::shared_ptr<const KeyLayoutData> unicodeKeyLayoutData(const InputSource&) { return nullptr; }
uint32_t keyboardType() { return 40; }  // ANSI, what a keyboard of unknown kind counts as
int32_t keyTranslate(const KeyLayoutData&, uint16_t, uint16_t, uint32_t, uint32_t, uint32_t, uint32_t*, size_t,
                     size_t* actualLength, char16_t*) {
  if (actualLength) *actualLength = 0;
  return kParamErr;
}
}  // namespace layout

namespace pasteboard {
using namespace platform::pasteboard;
namespace {
// A pasteboard that cannot be listed and takes no writes.
class NoPasteboard final : public Pasteboard {
 public:
  std::optional<std::vector<std::shared_ptr<Item>>> pasteboardItems() override { return std::nullopt; }
  long clearContents() override { return 0; }
  bool writeObjects(const std::vector<std::shared_ptr<Item>>&) override { return false; }
  long prepareForNewContentsWithOptions(unsigned long) override { return 0; }
  bool setStringForType(const std::string&, const std::string&) override { return false; }
  bool setDataForType(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> stringForType(const std::string&) override { return std::nullopt; }
  long changeCount() override { return 0; }
};
}  // namespace
// An item the program builds: its own data, kept until written (and no write succeeds).
std::shared_ptr<Item> newItem() { return std::make_shared<clip::OwnItem>(); }
Pasteboard& generalPasteboard() {
  static NoPasteboard board;
  return board;
}
}  // namespace pasteboard

namespace workspace {
using namespace platform::workspace;
std::optional<RunningApplication> frontmostApplication() { return std::nullopt; }
std::vector<RunningApplication> runningApplications() { return {}; }
std::optional<std::string> urlForApplicationWithBundleIdentifier(const std::string&) { return std::nullopt; }
std::optional<std::string> fullPathForApplication(const std::string&) { return std::nullopt; }
LaunchResult launchApplicationAtPath(const std::string& path) {
  return {std::nullopt, LaunchError{"Error Domain=NSCocoaErrorDomain Code=3328 \"The requested operation couldn\u2019t "
                                    "be completed because the feature is not supported.\" UserInfo={NSFilePath=" +
                                    path + "}"}};
}
std::optional<std::string> mainBundleIdentifier() { return std::nullopt; }
int32_t currentProcessIdentifier() { return static_cast<int32_t>(::getpid()); }
std::optional<std::vector<WindowInfo>> copyOnScreenWindowInfo() { return std::nullopt; }
}  // namespace workspace

namespace core_audio {
using namespace platform::core_audio;
bool hasProperty(AudioObjectID, const AudioObjectPropertyAddress&) { return false; }
OSStatus getPropertyDataSize(AudioObjectID, const AudioObjectPropertyAddress&, uint32_t*) {
  return kAudioHardwareNotRunningError;
}
OSStatus getPropertyData(AudioObjectID, const AudioObjectPropertyAddress&, uint32_t*, void*) {
  return kAudioHardwareNotRunningError;
}
OSStatus isPropertySettable(AudioObjectID, const AudioObjectPropertyAddress&, bool*) {
  return kAudioHardwareNotRunningError;
}
OSStatus setPropertyData(AudioObjectID, const AudioObjectPropertyAddress&, uint32_t, const void*) {
  return kAudioHardwareNotRunningError;
}
}  // namespace core_audio

namespace capture {
using namespace platform::capture;
namespace {
// An input node without input hardware.
class NoInput final : public InputNode {
 public:
  uint32_t numberOfInputs() const override { return 0; }
  AudioFormat outputFormatForBus(uint32_t) const override { return {}; }
  bool installTap(uint32_t, uint32_t, const AudioFormat&, TapBlock) override { return false; }
  void removeTap(uint32_t) override {}
};
// An engine that cannot start.
class NoEngine final : public AudioEngine {
 public:
  InputNode& inputNode() override { return input_; }
  std::optional<EngineError> start() override {
    return EngineError{"The operation couldn\u2019t be completed. (no audio input device is available)"};
  }
  void stop() override {}
  bool isRunning() const override { return false; }

 private:
  NoInput input_;
};
}  // namespace
std::vector<CaptureDevice> discoverDevices(const std::vector<DeviceType>&, MediaType, Position) { return {}; }
std::unique_ptr<AudioEngine> makeAudioEngine() { return std::make_unique<NoEngine>(); }
}  // namespace capture

namespace power {
using namespace platform::power;
io_service_t getMatchingService(const std::string&) { return kIOObjectNull; }
std::optional<RegistryValue> createCFProperty(io_service_t, const std::string&) { return std::nullopt; }
kern_return_t objectRelease(io_service_t) { return kIOReturnBadArgument; }
}  // namespace power

namespace keychain {
using namespace platform::keychain;
OSStatus copyMatchingData(const GenericPasswordQuery&, std::optional<std::vector<uint8_t>>*) {
  return errSecNotAvailable;
}
OSStatus deleteItems(const GenericPasswordQuery&) { return errSecNotAvailable; }
OSStatus addItem(const GenericPasswordItem&) { return errSecNotAvailable; }
}  // namespace keychain

}  // namespace platform::linuxdesk::unavailable
