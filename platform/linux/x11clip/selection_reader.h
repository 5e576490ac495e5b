// Reads the CLIPBOARD selection from its owner over a connection of its own: the offered
// targets, then one target's bytes at a time, INCR transfers included.
//
// Bounds (all on the caller's thread):
//   - connecting takes at most kConnectLimit (x11/connection.h); a reply the server does
//     not give in time is dropped when it comes, and the connection is used again; one cut
//     off in the middle of a reply (x11::Guard) is replaced by a new connection at the next
//     call, at most once per kSilenceLimit;
//   - an owner that stays silent for kSilenceLimit (no answer, no next INCR chunk) makes
//     that target unreadable;
//   - one target takes at most kTargetLimit in all;
//   - one listing's reads (TARGETS and every target of its item) share kListingLimit and
//     kListingBytes; past either, what is left is unreadable.
#pragma once

#include "x11/connection.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::linuxdesk::x11clip {

using x11::Clock;
using x11::XPtr;

inline constexpr std::chrono::milliseconds kConnectLimit = x11::kRoundTripBound;
inline constexpr std::chrono::milliseconds kSilenceLimit{1000};
inline constexpr std::chrono::milliseconds kTargetLimit{20000};
inline constexpr std::chrono::milliseconds kListingLimit{60000};
inline constexpr std::size_t kListingBytes = std::size_t{512} << 20;  // 512 MiB

// One target as the owner wrote it: the bytes (16- and 32-bit items in this client's byte
// order, as XCB hands them out), the property type's name and the format.
struct SelectionData {
  std::string bytes;
  std::string type;
  uint8_t format = 8;
};

// One listing's reads: shared by the item it lists, safe to use from any thread.
class SelectionReader {
 public:
  SelectionReader();

  bool ok() const { return connection_ && connection_->ok() && window_ != 0; }
  // True when the selection has an owner (false also when the server cannot be asked).
  std::optional<bool> hasOwner();
  // The owner's targets by name, or none when it does not answer in time.
  std::optional<std::vector<std::string>> targets();
  // One target's bytes, or none when it is refused, times out or breaks a bound.
  std::optional<std::string> read(const std::string& target);
  // The same read with the property's type and format.
  std::optional<SelectionData> readData(const std::string& target);

 private:
  std::optional<std::string> convert(xcb_atom_t target, Clock::time_point deadline, xcb_atom_t* type = nullptr,
                                     uint8_t* format = nullptr);
  std::optional<std::string> transfer(xcb_atom_t target, Clock::time_point deadline, xcb_atom_t* type,
                                      uint8_t* format);
  std::optional<std::string> takeProperty(bool remove, Clock::time_point deadline, xcb_atom_t* type,
                                          uint8_t* format);
  void retireProperty();
  // Opens the connection, its window and atoms (again, when the one before was cut off).
  void connect();
  // Usable, reconnecting first when the connection was lost (not more than once per
  // kSilenceLimit, so calls against a stopped server keep failing at once).
  bool usable();

  std::mutex mutex_;
  std::unique_ptr<x11::Connection> connection_;
  xcb_window_t window_ = 0;  // the requestor: conversions land on its properties
  Clock::time_point listingEnd_;
  std::size_t bytesRead_ = 0;
  unsigned retired_ = 0;  // properties given up after an unfinished conversion
  Clock::time_point connectedAt_;
  xcb_atom_t clipboard_ = 0, property_ = 0, incr_ = 0, targets_ = 0;
};

}  // namespace platform::linuxdesk::x11clip
