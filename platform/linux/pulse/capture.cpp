// Capture devices and recording engines on the PulseAudio server: discovery lists the
// sources, an engine records the default source through a pa_stream and hands the tap
// each buffer on a thread of the engine's own.
#include "device_mapping.h"
#include "pulse_backend.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::linuxdesk::capture {
namespace {

using pulse::Connection;

constexpr uint32_t kDefaultTapFrames = 1024;
constexpr pa_usec_t kFragmentMicros = 10000;  // small fragments: the first sound is seen early

bool isExternal(const pulse::Device& d) {
  return d.bus == "usb" || d.bus == "bluetooth" || d.bus == "firewire" || d.bus == "ieee1394" ||
         d.bus == "thunderbolt";
}

// USB, Bluetooth, FireWire and Thunderbolt sources count as external and all others as built in,
// so a source without a known bus is a microphone. Camera matches no source.
bool typeMatches(DeviceType wanted, bool external) {
  switch (wanted) {
    case DeviceType::Microphone:
    case DeviceType::BuiltInMicrophone:
      return !external;
    case DeviceType::External:
    case DeviceType::ExternalUnknown:
      return external;
    case DeviceType::Camera:
      return false;
  }
  return false;
}

// One buffer from the server, deinterleaved, waiting for the audio thread.
struct Chunk {
  std::vector<std::vector<float>> channels;
  uint32_t frames = 0;
  int64_t sampleTime = 0;
};

// What an engine shares with its audio thread and with the main loop's callbacks.
struct Core {
  // start() writes this before it creates the thread and the stream, which then read it without
  // the mutex.
  AudioFormat format;

  std::mutex mutex;
  std::condition_variable wake;  // a chunk arrived, or stop
  std::condition_variable idle;  // a tap call finished
  std::deque<Chunk> queue;
  // The sum of the frames in queue. It must change with every push and pop, because onRead trims
  // the queue by it.
  uint64_t queuedFrames = 0;
  // The sampleTime of the next chunk. It also counts chunks that are dropped later, so a tap sees
  // a jump in time where audio was lost.
  int64_t framesReceived = 0;
  bool stopRequested = false;
  bool inTapCall = false;
  // Shared, so that the audio thread's copy keeps the block alive for a call in progress while
  // removeTap takes it out of here.
  std::shared_ptr<TapBlock> tap;  // bus 0
  uint32_t tapFrames = kDefaultTapFrames;
  std::thread::id audioThread;

