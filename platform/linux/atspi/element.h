// An AT-SPI accessible behind the element interface: the system-wide element, an
// application (by process id, resolved to its registered root at each call) or one
// accessible of an application's tree (held by reference; its identity is the owning
// application's bus name and the object path), or one run of text of such an accessible:
// the text between two embedded-object characters (U+FFFC) of its text interface, shown as
// a static-text child of its own (its identity: the accessible's, and the run's place).
#pragma once

#include "session.h"

#include <platform/accessibility.h>

#include <cstdint>
#include <string>

namespace platform::linuxdesk::ax {

class AtspiElement final : public platform::ax::Element {
 public:
  enum class Kind { SystemWide, Application, Node, TextRun };

  // One run of an accessible's text: the `index`-th piece between U+FFFC characters,
  // `text` as read when the accessible's children were read, from code point `start` to
  // `end` of the accessible's text.
  struct Run {
    int index = 0;
    std::string text;
    int32_t start = 0, end = 0;
  };

  AtspiElement(Kind kind, int32_t pid) : kind_(kind), pid_(pid) {}
  // Takes over the reference to `object`.
  explicit AtspiElement(AtspiAccessible* object);
  // A run of `owner`'s text; takes a reference of its own to `owner`.
  AtspiElement(AtspiAccessible* owner, Run run);
  ~AtspiElement() override;
  AtspiElement(const AtspiElement&) = delete;
  AtspiElement& operator=(const AtspiElement&) = delete;

  Kind kind() const { return kind_; }
  int32_t pid() const { return pid_; }
  AtspiAccessible* object() const { return object_; }
  const std::string& busName() const { return busName_; }
  const std::string& path() const { return path_; }
  const Run& run() const { return run_; }

 private:
  Kind kind_ = Kind::Node;
  int32_t pid_ = 0;
  AtspiAccessible* object_ = nullptr;
  std::string busName_, path_;
  Run run_;
};

}  // namespace platform::linuxdesk::ax
