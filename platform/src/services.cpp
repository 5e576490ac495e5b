// The public free functions of every service: each forwards to the chosen backend's table
// (backend.h). The only cost over a direct call is loading the table's pointer.
#include "backend.h"

namespace platform {
namespace {
// Gives the public service functions their bodies: a call goes through be(), which asks
// backend::current() anew, picks the sub-table for its namespace and hands the arguments on in the
// same order. Results come back unchanged, and no state, lock or argument check is kept here, so
// null pointers, sizes and error codes mean whatever the backend makes of them. Objects made by
// one call, such as taps, elements and service handles, return through the table on later calls.
// Nothing here records which backend made them, so they rely on backend::current() still giving
// that same one.
const backend::Backend& be() { return backend::current(); }
}  // namespace

namespace events {
std::shared_ptr<EventSource> createEventSource(int stateId) { return be().events.createEventSource(stateId); }
// The source is only borrowed as a raw pointer, so the caller's shared_ptr must outlive the call;
// the returned event has the caller as its single owner.
std::unique_ptr<Event> createKeyboardEvent(const EventSource* source, uint16_t keyCode, bool keyDown) {
  return be().events.createKeyboardEvent(source, keyCode, keyDown);
}
// Takes a const pointer, so the event still belongs to the caller afterwards; fields and flags
// have to be set before this call.
void post(int tapLocation, const Event* event) { be().events.post(tapLocation, event); }
// The callback and userInfo pass through unwrapped. No ownership of userInfo is taken here, so
// whatever it points to must live as long as the callback can still run.
std::shared_ptr<EventTap> tapCreate(int location, int placement, int options, uint64_t eventsOfInterest,
                                    TapCallback callback, void* userInfo) {
  return be().events.tapCreate(location, placement, options, eventsOfInterest, callback, userInfo);
}
// The tap functions take a reference, so a pointer from tapCreate must be tested for null before
// it is dereferenced for them.
void tapEnable(EventTap& tap, bool enable) { be().events.tapEnable(tap, enable); }
bool tapIsEnabled(const EventTap& tap) { return be().events.tapIsEnabled(tap); }
std::shared_ptr<RunLoopSource> createRunLoopSource(EventTap& tap, int order) {
  return be().events.createRunLoopSource(tap, order);
}
// Does not drop the caller's shared_ptr: the EventTap object itself exists until its last owner
// lets go.
void invalidate(EventTap& tap) { be().events.invalidate(tap); }
bool tapSetSwallowCandidates(EventTap& tap, const std::vector<std::vector<uint16_t>>& chords) {
  return be().events.tapSetSwallowCandidates(tap, chords);
}
}  // namespace events

namespace ax {
bool isProcessTrusted() { return be().ax.isProcessTrusted(); }
ElementRef createSystemWide() { return be().ax.createSystemWide(); }
ElementRef createApplication(int32_t pid) { return be().ax.createApplication(pid); }
// Belongs with hash below: a hashed container of elements works only if elements that compare
// equal also hash alike, so both must come from the same backend.
bool equal(const ElementRef& a, const ElementRef& b) { return be().ax.equal(a, b); }
std::size_t hash(const ElementRef& element) { return be().ax.hash(element); }
AXError getPid(const ElementRef& element, int32_t* pid) { return be().ax.getPid(element, pid); }
// The attribute is a string_view, which need not end in NUL, so code behind this call must use its
// length. The status and the optional are separate answers.
AXError copyAttributeValue(const ElementRef& element, std::string_view attribute, std::optional<Value>* value) {
  return be().ax.copyAttributeValue(element, attribute, value);
}
// Values come back without their attribute names, so a caller can match them only by position; the
// two vector sizes are not compared here.
AXError copyMultipleAttributeValues(const ElementRef& element, const std::vector<std::string>& attributes,
                                    uint32_t options, std::vector<Value>* values) {
  return be().ax.copyMultipleAttributeValues(element, attributes, options, values);
}
AXError copyAttributeNames(const ElementRef& element, std::vector<std::string>* names) {
  return be().ax.copyAttributeNames(element, names);
}
AXError copyParameterizedAttributeValue(const ElementRef& element, std::string_view attribute, const Value& parameter,
                                        std::optional<Value>* value) {
  return be().ax.copyParameterizedAttributeValue(element, attribute, parameter, value);
}
AXError setAttributeValue(const ElementRef& element, std::string_view attribute, const Value& value) {
  return be().ax.setAttributeValue(element, attribute, value);
}
}  // namespace ax

namespace layout {
std::shared_ptr<const InputSource> copyCurrentKeyboardInputSource() {
  return be().layout.copyCurrentKeyboardInputSource();
}
// Needs a real object, so the pointer from copyCurrentKeyboardInputSource is checked first; the
// data returned here is in turn what keyTranslate takes.
std::shared_ptr<const KeyLayoutData> unicodeKeyLayoutData(const InputSource& source) {
  return be().layout.unicodeKeyLayoutData(source);
}
uint32_t keyboardType() { return be().layout.keyboardType(); }
// The keyboardType parameter hides the function of that name inside this body, so the caller
// fetches the value beforehand. As in UCKeyTranslate, deadKeyState carries a pending dead key from
// one call to the next, and maxLength counts char16_t units, not bytes.
int32_t keyTranslate(const KeyLayoutData& layout, uint16_t keyCode, uint16_t keyAction, uint32_t modifierKeyState,
                     uint32_t keyboardType, uint32_t options, uint32_t* deadKeyState, size_t maxLength,
                     size_t* actualLength, char16_t* unicodeString) {
  return be().layout.keyTranslate(layout, keyCode, keyAction, modifierKeyState, keyboardType, options, deadKeyState,
                                  maxLength, actualLength, unicodeString);
}
}  // namespace layout

namespace pasteboard {
std::shared_ptr<Item> newItem() { return be().pasteboard.newItem(); }
// Returns a reference, so the caller owns nothing here, unlike the shared item from newItem.
Pasteboard& generalPasteboard() { return be().pasteboard.generalPasteboard(); }
}  // namespace pasteboard

namespace workspace {
std::optional<RunningApplication> frontmostApplication() { return be().workspace.frontmostApplication(); }
std::vector<RunningApplication> runningApplications() { return be().workspace.runningApplications(); }
std::optional<std::string> urlForApplicationWithBundleIdentifier(const std::string& bundleIdentifier) {
  return be().workspace.urlForApplicationWithBundleIdentifier(bundleIdentifier);
}
std::optional<std::string> fullPathForApplication(const std::string& name) {
  return be().workspace.fullPathForApplication(name);
}
LaunchResult launchApplicationAtPath(const std::string& path) { return be().workspace.launchApplicationAtPath(path); }
std::optional<std::string> mainBundleIdentifier() { return be().workspace.mainBundleIdentifier(); }
int32_t currentProcessIdentifier() { return be().workspace.currentProcessIdentifier(); }
// Has two distinct empty answers: no optional value at all, or a list that holds no windows.
std::optional<std::vector<WindowInfo>> copyOnScreenWindowInfo() { return be().workspace.copyOnScreenWindowInfo(); }
}  // namespace workspace

namespace core_audio {
bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  return be().coreAudio.hasProperty(object, address);
}
OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address, uint32_t* outDataSize) {
  return be().coreAudio.getPropertyDataSize(object, address, outDataSize);
}
// By Core Audio convention ioDataSize holds the buffer's capacity in bytes on entry and the bytes
// written on return. A size of 12 for a list of 4-byte AudioObjectID values means 3 objects.
OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, uint32_t* ioDataSize,
                         void* outData) {
  return be().coreAudio.getPropertyData(object, address, ioDataSize, outData);
}
OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address, bool* outIsSettable) {
  return be().coreAudio.isPropertySettable(object, address, outIsSettable);
}
OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, uint32_t dataSize,
                         const void* data) {
  return be().coreAudio.setPropertyData(object, address, dataSize, data);
}
}  // namespace core_audio

