// The reads of AT-SPI's Accessible interface that the attributes, the focus search and the
// text share: an object's children, states, interfaces and parent, and the elements that
// stand for the objects read.
#pragma once

#include "element.h"
#include "roles.h"

#include <optional>
#include <vector>

namespace platform::linuxdesk::ax {

inline constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

// The interfaces an object may implement, a bit each.
enum Interface : uint32_t {
  kApplicationInterface = 1u << 0,
  kTextInterface = 1u << 1,
  kEditableTextInterface = 1u << 2,
  kComponentInterface = 1u << 3,
  kValueInterface = 1u << 4,
  kDocumentInterface = 1u << 5,
  kCollectionInterface = 1u << 6,
};

// Children read of one element: an application may claim any count (2^31 - 1), and where
// it lacks GetChildren each child costs one call (a quarter of a millisecond and more).
inline constexpr int32_t kChildLimit = 1000;

// An object from a (so) reference; null for AT-SPI's "no object".
Object objectFrom(GVariant* reference);

// `object`'s children (at most kChildLimit): in one GetChildren call, or, from an
// application without it, one by one as ChildCount and GetChildAtIndex give them; none when
// a call fails.
std::optional<std::vector<Object>> childrenOf(const Object& object, Caller& caller);

// `object`'s states; an empty set when the call fails.
StateSet statesOf(const Object& object, Caller& caller);
bool hasState(const Object& object, State state, Caller& caller);

// `object`'s interfaces (kept by the session once asked); none on failure.
uint32_t interfacesOf(const Object& object, Caller& caller);

// A string property of `object`; none when the call fails.
std::optional<std::string> stringProperty(const Object& object, const char* interface, const char* name,
                                          Caller& caller);

// `object`'s parent; a null object when it has none, nothing when the call fails.
std::optional<Object> parentOf(const Object& object, Caller& caller);

// The element for `object`: an application's root is the application (by its process).
platform::ax::ElementRef wrap(const Object& object);

}  // namespace platform::linuxdesk::ax
