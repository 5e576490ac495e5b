#include "selection_thread.h"

#include "wayland/common/mime_types.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

namespace platform::linuxdesk::wayland {

namespace {

// One `send` being written: the reader's pipe, the bytes, how far.
struct Transfer {
  int fd;
  std::shared_ptr<const std::string> bytes;
  std::size_t written = 0;
  Clock::time_point lastProgress;
};

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

struct SelectionThread::Impl final : DataControlEvents {
  // Connecting and binding share one kCommandLimit.
  explicit Impl(SelectionThread& owner, Clock::time_point deadline = Clock::now() + kCommandLimit)
      : owner_(owner), connection_(deadline) {
    if (!connection_.ok()) return;
    binding_ = bindDataControl(connection_, *this);
    if (!binding_ || !connection_.roundtrip(deadline)) return;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return;
    ok_ = true;
    thread_ = std::thread([this] { loop(); });
  }
  ~Impl() override {
    stop_ = true;
    poke();
    if (thread_.joinable()) thread_.join();
    for (Transfer& t : transfers_) ::close(t.fd);
    for (auto& [callback, then] : syncs_) wl_callback_destroy(callback);
    for (auto& [offer, mimes] : offers_) binding_->destroyOffer(offer);
    if (source_) binding_->destroySource(source_);
    binding_.reset();
    if (wake_ >= 0) ::close(wake_);
  }

  bool alive() const { return ok_ && !dead_.load(); }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(queueMutex_);
      queue_.push_back(std::move(job));
    }
    poke();
  }

  // After the compositor has handled everything sent so far (its events served), `then`.
  // Pending ones are released with the connection when the compositor never answers.
  void sync(std::function<void()> then) {
    static const wl_callback_listener listener{[](void* data, wl_callback* callback, uint32_t) {
      auto* impl = static_cast<Impl*>(data);
      auto it = impl->syncs_.find(callback);
      if (it == impl->syncs_.end()) return;
      std::function<void()> f = std::move(it->second);
      impl->syncs_.erase(it);
      wl_callback_destroy(callback);
      f();
    }};
    wl_callback* callback = wl_display_sync(connection_.display());
    if (!callback) return;
    syncs_.emplace(callback, std::move(then));
    wl_callback_add_listener(callback, &listener, this);
  }

  // ---- the thread's own state; touched on the thread only ----
  Listing listing() const {
    Listing l;
    if (source_) l.ours = contents_;
    else if (current_) {
      l.offer = currentId_;
      auto it = offers_.find(current_);
      if (it != offers_.end()) l.mimes = it->second;
    }
    return l;
  }

  int receive(uint64_t id, const std::string& mime) {
    if (!current_ || id != currentId_) return -1;
    const auto& mimes = offers_[current_];
    if (std::find(mimes.begin(), mimes.end(), mime) == mimes.end()) return -1;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    binding_->receive(current_, mime.c_str(), fds[1]);  // libwayland sends a duplicate
    ::close(fds[1]);
    connection_.flush();
    return fds[0];
  }

  DataSource* own(Contents contents) {
    DataSource* source = binding_->createSource();
    if (!source) return nullptr;
    std::map<std::string, std::pair<std::string, std::shared_ptr<const std::string>>> served;
    for (const auto& [type, data] : contents.entries)
      for (const std::string& mime : mimesForType(type))
        if (isUsableMime(mime) && served.emplace(mime, std::make_pair(type, data)).second)
          binding_->offer(source, mime.c_str());
    binding_->setSelection(source);
    if (source_) binding_->destroySource(source_);
    source_ = source;
    contents_ = std::move(contents);
    served_ = std::move(served);
    return source;
  }

  void clear() {
    binding_->setSelection(nullptr);
    dropOwn();
  }

  void dropOwn() {
    if (source_) binding_->destroySource(source_);
    source_ = nullptr;
    contents_ = {};
    served_.clear();
  }

  DataSource* source() const { return source_; }
  const Contents& contents() const { return contents_; }

  // ---- events ----
  void offerCreated(DataOffer* offer) override { offers_[offer]; }
  void offerMime(DataOffer* offer, const char* mime) override {
    auto& mimes = offers_[offer];
    const std::string name = mime ? mime : "";
    if (mimes.size() < kMimeCountLimit && isUsableMime(name) &&
        std::find(mimes.begin(), mimes.end(), name) == mimes.end())
      mimes.push_back(name);
  }
  void selection(DataOffer* offer) override {
    if (current_ && current_ != offer) forget(current_);
    current_ = offer;
    ++currentId_;
    owner_.count_.fetch_add(1);
  }
  void primarySelection(DataOffer* offer) override {
    if (offer && offer != current_) forget(offer);
  }
  void finished() override { dead_ = true; }
  void send(DataSource* source, const char* mime, int fd) override {
    auto it = source == source_ && mime ? served_.find(mime) : served_.end();
    if (it == served_.end()) {
      ::close(fd);
      return;
    }
    const auto& [type, data] = it->second;
    if (type != kTransientType) owner_.served_.fetch_add(1);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto bytes = type == kTransientType ? std::make_shared<const std::string>(servedBytes(type, *data)) : data;
    transfers_.push_back(Transfer{fd, std::move(bytes), 0, Clock::now()});
  }
  void cancelled(DataSource* source) override {
    if (source == source_) {
      source_ = nullptr;
      contents_ = {};
      served_.clear();
    }
    binding_->destroySource(source);
  }

