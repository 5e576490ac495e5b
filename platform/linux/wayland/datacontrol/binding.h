// What the Wayland clipboard needs of a data-control protocol, apart from its names: a
// manager bound once, a device for the seat, sources we offer and offers we read. The wlr
// protocol (zwlr_data_control_*_v1, wlr_binding.cpp) is one binding; ext-data-control-v1
// (wayland-protocols 1.39 and later) has the same requests and events under other names
// and would be a second file of the same shape, chosen in bindDataControl when the
// compositor offers it.
//
// Offers and sources are the protocol objects themselves, opaque to the clipboard. Every
// call and every event happens on the thread that dispatches the connection.
#pragma once

#include "wayland/common/connection.h"

#include <memory>

namespace platform::linuxdesk::wayland {

struct DataOffer;   // one offered selection (zwlr_data_control_offer_v1, ...)
struct DataSource;  // one selection of ours (zwlr_data_control_source_v1, ...)

// The events of the device, its offers and our sources.
class DataControlEvents {
 public:
  virtual ~DataControlEvents() = default;
  virtual void offerCreated(DataOffer* offer) = 0;                       // data_offer
  virtual void offerMime(DataOffer* offer, const char* mime) = 0;        // offer.offer
  virtual void selection(DataOffer* offer) = 0;                          // null: no selection
  virtual void primarySelection(DataOffer* offer) = 0;                   // not the clipboard
  virtual void finished() = 0;                                           // the device is gone
  virtual void send(DataSource* source, const char* mime, int fd) = 0;  // a read of ours; we own fd
  virtual void cancelled(DataSource* source) = 0;                        // ours no longer
};

class DataControlBinding {
 public:
  virtual ~DataControlBinding() = default;
  // "wlr-data-control" and the version bound.
  virtual const char* protocol() const = 0;
  virtual uint32_t version() const = 0;
  virtual DataSource* createSource() = 0;
  virtual void offer(DataSource* source, const char* mime) = 0;
  virtual void setSelection(DataSource* source) = 0;  // null: leaves the selection empty
  virtual void destroySource(DataSource* source) = 0;
  virtual void receive(DataOffer* offer, const char* mime, int fd) = 0;  // fd is sent and stays ours
  virtual void destroyOffer(DataOffer* offer) = 0;
};

// The globals a binding is made from, newest protocol first; null when the compositor
// offers none. The version bound is the newest both sides know.
const Global* dataControlGlobal(const Connection& connection);
std::unique_ptr<DataControlBinding> bindDataControl(Connection& connection, DataControlEvents& events);

// The wlr binding (wlr_binding.cpp): the manager's interface name and our newest version.
inline constexpr const char* kWlrManager = "zwlr_data_control_manager_v1";
inline constexpr uint32_t kWlrVersion = 2;
std::unique_ptr<DataControlBinding> bindWlr(Connection& connection, const Global& manager, DataControlEvents& events);

}  // namespace platform::linuxdesk::wayland
