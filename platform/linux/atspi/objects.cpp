// The shared Accessible reads (see objects.h).
#include "objects.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace platform::linuxdesk::ax {

Object objectFrom(GVariant* reference) {
  if (!reference || !g_variant_is_of_type(reference, G_VARIANT_TYPE("(so)"))) return {};
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  g_variant_get(reference, "(&s&o)", &bus, &path);
  Object object{bus ? bus : "", path ? path : ""};
  return object.null() ? Object{} : object;
}

std::optional<std::vector<Object>> childrenOf(const Object& object, Caller& caller) {
  std::vector<Object> children;
  bool missing = false;
  VariantPtr all =
      caller.callIfPresent(object, kAccessible, "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"), &missing);
  if (all) {
    VariantPtr list(g_variant_get_child_value(all.get(), 0));
    const std::size_t n = std::min<std::size_t>(g_variant_n_children(list.get()), kChildLimit);
    for (std::size_t i = 0; i < n; ++i) {
      VariantPtr child(g_variant_get_child_value(list.get(), i));
      Object found = objectFrom(child.get());
      if (!found.null()) children.push_back(std::move(found));
    }
    return children;
  }
  if (!missing) return std::nullopt;
  // An application without GetChildren: one call per child.
  VariantPtr count = caller.property(object, kAccessible, "ChildCount", G_VARIANT_TYPE_INT32);
  if (!count) return std::nullopt;
  const int32_t n = std::min(g_variant_get_int32(count.get()), kChildLimit);
  for (int32_t i = 0; i < n; ++i) {
    VariantPtr reply =
        caller.call(object, kAccessible, "GetChildAtIndex", g_variant_new("(i)", i), G_VARIANT_TYPE("((so))"));
    if (!reply) return std::nullopt;
    VariantPtr child(g_variant_get_child_value(reply.get(), 0));
    Object found = objectFrom(child.get());
    if (!found.null()) children.push_back(std::move(found));
  }
  return children;
}

StateSet statesOf(const Object& object, Caller& caller) {
  StateSet states;
  VariantPtr reply = caller.call(object, kAccessible, "GetState", nullptr, G_VARIANT_TYPE("(au)"));
  if (!reply) return states;
  VariantPtr words(g_variant_get_child_value(reply.get(), 0));
  const std::size_t n = std::min<std::size_t>(g_variant_n_children(words.get()), states.words.size());
  for (std::size_t i = 0; i < n; ++i) {
    VariantPtr word(g_variant_get_child_value(words.get(), i));
    states.words[i] = g_variant_get_uint32(word.get());
  }
  return states;
}

bool hasState(const Object& object, State state, Caller& caller) { return statesOf(object, caller).has(state); }

uint32_t interfacesOf(const Object& object, Caller& caller) {
  if (auto known = Session::knownInterfaces(object)) return *known;
  VariantPtr reply = caller.call(object, kAccessible, "GetInterfaces", nullptr, G_VARIANT_TYPE("(as)"));
  if (!reply) return 0;
  struct Row {
    const char* name;
    Interface bit;
  };
  constexpr Row kRows[] = {
      {"org.a11y.atspi.Application", kApplicationInterface},   {"org.a11y.atspi.Text", kTextInterface},
      {"org.a11y.atspi.EditableText", kEditableTextInterface}, {"org.a11y.atspi.Component", kComponentInterface},
      {"org.a11y.atspi.Value", kValueInterface},               {"org.a11y.atspi.Document", kDocumentInterface},
      {"org.a11y.atspi.Collection", kCollectionInterface},
  };
  uint32_t interfaces = 0;
  GVariantIter* it = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply.get(), "(as)", &it);
  while (g_variant_iter_next(it, "&s", &name))
    for (const Row& row : kRows)
      if (std::strcmp(name, row.name) == 0) interfaces |= row.bit;
  g_variant_iter_free(it);
  Session::keepInterfaces(object, interfaces);
  return interfaces;
}

std::optional<std::string> stringProperty(const Object& object, const char* interface, const char* name,
                                          Caller& caller) {
  VariantPtr value = caller.property(object, interface, name, G_VARIANT_TYPE_STRING);
  if (!value) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

std::optional<Object> parentOf(const Object& object, Caller& caller) {
  VariantPtr value = caller.property(object, kAccessible, "Parent", G_VARIANT_TYPE("(so)"));
  if (!value) return std::nullopt;
  return objectFrom(value.get());
}

platform::ax::ElementRef wrap(const Object& object) {
  if (object.null()) return nullptr;
  if (object.root()) {
    auto pid = processOf(object.bus);
    return pid ? std::make_shared<AtspiElement>(AtspiElement::Kind::Application, *pid) : nullptr;
  }
  return std::make_shared<AtspiElement>(object);
}

}  // namespace platform::linuxdesk::ax