 private:
  void forget(DataOffer* offer) {
    binding_->destroyOffer(offer);
    offers_.erase(offer);
  }

  void poke() {
    if (wake_ >= 0) {
      const uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
  }

  // Writes what each reader can take now; false for a transfer that is over.
  bool advance(Transfer& t) {
    while (t.written < t.bytes->size()) {
      const std::size_t n = std::min(kChunk, t.bytes->size() - t.written);
      const ssize_t w = ::write(t.fd, t.bytes->data() + t.written, n);
      if (w > 0) {
        t.written += static_cast<std::size_t>(w);
        t.lastProgress = Clock::now();
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EAGAIN) return Clock::now() - t.lastProgress < kStaleTransferLimit;
      return false;  // the reader went away (EPIPE) or another error
    }
    return false;
  }

  void loop() {
    // A reader that closes its pipe early makes write fail with EPIPE; SIGPIPE stays blocked
    // on this thread alone (the host's disposition is untouched) and is taken back below.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    wl_display* display = connection_.display();
    while (!stop_) {
      while (wl_display_prepare_read(display) != 0)
        if (wl_display_dispatch_pending(display) < 0) return die();
      if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return die();
      }
      std::vector<pollfd> fds{{connection_.fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
      for (const Transfer& t : transfers_) fds.push_back({t.fd, POLLOUT, 0});
      // Transfers waiting on a slow reader are looked at again at least once a second.
      const int timeout = transfers_.empty() ? -1 : 1000;
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready > 0 && (fds[0].revents & POLLIN)) {
        if (wl_display_read_events(display) < 0) return die();
      } else {
        wl_display_cancel_read(display);
      }
      if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP)) && !(fds[0].revents & POLLIN)) return die();
      if (wl_display_dispatch_pending(display) < 0) return die();
      if (ready > 0 && (fds[1].revents & POLLIN)) {
        uint64_t n;
        (void)!::read(wake_, &n, sizeof n);
      }
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(queueMutex_);
        jobs.swap(queue_);
      }
      for (auto& job : jobs) job();
      // New transfers start at once; the others when their pipe has room.
      for (auto it = transfers_.begin(); it != transfers_.end();) {
        if (advance(*it)) {
          ++it;
        } else {
          ::close(it->fd);
          it = transfers_.erase(it);
        }
      }
      timespec zero{0, 0};
      while (sigtimedwait(&pipeSignal, nullptr, &zero) > 0) {
      }
      if (dead_) return;
    }
  }

  void die() { dead_ = true; }

 public:
  SelectionThread& owner_;
  Connection connection_;
  std::unique_ptr<DataControlBinding> binding_;

 private:
  bool ok_ = false;
  std::atomic<bool> stop_{false}, dead_{false};
  int wake_ = -1;
  std::thread thread_;
  std::mutex queueMutex_;
  std::deque<std::function<void()>> queue_;
  std::map<wl_callback*, std::function<void()>> syncs_;
  std::map<DataOffer*, std::vector<std::string>> offers_;
  DataOffer* current_ = nullptr;
  uint64_t currentId_ = 0;
  DataSource* source_ = nullptr;
  Contents contents_;
  std::map<std::string, std::pair<std::string, std::shared_ptr<const std::string>>> served_;
  std::vector<Transfer> transfers_;
};

SelectionThread& SelectionThread::instance() {
  // Never destroyed: the thread may serve a `send` while the process exits.
  static SelectionThread* thread = new SelectionThread();
  return *thread;
}

SelectionThread::~SelectionThread() = default;

std::shared_ptr<SelectionThread::Impl> SelectionThread::connected() {
  std::lock_guard lock(mutex_);
  if (!impl_ || !impl_->alive()) {
    impl_.reset();
    auto fresh = std::make_shared<Impl>(*this);
    if (fresh->alive()) impl_ = std::move(fresh);
  }
  return impl_;
}

