// An AT-SPI accessible behind the element interface: the system-wide element, an
// application (by process id, resolved to its registered root at each call) or one
// accessible of an application's tree (its identity: the owning application's bus name and
// the object path), or one run of text of such an accessible: the text between two
// embedded-object characters (U+FFFC) of its text interface, shown as a static-text child
// of its own (its identity: the accessible's, and the run's place).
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
  // `text` as read when the accessible's children were read, from offset `start` to `end`
  // of the accessible's text (in its application's own offsets).
  struct Run {
    int index = 0;
    std::string text;
    int32_t start = 0, end = 0;
  };

  AtspiElement(Kind kind, int32_t pid) : kind_(kind), pid_(pid) {}
  explicit AtspiElement(Object object) : object_(std::move(object)) {}
  // A run of `owner`'s text.
  AtspiElement(Object owner, Run run) : kind_(Kind::TextRun), object_(std::move(owner)), run_(std::move(run)) {}

  Kind kind() const { return kind_; }
  int32_t pid() const { return pid_; }
  const Object& object() const { return object_; }
  const std::string& busName() const { return object_.bus; }
  const std::string& path() const { return object_.path; }
  const Run& run() const { return run_; }

 private:
  Kind kind_ = Kind::Node;
  int32_t pid_ = 0;
  Object object_;
  Run run_;
};

}  // namespace platform::linuxdesk::ax