  // Under the connection's waiters' mutex: the stream's state as its callback saw it.
  pa_stream_state_t streamState = PA_STREAM_UNCONNECTED;
  // Under the main loop lock.
  pa_stream* stream = nullptr;
};

// Main loop thread: takes what the server delivered and queues it, cut to the tap's size.
void onRead(pa_stream* s, size_t, void* data) {
  auto* core = static_cast<Core*>(data);
  const uint32_t channels = std::max<uint32_t>(core->format.channelCount, 1);
  std::vector<Chunk> arrived;
  uint32_t tapFrames;
  {
    // Read once, so that all chunks of this call are cut alike and the mutex is free while samples
    // are copied.
    std::lock_guard g(core->mutex);
    tapFrames = core->tapFrames;
  }
  // pa_stream_peek does not advance the stream; pa_stream_drop does, and it is due for holes too.
  // Size 0 means there is nothing left, and then no drop may follow.
  for (;;) {
    const void* bytes = nullptr;
    size_t size = 0;
    if (pa_stream_peek(s, &bytes, &size) < 0 || size == 0) break;
    if (bytes != nullptr) {  // null with a size is a hole in the stream: nothing to hear
      const auto* samples = static_cast<const float*>(bytes);
      const auto frames = static_cast<uint32_t>(size / (sizeof(float) * channels));
      // Cuts only, never joins: with a tap size of 1024, a delivery of 2500 frames becomes 1024,
      // 1024 and 452, and one of 480 stays 480. The tap size is therefore an upper limit, not a
      // promise.
      for (uint32_t first = 0; first < frames; first += tapFrames) {
        Chunk chunk;
        chunk.frames = std::min(tapFrames, frames - first);
        chunk.channels.assign(channels, std::vector<float>(chunk.frames));
        for (uint32_t i = 0; i < chunk.frames; ++i)
          for (uint32_t c = 0; c < channels; ++c) chunk.channels[c][i] = samples[(first + i) * channels + c];
        arrived.push_back(std::move(chunk));
      }
    }
    pa_stream_drop(s);
  }
  if (arrived.empty()) return;
  {
    std::lock_guard g(core->mutex);
    for (auto& chunk : arrived) {
      chunk.sampleTime = core->framesReceived;
      core->framesReceived += chunk.frames;
      core->queuedFrames += chunk.frames;
      core->queue.push_back(std::move(chunk));
    }
    // A tap that cannot keep up loses the oldest audio, never the newest.
    const auto limit = static_cast<uint64_t>(core->format.sampleRate * 2);
    // The limit is two seconds. At 48000 Hz that is 96000 frames: with chunks of 480, the 201st
    // makes 96480 and one chunk goes. The last chunk stays even if it alone exceeds the limit.
    while (core->queuedFrames > limit && core->queue.size() > 1) {
      core->queuedFrames -= core->queue.front().frames;
      core->queue.pop_front();
    }
  }
  core->wake.notify_all();
}

// The state is copied under the waiters' mutex so that connectStream can test it without the main
// loop lock; notify() then wakes that wait.
void onStreamState(pa_stream* s, void* data) {
  auto* core = static_cast<Core*>(data);
  auto& connection = Connection::instance();
  {
    std::lock_guard g(connection.waitMutex());
    core->streamState = pa_stream_get_state(s);
  }
  connection.notify();
}

// Disconnects and releases the stream; no callback of it runs afterwards.
void dropStream(Core& core) {
  auto& connection = Connection::instance();
  connection.lock();
  if (core.stream) {
    // Both callbacks go first, so the disconnect cannot call back into a Core that is being wound
    // down. Clearing the pointer afterwards makes a second dropStream do nothing.
    pa_stream_set_read_callback(core.stream, nullptr, nullptr);
    pa_stream_set_state_callback(core.stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(core.stream))) pa_stream_disconnect(core.stream);
    pa_stream_unref(core.stream);
    core.stream = nullptr;
  }
  connection.unlock();
}

// Delivers one chunk at a time and holds the mutex except during the tap call, so onRead can go on
// queueing and the tap can call back into the node. Without a tap, chunks are still taken and
// thrown away, so a tap installed later does not start with old audio.
void audioThreadMain(const std::shared_ptr<Core>& core) {
  std::unique_lock lock(core->mutex);
  core->audioThread = std::this_thread::get_id();  // before any tap call, so a tap may remove itself
  std::vector<const float*> pointers;
  for (;;) {
    // Stop wins over waiting audio: whatever is still queued is not delivered.
    core->wake.wait(lock, [&] { return core->stopRequested || !core->queue.empty(); });
    if (core->stopRequested) break;
    Chunk chunk = std::move(core->queue.front());
    core->queue.pop_front();
    core->queuedFrames -= chunk.frames;
    auto tap = core->tap;
    // Set before the mutex is released. Otherwise removeTap could slip in between, see no call
    // running and return just before the tap is called.
    core->inTapCall = tap != nullptr;
    lock.unlock();

    if (tap) {
      // The pointers lead into chunk, which dies at the end of this round, so a tap that wants to
      // keep samples must copy them.
      pointers.clear();
      for (const auto& channel : chunk.channels) pointers.push_back(channel.data());
      PCMBuffer buffer;
      buffer.format = core->format;
      buffer.frameLength = chunk.frames;
      buffer.floatChannelData = pointers.data();
      // An exception leaving the thread's function would end the process. It is dropped here and
      // the next chunk is delivered as usual.
      try {
        (*tap)(buffer, chunk.sampleTime);
      } catch (...) {
      }
      tap.reset();  // the tap's captures go before the call counts as finished
    }

    lock.lock();
    core->inTapCall = false;
    core->idle.notify_all();
  }
}

// The default source's format; nothing when there is no server or no default source.
std::optional<AudioFormat> defaultSourceFormat() {
  auto s = Connection::instance().refresh(true);
  if (!s) return std::nullopt;
  const pulse::Device* d = pulse::findByName(*s, s->defaultSource, false);
  // A source that reports no channels or no rate counts as having no format, so start() fails
  // early instead of asking for such a stream.
  if (!d || d->channels == 0 || d->rate == 0) return std::nullopt;
  return AudioFormat{static_cast<double>(d->rate), d->channels};
}

