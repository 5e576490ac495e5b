// The simulated capture devices and audio engines. Discovery answers with the scenario's
// devices after a delay; each started engine runs an audio thread of its own that hands
// its tap one buffer per buffer duration of platform time, from a scripted signal.
#include <platform/capture.h>
#include <platform/clock.h>
#include <platform/sim/capture.h>
#include <platform/sim/faults.h>

#include "clock_internal.h"
#include "section_values.h"
#include "sim_internal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::simulated::capture {

using namespace platform::capture;

namespace {

namespace section = platform::sim::section;
using nlohmann::json;
using platform::sim::capture::EngineEvent;

// The type and media sit beside the device because they only filter discovery; the caller receives
// the device part alone. An entry that gives neither counts as an audio microphone.
struct DeviceEntry {
  CaptureDevice device;
  DeviceType type = DeviceType::Microphone;
  MediaType media = MediaType::Audio;
};

// The input an engine hears: silence for a while, then sound (or silence for ever).
struct Signal {
  // In platform seconds from frame 0; at 48000 Hz the default 0.05 ends at frame 2400.
  double silenceSeconds = 0.05;
  bool soundAfter = true;
  float level = 0.5f;
  float silenceLevel = 0.0f;  // magnitude of the "silent" samples (noise floor)
  // When false, the tap still gets its buffers and frame counts, but with a null channel data
  // pointer.
  bool floatData = true;
};

// Each engine takes its own copy when it is made, so loading another scenario does not change an
// engine that already exists.
struct EngineConfig {
  uint32_t inputs = 1;
  double sampleRate = 48000;
  uint32_t channels = 1;
  std::optional<std::string> startError;
  double startDelay = 0.005;  // platform seconds the start call takes
  Signal signal;
};

// The engines list must never be empty, because makeAudioEngine picks an index from size() - 1,
// which would wrap around at zero. The default member and parseCapture both keep this rule.
struct Config {
  std::vector<DeviceEntry> devices;
  double discoveryDelay = 0.01;
  std::vector<EngineConfig> engines{EngineConfig{}};  // the nth engine takes the nth; the last repeats
};

// The mutex guards every other field. It is not recursive, so nothing that calls note may hold it.
struct State {
  std::mutex mutex;
  Config config;
  int enginesMade = 0;
  int discoveries = 0;
  int runningThreads = 0;
  std::vector<EngineEvent> events;
};

// The object is never deleted, so an audio thread that is still finishing while the process exits
// can lock the mutex and lower its count.
State& state() {
  static auto* s = new State;
  return *s;
}

// The clock is read before the lock is taken, which keeps the clock's own code out of the locked
// region. Events are stored in the order in which threads obtain the lock.
void note(EngineEvent::Kind kind, int engine) {
  const double now = platform::clock::monotonic();
  std::lock_guard lock(state().mutex);
  state().events.push_back({kind, engine, now});
}

// ---- the "capture" scenario section -------------------------------------------------------

DeviceType deviceTypeOf(const std::string& name, const std::string& path) {
  if (name == "microphone") return DeviceType::Microphone;
  if (name == "external") return DeviceType::External;
  if (name == "camera") return DeviceType::Camera;
  // The function ends here without a value, so it relies on fail leaving by an exception.
  section::fail(path, "expected \"microphone\", \"external\" or \"camera\"");
}

// A member that is absent keeps the default from Signal. For example, {"silence": 0.2} at 48000 Hz
// gives 9600 quiet frames and then the tone at level 0.5.
Signal parseSignal(const json& value, const std::string& path) {
  Signal s;
  section::requireObject(value, path, {"silence", "then", "level", "silenceLevel", "floatData"});
  if (auto* v = section::member(value, "silence")) {
    s.silenceSeconds = section::asNumber(*v, section::join(path, "silence"));
    // The test is written as a negated comparison so that NaN, for which each comparison is false,
    // is refused as well.
    if (!(s.silenceSeconds >= 0)) section::fail(section::join(path, "silence"), "expected seconds, 0 or more");
  }
  if (auto* v = section::member(value, "then")) {
    const std::string then = section::asString(*v, section::join(path, "then"));
    if (then != "sound" && then != "silence") section::fail(section::join(path, "then"), "expected \"sound\" or \"silence\"");
    s.soundAfter = then == "sound";
  }
  if (auto* v = section::member(value, "level")) s.level = static_cast<float>(section::asNumber(*v, section::join(path, "level")));
  if (auto* v = section::member(value, "silenceLevel"))
    s.silenceLevel = static_cast<float>(section::asNumber(*v, section::join(path, "silenceLevel")));
  if (auto* v = section::member(value, "floatData")) s.floatData = section::asBoolean(*v, section::join(path, "floatData"));
  return s;
}

EngineConfig parseEngine(const json& value, const std::string& path) {
  EngineConfig e;
  section::requireObject(value, path, {"inputs", "sampleRate", "channels", "startError", "startDelay", "signal"});
  // Zero is allowed and describes a machine without input: the engine starts, but has no audio
  // thread and accepts no tap.
  if (auto* v = section::member(value, "inputs"))
    e.inputs = static_cast<uint32_t>(section::asInteger(*v, section::join(path, "inputs"), 0, 64));
  if (auto* v = section::member(value, "sampleRate")) {
    e.sampleRate = section::asNumber(*v, section::join(path, "sampleRate"));
    // The lower bound keeps the rate usable as a divisor in the buffer timing. At 1000 Hz a buffer
    // of 1024 frames lasts 1.024 seconds.
    if (!(e.sampleRate >= 1000 && e.sampleRate <= 768000))
      section::fail(section::join(path, "sampleRate"), "expected 1000 to 768000");
  }
  if (auto* v = section::member(value, "channels"))
    e.channels = static_cast<uint32_t>(section::asInteger(*v, section::join(path, "channels"), 1, 64));
  // An explicit null means the same as leaving the member out: starting is not made to fail.
  if (auto* v = section::member(value, "startError"); v && !v->is_null())
    e.startError = section::asString(*v, section::join(path, "startError"));
  if (auto* v = section::member(value, "startDelay")) {
    e.startDelay = section::asNumber(*v, section::join(path, "startDelay"));
    if (!(e.startDelay >= 0 && e.startDelay <= 60)) section::fail(section::join(path, "startDelay"), "expected 0 to 60 seconds");
  }
  if (auto* v = section::member(value, "signal")) e.signal = parseSignal(*v, section::join(path, "signal"));
  return e;
}

// The complete configuration is built as a local value and returned, so an exception halfway
// through leaves the installed one untouched. A null section gives the defaults: no devices and
// one default engine.
Config parseCapture(const json& capture) {
  Config c;
  if (capture.is_null()) return c;
  const std::string root = "capture";
  section::requireObject(capture, root, {"devices", "discoveryDelay", "engine"});
  if (auto* devices = section::member(capture, "devices")) {
    const std::string at = section::join(root, "devices");
    section::requireArray(*devices, at);
    for (std::size_t i = 0; i < devices->size(); ++i) {
      const json& d = (*devices)[i];
      const std::string path = section::index(at, i);
      section::requireObject(d, path, {"name", "uniqueID", "manufacturer", "modelID", "type", "mediaType"});
      DeviceEntry entry;
      auto text = [&](const char* key, std::string& out) {
        if (auto* v = section::member(d, key)) out = section::asString(*v, section::join(path, key));
      };
      text("name", entry.device.localizedName);
      text("uniqueID", entry.device.uniqueID);
      text("manufacturer", entry.device.manufacturer);
      text("modelID", entry.device.modelID);
      if (auto* v = section::member(d, "type"))
        entry.type = deviceTypeOf(section::asString(*v, section::join(path, "type")), section::join(path, "type"));
      if (auto* v = section::member(d, "mediaType")) {
        const std::string media = section::asString(*v, section::join(path, "mediaType"));
        if (media != "audio" && media != "video") section::fail(section::join(path, "mediaType"), "expected \"audio\" or \"video\"");
        entry.media = media == "audio" ? MediaType::Audio : MediaType::Video;
      }
      c.devices.push_back(std::move(entry));
    }
  }
  if (auto* v = section::member(capture, "discoveryDelay")) {
    c.discoveryDelay = section::asNumber(*v, section::join(root, "discoveryDelay"));
    if (!(c.discoveryDelay >= 0 && c.discoveryDelay <= 60))
      section::fail(section::join(root, "discoveryDelay"), "expected 0 to 60 seconds");
  }
  if (auto* v = section::member(capture, "engine")) {
    const std::string at = section::join(root, "engine");
    // The default engine has to go first, or it would take index 0 and shift the scenario's
    // engines by one.
    c.engines.clear();
    if (v->is_array()) {
      if (v->empty()) section::fail(at, "expected at least one engine");
      for (std::size_t i = 0; i < v->size(); ++i) c.engines.push_back(parseEngine((*v)[i], section::index(at, i)));
    } else {
      c.engines.push_back(parseEngine(*v, at));
    }
  }
  return c;
}

// Configuration, counters and events change under one lock, so no reader sees a mixture. The count
// of running threads is left alone because engines from before the load may still run and will
// lower it when they end.
void install(Config config) {
  std::lock_guard lock(state().mutex);
  state().config = std::move(config);
  state().enginesMade = 0;
  state().discoveries = 0;
  state().events.clear();
}

// Registration happens during static initialization. Parsing and installing are separate steps: a
// bad section throws while parsing, before the returned function can change anything. The shared
// pointer makes the closure copyable, as std::function requires, and the move means it should be
// run once.
[[maybe_unused]] const bool kRegistered = platform::sim::registerScenarioSection("capture", [](const json& capture) {
  auto parsed = std::make_shared<Config>(parseCapture(capture));
  return std::function<void()>([parsed] { install(std::move(*parsed)); });
});

// ---- the engine ---------------------------------------------------------------------------

constexpr uint32_t kDefaultBufferFrames = 1024;

// What an engine shares with its audio thread.
struct Core {
  // Written before the audio thread exists and not changed afterwards, which is why it is read
  // without the mutex.
  EngineConfig config;
  int index = 0;

