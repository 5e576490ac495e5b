// An AT-SPI accessible behind the element interface: the system-wide element, an
// application (by process id, resolved to its registered root at each call) or one
// accessible of an application's tree (held by reference; its identity is the owning
// application's bus name and the object path).
#pragma once

#include "session.h"

#include <platform/accessibility.h>

#include <cstdint>
#include <string>

namespace platform::linuxdesk::ax {

class AtspiElement final : public platform::ax::Element {
 public:
  enum class Kind { SystemWide, Application, Node };

  AtspiElement(Kind kind, int32_t pid) : kind_(kind), pid_(pid) {}
  // Takes over the reference to `object`.
  explicit AtspiElement(AtspiAccessible* object);
  ~AtspiElement() override;
  AtspiElement(const AtspiElement&) = delete;
  AtspiElement& operator=(const AtspiElement&) = delete;

  Kind kind() const { return kind_; }
  int32_t pid() const { return pid_; }
  AtspiAccessible* object() const { return object_; }
  const std::string& busName() const { return busName_; }
  const std::string& path() const { return path_; }

 private:
  Kind kind_ = Kind::Node;
  int32_t pid_ = 0;
  AtspiAccessible* object_ = nullptr;
  std::string busName_, path_;
};

}  // namespace platform::linuxdesk::ax