// Works on the engine's Core, so a tap can be installed before start() and stays in place across
// stop() and a new start().
class PulseInputNode final : public InputNode {
 public:
  explicit PulseInputNode(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  uint32_t numberOfInputs() const override { return format() ? 1 : 0; }

  AudioFormat outputFormatForBus(uint32_t bus) const override {
    if (bus != 0) return {};
    return format().value_or(AudioFormat{});
  }

  // The requested format is ignored: buffers come in the engine's format. A second tap is refused
  // until the first is removed. A size outside 64 to 16384 is replaced, not clamped: 20000 gives
  // 1024. Chunks already queued keep their old cut.
  bool installTap(uint32_t bus, uint32_t bufferSize, const AudioFormat&, TapBlock block) override {
    std::lock_guard lock(core_->mutex);
    if (bus != 0 || core_->tap || !block) return false;
    core_->tap = std::make_shared<TapBlock>(std::move(block));
    core_->tapFrames = bufferSize >= 64 && bufferSize <= 16384 ? bufferSize : kDefaultTapFrames;
    return true;
  }

  void removeTap(uint32_t bus) override {
    // Declared before the lock, so it is destroyed after the mutex is released: destructors of the
    // tap's captures may then take locks or call the node.
    std::shared_ptr<TapBlock> removed;
    std::unique_lock lock(core_->mutex);
    if (bus != 0 || !core_->tap) return;
    removed = std::move(core_->tap);
    core_->tap.reset();
    // On return to another thread, no call of the removed tap is running. From inside the tap the
    // wait would be for itself and would never end, so it is skipped.
    if (std::this_thread::get_id() != core_->audioThread) core_->idle.wait(lock, [&] { return !core_->inTapCall; });
  }

  // Asked of the server once per engine, then kept: the engine records in this format.
  std::optional<AudioFormat> format() const {
    std::lock_guard lock(formatMutex_);
    // A missing format is not kept, so a later call asks again and can succeed once a source has
    // appeared.
    if (!format_) format_ = defaultSourceFormat();
    return format_;
  }

 private:
  std::shared_ptr<Core> core_;
  mutable std::mutex formatMutex_;
  mutable std::optional<AudioFormat> format_;
};

class PulseAudioEngine final : public AudioEngine {
 public:
  PulseAudioEngine() : core_(std::make_shared<Core>()), input_(core_) {}
  ~PulseAudioEngine() override { stop(); }

  InputNode& inputNode() override { return input_; }

  // Holds mutex_ until the stream runs or fails, so stop() and isRunning() on other threads wait
  // for the outcome. Starting a running engine succeeds and changes nothing.
  std::optional<EngineError> start() override {
    std::lock_guard lock(mutex_);
    if (running_) return std::nullopt;
    const auto format = input_.format();
    if (!format) return EngineError{"The audio server has no default input device, or cannot be reached."};
    core_->format = *format;
    {
      std::lock_guard g(core_->mutex);
      core_->stopRequested = false;
      core_->queue.clear();
      core_->queuedFrames = 0;
      core_->framesReceived = 0;
    }
    // The thread owns a share of Core, so Core outlives the engine if stop() has to detach the
    // thread.
    auto core = core_;
    std::thread thread([core] { audioThreadMain(core); });

    if (auto error = connectStream()) {
      // Undone in this order: with the stream gone nothing more is queued, then the thread is told
      // to stop and joined. A std::thread destroyed while joinable would end the process.
      dropStream(*core_);
      {
        std::lock_guard g(core_->mutex);
        core_->stopRequested = true;
      }
      core_->wake.notify_all();
      thread.join();
      return error;
    }
    thread_ = std::move(thread);
    running_ = true;
    return std::nullopt;
  }