  std::mutex mutex;
  std::condition_variable wake;   // the audio thread's pacing; stop and clock jumps wake it
  std::condition_variable idle;   // a tap call finished
  bool stopRequested = false;
  // Set and cleared under the mutex; removeTap waits for it to become false.
  bool inTapCall = false;
  // Shared so that the audio thread can hold the block during a call while removeTap takes it out
  // of here.
  std::shared_ptr<TapBlock> tap;  // bus 0
  uint32_t tapFrames = kDefaultBufferFrames;
  std::thread::id audioThread;
};

// The silent part alternates between plus and minus silenceLevel, so a noise floor has constant
// magnitude and no offset. With the defaults at 48000 Hz, frame 2400 is t = 0.05, where the cosine
// starts at phase 0 and gives 0.5.
float sampleAt(const Signal& signal, double sampleRate, int64_t frame) {
  const double t = static_cast<double>(frame) / sampleRate;
  if (t < signal.silenceSeconds || !signal.soundAfter) return (frame % 2 == 0) ? signal.silenceLevel : -signal.silenceLevel;
  constexpr double kTwoPi = 6.283185307179586;
  return signal.level * static_cast<float>(std::cos(kTwoPi * 440.0 * (t - signal.silenceSeconds)));
}

// Runs on the engine's own thread; the starter counted it as running already.
void audioThreadMain(const std::shared_ptr<Core>& core) {
  std::weak_ptr<Core> weak = core;
  // The waker holds only a weak pointer, so it does not keep the Core alive. It locks and releases
  // the mutex before notifying: without that, a clock jump could fall between the loop's time
  // check and its wait, and the wake would be lost.
  const int wakerId = platform::clock::detail::addWaker([weak] {
    if (auto c = weak.lock()) {
      { std::lock_guard g(c->mutex); }
      c->wake.notify_all();
    }
  });

  const uint32_t channels = core->config.channels;
  std::vector<std::vector<float>> samples(channels);
  std::vector<const float*> pointers(channels);
  const double started = platform::clock::monotonic();
  int64_t buffersDelivered = 0;
  int64_t frame = 0;

  std::unique_lock lock(core->mutex);
  core->audioThread = std::this_thread::get_id();  // before any tap call, so a tap may remove itself
  for (;;) {
    if (core->stopRequested) break;
    const uint32_t frames = core->tapFrames;
    const double duration = frames / core->config.sampleRate;
    // Due times come from the start time and the buffer count, not from the previous delivery, so
    // lateness does not add up. With 1024 frames at 48000 Hz a buffer lasts 21.33 ms: the first is
    // due at once, the third at 42.67 ms.
    const double due = started + static_cast<double>(buffersDelivered) * duration;
    const double now = platform::clock::monotonic();
    if (now < due) {
      // The wait may end early through a stop, a clock jump or a spurious wake, so the loop starts
      // over and checks everything again.
      core->wake.wait_for(lock, std::chrono::duration<double>(platform::clock::detail::realSecondsUntil(due)));
      continue;
    }
    // After a large jump of the clock, skip ahead rather than replaying minutes of input.
    if (now - due > 4096 * duration) {
      const auto skipped = static_cast<int64_t>((now - due) / duration);
      buffersDelivered += skipped;
      frame += skipped * frames;
    }
    auto tap = core->tap;
    // Set before the unlock, so a removeTap that gets the lock next knows a call is under way. The
    // call itself runs unlocked, which lets the tap use the engine and its input node.
    core->inTapCall = tap != nullptr;
    lock.unlock();

    if (tap) {
      for (uint32_t c = 0; c < channels; ++c) {
        samples[c].resize(frames);
        for (uint32_t i = 0; i < frames; ++i) samples[c][i] = sampleAt(core->config.signal, core->config.sampleRate, frame + i);
        // Taken after the resize, which may move the samples. The vectors are reused, so the data
        // a tap receives is only good during its call.
        pointers[c] = samples[c].data();
      }
      PCMBuffer buffer;
      buffer.format = {core->config.sampleRate, channels};
      buffer.frameLength = frames;
      buffer.floatChannelData = core->config.signal.floatData ? pointers.data() : nullptr;
      // An exception that left the thread's function would end the process, so whatever a tap
      // throws is dropped and delivery goes on.
      try {
        (*tap)(buffer, frame);
      } catch (...) {
      }
      tap.reset();  // the tap's captures go before the call counts as finished
    }

    lock.lock();
    core->inTapCall = false;
    core->idle.notify_all();
    // The count and frame position advance even without a tap, so a tap installed late starts at
    // the current position and not at frame 0.
    ++buffersDelivered;
    frame += frames;
  }
  lock.unlock();

  // The waker goes before the count drops, so a count of zero also means that no finished thread
  // has a waker left.
  platform::clock::detail::removeWaker(wakerId);
  std::lock_guard g(state().mutex);
  --state().runningThreads;
}

class SimInputNode final : public InputNode {
 public:
  explicit SimInputNode(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  uint32_t numberOfInputs() const override { return core_->config.inputs; }

  AudioFormat outputFormatForBus(uint32_t bus) const override {
    if (bus != 0 || core_->config.inputs == 0) return {};
    return {core_->config.sampleRate, core_->config.channels};
  }

  // Only one tap can exist at a time; a second is refused until removeTap has run. The requested
  // format is ignored, and buffers come in the engine's configured format.
  bool installTap(uint32_t bus, uint32_t bufferSize, const AudioFormat&, TapBlock block) override {
    {
      std::lock_guard lock(core_->mutex);
      if (bus != 0 || core_->config.inputs == 0 || core_->tap || !block) return false;
      core_->tap = std::make_shared<TapBlock>(std::move(block));
      // A size outside 64 to 16384 becomes the default: 512 is kept, while 32 gives 1024.
      core_->tapFrames = bufferSize >= 64 && bufferSize <= 16384 ? bufferSize : kDefaultBufferFrames;
    }
    note(EngineEvent::Kind::TapInstalled, core_->index);
    return true;
  }

  // When this returns on another thread, the block is not running and will not be called again.
  // The audio thread itself does not wait, since it would be waiting for its own call to end. A
  // caller must not hold a lock that the tap needs, or the wait cannot finish.
  void removeTap(uint32_t bus) override {
    // Declared outside the locked scope so that the block's captures are destroyed after the mutex
    // is released; their destructors may run arbitrary code.
    std::shared_ptr<TapBlock> removed;
    {
      std::unique_lock lock(core_->mutex);
      if (bus != 0 || !core_->tap) return;
      removed = std::move(core_->tap);
      core_->tap.reset();
      if (std::this_thread::get_id() != core_->audioThread)
        core_->idle.wait(lock, [&] { return !core_->inTapCall; });
    }
    note(EngineEvent::Kind::TapRemoved, core_->index);
  }

 private:
  std::shared_ptr<Core> core_;
};

// The engine's mutex_ guards thread_ and running_, while the Core's mutex guards what the audio
// thread shares. Where both are held, mutex_ is taken first.
class SimAudioEngine final : public AudioEngine {
 public:
  // input_ is built from core_, so core_ must stay declared before it: members are initialized in
  // declaration order.
  SimAudioEngine(EngineConfig config, int index) : core_(std::make_shared<Core>()), input_(core_) {
    core_->config = std::move(config);
    core_->index = index;
    note(EngineEvent::Kind::Created, index);
  }