namespace capture {
std::vector<CaptureDevice> discoverDevices(const std::vector<DeviceType>& types, MediaType mediaType,
                                           Position position) {
  return be().capture.discoverDevices(types, mediaType, position);
}
std::unique_ptr<AudioEngine> makeAudioEngine() { return be().capture.makeAudioEngine(); }
}  // namespace capture

namespace power {
// The handle is a plain integer with no destructor, so the caller must pass it to objectRelease on
// every path, early returns included.
io_service_t getMatchingService(const std::string& className) { return be().power.getMatchingService(className); }
std::optional<RegistryValue> createCFProperty(io_service_t service, const std::string& key) {
  return be().power.createCFProperty(service, key);
}
kern_return_t objectRelease(io_service_t service) { return be().power.objectRelease(service); }
}  // namespace power

namespace keychain {
// The optional around the vector keeps a stored but empty secret apart from no data.
OSStatus copyMatchingData(const GenericPasswordQuery& query, std::optional<std::vector<uint8_t>>* outData) {
  return be().keychain.copyMatchingData(query, outData);
}
OSStatus deleteItems(const GenericPasswordQuery& query) { return be().keychain.deleteItems(query); }
OSStatus addItem(const GenericPasswordItem& item) { return be().keychain.addItem(item); }
}  // namespace keychain

}  // namespace platform