  void stop() override {
    std::thread thread;
    {
      // Only the handover happens under mutex_. Joining with it held would deadlock with a tap
      // that calls isRunning() or stop().
      std::lock_guard lock(mutex_);
      if (!running_) return;
      running_ = false;
      thread = std::move(thread_);
    }
    {
      std::lock_guard g(core_->mutex);
      core_->stopRequested = true;
    }
    core_->wake.notify_all();
    // Called with the core mutex free: onRead takes that mutex while the main loop lock is held,
    // so taking the two in the opposite order here could deadlock.
    dropStream(*core_);
    if (thread.joinable()) {
      if (thread.get_id() == std::this_thread::get_id()) thread.detach();  // stopped from a tap call
      else thread.join();
    }
  }

  bool isRunning() const override {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  // Connects the recording stream and waits, within the server bound, until it runs.
  std::optional<EngineError> connectStream() {
    auto& connection = Connection::instance();
    // One deadline covers both reaching the server and waiting for the stream.
    const auto deadline = pulse::deadlineFromNow();
    pulse::Failure why{};
    pa_context* c = connection.lockWithContext(deadline, &why);
    if (!c) {
      return EngineError{why == pulse::Failure::Timeout ? "The audio server did not answer in time."
                                                        : "The audio server cannot be reached."};
    }
    pa_sample_spec spec{};
    // Native-endian floats are what onRead's cast to float relies on.
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<uint32_t>(core_->format.sampleRate);
    spec.channels = static_cast<uint8_t>(core_->format.channelCount);
    pa_buffer_attr attr{};
    // The value -1 leaves a field to the server; tlength, prebuf and minreq concern playback only.
    // At 48000 Hz stereo, fragsize is 480 frames of 8 bytes, or 3840.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentMicros, &spec));
    std::optional<EngineError> error;
    core_->stream = pa_stream_new(c, "latency test", &spec, nullptr);
    if (!core_->stream) {
      error = EngineError{std::string("The audio server refused the recording stream: ") + pa_strerror(pa_context_errno(c))};
    } else {
      // Set before connecting so that the first state change is recorded. An unconnected stream
      // does not count as good, and the wait below would take it for a failed one.
      pa_stream_set_state_callback(core_->stream, onStreamState, core_.get());
      pa_stream_set_read_callback(core_->stream, onRead, core_.get());
      // The null device name asks for the server's default source.
      if (pa_stream_connect_record(core_->stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0)
        error = EngineError{std::string("The audio server refused the recording stream: ") +
                            pa_strerror(pa_context_errno(c))};
    }
    // The main loop thread needs this lock to run the state callback, so waiting with it held
    // would only run into the deadline.
    connection.unlock();
    if (error) return error;

    auto settled = [&] { return core_->streamState == PA_STREAM_READY || !PA_STREAM_IS_GOOD(core_->streamState); };
    connection.waitUntil(settled, deadline);
    std::lock_guard g(connection.waitMutex());
    if (core_->streamState == PA_STREAM_READY) return std::nullopt;
    // A stream still being created at the deadline timed out; a failed or terminated one was ended
    // by the server.
    if (PA_STREAM_IS_GOOD(core_->streamState) && pulse::Clock::now() >= deadline)
      return EngineError{"The audio server did not answer in time."};
    return EngineError{"The audio server ended the recording stream."};
  }

  // Must stay before input_, which is constructed from it.
  std::shared_ptr<Core> core_;
  PulseInputNode input_;
  mutable std::mutex mutex_;
  std::thread thread_;
  bool running_ = false;
};

}  // namespace

// An unreachable server gives an empty list, just as having no devices does, and so does an empty
// list of types. The position is ignored.
std::vector<CaptureDevice> discoverDevices(const std::vector<DeviceType>& types, MediaType mediaType, Position) {
  std::vector<CaptureDevice> found;
  if (mediaType != MediaType::Audio) return found;
  auto s = Connection::instance().refresh(true);
  if (!s) return found;
  for (const auto& d : s->devices) {
    // A monitor source carries what a sink plays, not a microphone's sound.
    if (d.isSink || d.monitor) continue;
    const bool external = isExternal(d);
    // A source appears once, however many of the types it matches.
    if (std::none_of(types.begin(), types.end(), [&](DeviceType t) { return typeMatches(t, external); })) continue;
    found.push_back({d.description, d.name, d.vendor.value_or(""), d.product.value_or("")});
  }
  return found;
}

std::unique_ptr<AudioEngine> makeAudioEngine() { return std::make_unique<PulseAudioEngine>(); }

}  // namespace platform::linuxdesk::capture
