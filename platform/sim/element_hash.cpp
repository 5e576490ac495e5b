// Hash of an element's identity. Agrees with `equal` in accessibility.cpp: references to
// the same application, the same node of the same world, or the system-wide element hash
// alike; a reference of another kind hashes by address, as `equal` compares it.
#include <platform/accessibility.h>

#include "ax_world.h"

#include <functional>

namespace platform::simulated::ax {

using namespace platform::ax;


std::size_t hash(const ElementRef& element) {
  if (!element) return 0;
  const auto* e = dynamic_cast<const sim::SimElement*>(element.get());
  if (e == nullptr) return std::hash<const Element*>{}(element.get());
  switch (e->kind) {
    case sim::SimElement::Kind::SystemWide:
      return 1;
    case sim::SimElement::Kind::Application:
      return std::hash<int64_t>{}(e->pid) * 31 + 2;
    case sim::SimElement::Kind::Node:
      return std::hash<uint64_t>{}((e->generation << 32) ^ static_cast<uint64_t>(static_cast<uint32_t>(e->index)));
  }
  return 0;
}

}  // namespace platform::simulated::ax
