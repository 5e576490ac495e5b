// The attributes of each kind of element, one table per kind: each row names an attribute,
// says when an element offers it and reads it, so the attribute names an element lists and
// the reads it answers come from the same rows. Under the session lock, inside a read.
#pragma once

#include "focus.h"
#include "text.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::linuxdesk::ax {

// The reads of one element for one call of the interface: what several attributes share
// (role, states, interfaces, text, object attributes) is asked once.
class NodeView {
 public:
  explicit NodeView(const Object& object) : object_(object), caller_(object) {}

  platform::ax::AXError error() const { return caller_.error; }
  Caller& caller() { return caller_; }
  const Object& object() const { return object_; }

  std::optional<Role> role();
  bool state(State s);
  bool has(Interface i);
  std::optional<TextState>* text();
  std::optional<std::string> name();
  std::optional<std::string> description();
  std::optional<std::string> attribute(const char* key);

 private:
  Object object_;
  Caller caller_;
  std::optional<Role> role_;
  std::optional<StateSet> states_;
  std::optional<uint32_t> interfaces_;
  std::optional<TextState> text_;
  bool textRead_ = false;
  std::optional<std::vector<std::pair<std::string, std::string>>> attributes_;
};

// One attribute of `e` (`view` reads `e`'s accessible, or a run's owner).
Answer readAttribute(const AtspiElement& e, std::string_view name, NodeView& view);

// The attribute names `e` offers, sorted; an error when its application is gone or does not
// answer.
platform::ax::AXError attributeNames(const AtspiElement& e, std::vector<std::string>* names);

}  // namespace platform::linuxdesk::ax