  ~SimAudioEngine() override {
    // Needed before the members go, because destroying a std::thread that is still joinable
    // terminates the process.
    stop();
    note(EngineEvent::Kind::Destroyed, core_->index);
  }

  InputNode& inputNode() override { return input_; }

  std::optional<EngineError> start() override {
    {
      std::lock_guard lock(mutex_);
      // A second start while the audio thread exists succeeds without doing anything and records
      // no event.
      if (thread_.joinable()) return std::nullopt;
      if (core_->config.startError) {
        note(EngineEvent::Kind::StartFailed, core_->index);
        return EngineError{*core_->config.startError};
      }
      // Starting the hardware is a CoreAudio call: an injected fault refuses it the way
      // the audio unit does when the device went away.
      if (platform::sim::faults::shouldFail(platform::sim::faults::Category::CoreAudio)) {
        note(EngineEvent::Kind::StartFailed, core_->index);
        return EngineError{"The operation couldn’t be completed. (com.apple.coreaudio.avfaudio error -10851.)"};
      }
      {
        std::lock_guard coreLock(core_->mutex);
        // Left set by an earlier stop; without clearing it, a restarted thread would leave its
        // loop at once.
        core_->stopRequested = false;
      }
      if (core_->config.inputs > 0) {
        // The thread owns its own reference, so the Core survives even if the engine is destroyed
        // from inside a tap call.
        auto core = core_;
        {
          std::lock_guard lock(state().mutex);
          // Counted here and not in the new thread, so a reader cannot see zero between the launch
          // and the thread's first step.
          ++state().runningThreads;
        }
        thread_ = std::thread([core] { audioThreadMain(core); });
      }
      running_ = true;
    }
    // The hardware takes a moment to report that it runs; input may already flow.
    platform::clock::sleepFor(core_->config.startDelay);
    note(EngineEvent::Kind::Started, core_->index);
    return std::nullopt;
  }

