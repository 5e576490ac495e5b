// The wlr data-control protocol (wlr-data-control-unstable-v1, versions 1 and 2) as a
// DataControlBinding.
#include "binding.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace platform::linuxdesk::wayland {

namespace {

auto* offerOf(zwlr_data_control_offer_v1* o) { return reinterpret_cast<DataOffer*>(o); }
auto* wlrOffer(DataOffer* o) { return reinterpret_cast<zwlr_data_control_offer_v1*>(o); }
auto* sourceOf(zwlr_data_control_source_v1* s) { return reinterpret_cast<DataSource*>(s); }
auto* wlrSource(DataSource* s) { return reinterpret_cast<zwlr_data_control_source_v1*>(s); }

class WlrBinding final : public DataControlBinding {
 public:
  WlrBinding(Connection& connection, const Global& manager, wl_seat* seat, DataControlEvents& events)
      : events_(events), seat_(seat) {
    manager_ = static_cast<zwlr_data_control_manager_v1*>(
        connection.bind(manager, &zwlr_data_control_manager_v1_interface, kWlrVersion));
    version_ = manager_ ? zwlr_data_control_manager_v1_get_version(manager_) : 0;
    if (manager_ && seat_) {
      device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
      zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
    }
  }
  ~WlrBinding() override {
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
  }
  bool ok() const { return device_ != nullptr; }

  const char* protocol() const override { return "wlr-data-control"; }
  uint32_t version() const override { return version_; }
  DataSource* createSource() override {
    auto* source = zwlr_data_control_manager_v1_create_data_source(manager_);
    if (source) zwlr_data_control_source_v1_add_listener(source, &kSourceListener, this);
    return sourceOf(source);
  }
  void offer(DataSource* source, const char* mime) override { zwlr_data_control_source_v1_offer(wlrSource(source), mime); }
  void setSelection(DataSource* source) override { zwlr_data_control_device_v1_set_selection(device_, wlrSource(source)); }
  void destroySource(DataSource* source) override { zwlr_data_control_source_v1_destroy(wlrSource(source)); }
  void receive(DataOffer* offer, const char* mime, int fd) override {
    zwlr_data_control_offer_v1_receive(wlrOffer(offer), mime, fd);
  }
  void destroyOffer(DataOffer* offer) override { zwlr_data_control_offer_v1_destroy(wlrOffer(offer)); }

 private:
  static WlrBinding* self(void* data) { return static_cast<WlrBinding*>(data); }
  static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, data);
    self(data)->events_.offerCreated(offerOf(offer));
  }
  static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    self(data)->events_.selection(offerOf(offer));
  }
  static void finished(void* data, zwlr_data_control_device_v1*) { self(data)->events_.finished(); }
  static void primarySelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    self(data)->events_.primarySelection(offerOf(offer));
  }
  static void offerMime(void* data, zwlr_data_control_offer_v1* offer, const char* mime) {
    self(data)->events_.offerMime(offerOf(offer), mime);
  }
  static void send(void* data, zwlr_data_control_source_v1* source, const char* mime, int32_t fd) {
    self(data)->events_.send(sourceOf(source), mime, fd);
  }
  static void cancelled(void* data, zwlr_data_control_source_v1* source) {
    self(data)->events_.cancelled(sourceOf(source));
  }
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener{&dataOffer, &selection, &finished,
                                                                        &primarySelection};
  static constexpr zwlr_data_control_offer_v1_listener kOfferListener{&offerMime};
  static constexpr zwlr_data_control_source_v1_listener kSourceListener{&send, &cancelled};

  DataControlEvents& events_;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  uint32_t version_ = 0;
};

}  // namespace

std::unique_ptr<DataControlBinding> bindWlr(Connection& connection, const Global& manager, DataControlEvents& events) {
  // The clipboard of the first seat (a compositor with several names its default first).
  const Global* seatGlobal = connection.find("wl_seat");
  if (!seatGlobal) return nullptr;
  auto* seat = static_cast<wl_seat*>(connection.bind(*seatGlobal, &wl_seat_interface, 1));
  auto binding = std::make_unique<WlrBinding>(connection, manager, seat, events);
  if (!binding->ok()) return nullptr;
  return binding;
}

const Global* dataControlGlobal(const Connection& connection) { return connection.find(kWlrManager); }

std::unique_ptr<DataControlBinding> bindDataControl(Connection& connection, DataControlEvents& events) {
  const Global* manager = dataControlGlobal(connection);
  if (!manager) return nullptr;
  return bindWlr(connection, *manager, events);
}

}  // namespace platform::linuxdesk::wayland