template <typename T>
std::optional<T> SelectionThread::call(std::function<void(Impl&, std::function<bool(T)>)> job) {
  auto impl = connected();
  if (!impl) return std::nullopt;
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> value;
    bool abandoned = false;
  };
  auto state = std::make_shared<State>();
  impl->post([impl = impl.get(), job = std::move(job), state] {
    {
      std::lock_guard lock(state->mutex);
      if (state->abandoned) return;  // its caller gave up before it started: never runs
    }
    job(*impl, [state](T value) {
      std::lock_guard lock(state->mutex);
      if (state->abandoned) return false;
      state->value = std::move(value);
      state->cv.notify_all();
      return true;
    });
  });
  const auto deadline = Clock::now() + kCommandLimit;
  std::unique_lock lock(state->mutex);
  // A thread that dies meanwhile answers nothing: it is looked at every 50 ms.
  while (!state->value && Clock::now() < deadline && impl->alive())
    state->cv.wait_for(lock, std::chrono::milliseconds(50));
  if (!state->value) state->abandoned = true;
  return std::move(state->value);
}

std::optional<std::pair<std::string, uint32_t>> SelectionThread::protocol() {
  auto impl = connected();
  if (!impl) return std::nullopt;
  return std::make_pair(std::string(impl->binding_->protocol()), impl->binding_->version());
}

std::optional<Listing> SelectionThread::listing() {
  return call<Listing>([](Impl& impl, std::function<bool(Listing)> done) {
    impl.sync([&impl, done] { done(impl.listing()); });
  });
}

int SelectionThread::receive(uint64_t offer, const std::string& mime) {
  auto fd = call<int>([offer, mime](Impl& impl, std::function<bool(int)> done) {
    const int read = impl.receive(offer, mime);
    if (!done(read) && read >= 0) ::close(read);
  });
  return fd.value_or(-1);
}

// A change of the selection whose caller gave up waiting (the compositor hung) is taken
// back once the compositor answers: what we owned before is owned again, or nothing.
void SelectionThread::settle(Impl& impl, DataSource* source, std::optional<Contents> previous, bool accepted) {
  if (accepted || impl.source() != source) return;
  if (previous) impl.own(std::move(*previous));
  else impl.clear();
}

bool SelectionThread::own(Contents contents) {
  auto ok = call<bool>([this, contents = std::move(contents)](Impl& impl, std::function<bool(bool)> done) mutable {
    std::optional<Contents> previous = impl.source() ? std::optional<Contents>(impl.contents()) : std::nullopt;
    DataSource* source = impl.own(std::move(contents));
    if (!source) return (void)done(false);
    // Another client that took the selection at once has cancelled ours by the time the
    // compositor answers.
    impl.sync([this, &impl, source, previous = std::move(previous), done]() mutable {
      settle(impl, source, std::move(previous), done(impl.source() == source));
    });
  });
  return ok.value_or(false);
}

bool SelectionThread::add(const std::string& type, std::shared_ptr<const std::string> data) {
  auto ok = call<bool>([this, type, data](Impl& impl, std::function<bool(bool)> done) {
    std::optional<Contents> previous = impl.source() ? std::optional<Contents>(impl.contents()) : std::nullopt;
    Contents contents = previous.value_or(Contents{});
    auto it = std::find_if(contents.entries.begin(), contents.entries.end(), [&](const auto& e) { return e.first == type; });
    if (it != contents.entries.end()) it->second = data;
    else contents.entries.emplace_back(type, data);
    DataSource* source = impl.own(std::move(contents));
    if (!source) return (void)done(false);
    impl.sync([this, &impl, source, previous = std::move(previous), done]() mutable {
      settle(impl, source, std::move(previous), done(impl.source() == source));
    });
  });
  return ok.value_or(false);
}

bool SelectionThread::clear() {
  const long before = count_.load();
  auto ok = call<bool>([](Impl& impl, std::function<bool(bool)> done) {
    std::optional<Contents> previous = impl.source() ? std::optional<Contents>(impl.contents()) : std::nullopt;
    impl.clear();
    impl.sync([&impl, previous = std::move(previous), done]() mutable {
      if (!done(true) && previous && !impl.source()) impl.own(std::move(*previous));
    });
  });
  // A clear that took is a change, as on X11, even of a selection that was empty already
  // (the compositor then announces nothing): the text road checks the count moved.
  if (ok.value_or(false) && count_.load() == before) ++count_;
  return ok.value_or(false);
}

std::optional<Contents> SelectionThread::ownedContents() {
  auto owned = call<std::optional<Contents>>([](Impl& impl, std::function<bool(std::optional<Contents>)> done) {
    impl.sync([&impl, done] { done(impl.source() ? std::optional<Contents>(impl.contents()) : std::nullopt); });
  });
  return owned ? std::move(*owned) : std::nullopt;
}

long SelectionThread::changeCount() {
  (void)call<bool>([](Impl& impl, std::function<bool(bool)> done) { impl.sync([done] { done(true); }); });
  return count_.load();
}

}  // namespace platform::linuxdesk::wayland