  // The thread is moved out under the lock, so of two concurrent stops only one joins it. The join
  // runs without mutex_, because a tap that calls isRunning at that moment would otherwise block
  // the thread being joined.
  void stop() override {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
      running_ = false;
      thread = std::move(thread_);
    }
    {
      std::lock_guard coreLock(core_->mutex);
      // Changed under the Core's mutex so that the audio thread cannot miss it between its check
      // and its wait.
      core_->stopRequested = true;
    }
    core_->wake.notify_all();
    if (thread.joinable()) {
      // A thread cannot join itself; once detached, it leaves its loop after the current tap call
      // returns.
      if (thread.get_id() == std::this_thread::get_id()) thread.detach();  // stopped from a tap call
      else thread.join();
    }
    note(EngineEvent::Kind::Stopped, core_->index);
  }

  bool isRunning() const override {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  std::shared_ptr<Core> core_;
  SimInputNode input_;
  mutable std::mutex mutex_;
  std::thread thread_;
  bool running_ = false;
};

// Two names for the same kind of device compare equal: a request for BuiltInMicrophone finds an
// entry stored as Microphone, and ExternalUnknown finds External.
bool typeMatches(DeviceType wanted, DeviceType actual) {
  auto canonical = [](DeviceType t) {
    if (t == DeviceType::BuiltInMicrophone) return DeviceType::Microphone;
    if (t == DeviceType::ExternalUnknown) return DeviceType::External;
    return t;
  };
  return canonical(wanted) == canonical(actual);
}

}  // namespace

// The configuration is copied so that the delay passes without the lock; a load during the wait
// does not affect this answer. Results keep the scenario's order, and an empty list of types finds
// nothing.
std::vector<CaptureDevice> discoverDevices(const std::vector<DeviceType>& types, MediaType mediaType, Position) {
  platform::sim::ensureScenarioFromEnvironment();
  Config config;
  {
    std::lock_guard lock(state().mutex);
    config = state().config;
    ++state().discoveries;
  }
  platform::clock::sleepFor(config.discoveryDelay);
  std::vector<CaptureDevice> found;
  for (const auto& entry : config.devices) {
    if (entry.media != mediaType) continue;
    if (std::any_of(types.begin(), types.end(), [&](DeviceType t) { return typeMatches(t, entry.type); }))
      found.push_back(entry.device);
  }
  return found;
}

std::unique_ptr<AudioEngine> makeAudioEngine() {
  platform::sim::ensureScenarioFromEnvironment();
  EngineConfig config;
  int index;
  {
    std::lock_guard lock(state().mutex);
    auto& engines = state().config.engines;
    index = state().enginesMade++;
    // With two configurations, engines 0, 1 and 2 get the first, the second and the second again.
    config = engines[std::min<std::size_t>(static_cast<std::size_t>(index), engines.size() - 1)];
  }
  // Built after the lock is released, because the constructor calls note, which takes the same
  // mutex.
  return std::make_unique<SimAudioEngine>(std::move(config), index);
}

}  // namespace platform::simulated::capture

namespace platform::sim::capture {

using namespace platform::capture;
using namespace platform::simulated::capture;

bool loadCapture(std::string_view sectionJson, std::string* error) {
  if (!platform::sim::simulatedBackendChosen()) {
    if (error) *error = platform::sim::notSimulatedReason();
    return false;
  }
  try {
    // Parsing finishes before install is entered, so a failed load keeps the earlier configuration
    // and counters.
    install(parseCapture(nlohmann::json::parse(sectionJson)));
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

void resetCapture() {
  // Empty braces give the default Config, which has no devices but still holds one engine. Engines
  // already made go on running.
  if (platform::sim::simulatedBackendChosen()) install({});
}

std::vector<EngineEvent> engineEvents() {
  std::lock_guard lock(state().mutex);
  return state().events;
}

// A thread detached by a stop from its own tap call is still counted until it has finished, so the
// number may drop some time after stop returns.
int runningAudioThreads() {
  std::lock_guard lock(state().mutex);
  return state().runningThreads;
}

int discoveryCount() {
  std::lock_guard lock(state().mutex);
  return state().discoveries;
}

}  // namespace platform::sim::capture
