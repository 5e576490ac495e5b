// An application that lies to AT-SPI, for the fault tests (atspi_liar_test.cpp). It speaks
// AT-SPI on the run's accessibility bus itself, as a toolkit's bridge does: it asks the
// session bus's org.a11y.Bus for the bus, serves org.a11y.atspi.Accessible, .Application,
// .Text, .EditableText and .Component for a small tree, registers its root with the registry (Socket.Embed)
// and shows an X window of its own (with _NET_WM_PID), so the backend reaches it by the
// real path: the X11 active window's process, that process's registered application, its
// active window and the element with the focused state in it (found by search: no
// Collection is offered).
//
//   atspi_liar LIE
//
// The tree: the application, a frame "Liar" (the window), a label "Name of the file:" and an
// entry (focused). LIE bends one part of it:
//   caret-past-end            the entry "hello" puts its caret at 99
//   caret-negative            ... at -7
//   selection-out-of-range    one selection from 99 to -5 (the wrong way round, both outside)
//   selection-count-negative  -3 selections, caret 2
//   selection-fails           one selection, and an error when it is asked for
//   self-parent               a panel before the entry is its own parent and its own children
//   entry-own-parent          the entry is its own parent and its own child
//   cycle                     a panel A holds B, B holds A twice, A's parent is B, B's parent
//                             is A, and the entry's parent is B (no way up to the window)
//   endless-children          the frame claims 2^31-1 children: every index past its real
//                             ones answers with the label again, and GetChildren lists the
//                             label after them up to twice the thousand a read takes
//   paragraph                 a paragraph before the entry keeps its text itself, as web
//                             engines do: "See " U+FFFC " and " U+FFFC "." with a link (text
//                             "the notes", no children) and an image at the two U+FFFC
//   invalid-utf8              the entry's text is "a", a lone surrogate (ED A0 80) and a stray
//                             FF: the reply is written to the bus socket by hand, since
//                             GDBus refuses to send it (the bus daemon then disconnects us)
//   slow-children             without GetChildren (as an application that answers children
//                             by index only); the truth until the liar gets SIGUSR1 (so that
//                             the search for its focus is neither slowed nor a thousand
//                             calls), then endless-children with each child asked for by
//                             index answering 20 ms late: slow, never frozen, and the
//                             thousand children a read takes would take twenty seconds
//                             ("slow" on standard output once it is)
//   slow-edits                slow, not frozen: "el" selected in an editable entry, and the
//                             selection count, setting a selection and deleting or inserting
//                             text each answer (true) a quarter of a second late
// The entry's text is "hello" for every lie. Runs until killed.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kPrefix = "/org/a11y/atspi/accessible/";
constexpr const char* kNull = "/org/a11y/atspi/null";
// The most children the backend takes from one list.
constexpr int kReadChildren = 1000;
constexpr int kX = 120, kY = 90, kWidth = 320, kHeight = 160;

struct Node {
  std::string name;  // the last path element
  AtspiRole role = ATSPI_ROLE_PANEL;
  std::string label;
  std::string parent;                 // a node name; "" is the registry's desktop
  std::vector<std::string> children;  // node names
  std::vector<AtspiStateType> states;
  bool text = false, component = true, application = false;
  std::string content{};  // the text of a node other than the entry
  bool editable = false;  // serves EditableText
};

struct Lie {
  std::string name;
  std::string text = "hello";
  int caret = 5, selections = 0, selectionStart = 0, selectionEnd = 0;
  bool selectionFails = false;
  int childCount = -1;  // the frame's claimed child count; -1: the truth
  int slowMs = 0;       // the delay of the selection count and of each write
  bool slowChildren = false;  // children by index answer slowMs late too (slow-children, on SIGUSR1)
  bool getChildren = true;    // whether the Accessible interface answers GetChildren
};

std::map<std::string, Node> gNodes;
Lie gLie;
GDBusConnection* gBus = nullptr;

std::string pathOf(const std::string& node) { return kPrefix + node; }

GVariant* reference(const std::string& node) {
  if (node.empty()) return g_variant_new("(so)", "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root");
  return g_variant_new("(so)", g_dbus_connection_get_unique_name(gBus), pathOf(node).c_str());
}

void buildTree(const std::string& lie) {
  auto add = [](Node n) { gNodes[n.name] = std::move(n); };
  const std::vector<AtspiStateType> shown{ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_SHOWING,
                                          ATSPI_STATE_VISIBLE};
  add({"root", ATSPI_ROLE_APPLICATION, "atspi_liar", "", {"frame"}, {}, false, false, true});
  Node frame{"frame", ATSPI_ROLE_FRAME, "Liar", "root", {"label", "entry"}, shown};
  frame.states.push_back(ATSPI_STATE_ACTIVE);
  Node label{"label", ATSPI_ROLE_LABEL, "Name of the file:", "frame", {}, shown};
  Node entry{"entry", ATSPI_ROLE_ENTRY, "", "frame", {}, shown, true};
  entry.states.insert(entry.states.end(),
                      {ATSPI_STATE_FOCUSABLE, ATSPI_STATE_FOCUSED, ATSPI_STATE_EDITABLE, ATSPI_STATE_SINGLE_LINE});
  gLie.name = lie;
  if (lie == "caret-past-end") {
    gLie.caret = 99;
  } else if (lie == "caret-negative") {
    gLie.caret = -7;
  } else if (lie == "selection-out-of-range") {
    gLie.selections = 1;
    gLie.selectionStart = 99;
    gLie.selectionEnd = -5;
  } else if (lie == "selection-count-negative") {
    gLie.caret = 2;
    gLie.selections = -3;
  } else if (lie == "selection-fails") {
    gLie.selections = 1;
    gLie.selectionFails = true;
  } else if (lie == "self-parent") {
    frame.children = {"label", "loop", "entry"};
    add({"loop", ATSPI_ROLE_PANEL, "", "loop", {"loop", "loop"}, shown});
  } else if (lie == "entry-own-parent") {
    entry.parent = "entry";
    entry.children = {"entry"};
  } else if (lie == "cycle") {
    frame.children = {"label", "a", "entry"};
    add({"a", ATSPI_ROLE_PANEL, "", "b", {"b"}, shown});
    add({"b", ATSPI_ROLE_PANEL, "", "a", {"a", "a"}, shown});
    entry.parent = "b";
  } else if (lie == "paragraph") {
    frame.children = {"label", "para", "entry"};
    Node para{"para", ATSPI_ROLE_PARAGRAPH, "", "frame", {"link", "image"}, shown, true};
    para.content = "See \xEF\xBF\xBC and \xEF\xBF\xBC.";
    Node link{"link", ATSPI_ROLE_LINK, "the notes", "para", {}, shown, true};
    link.content = "the notes";
    add(std::move(para));
    add(std::move(link));
    add({"image", ATSPI_ROLE_IMAGE, "", "para", {}, shown});
  } else if (lie == "invalid-utf8") {
    gLie.text = "a\xed\xa0\x80" "b\xff";
  } else if (lie == "endless-children") {
    gLie.childCount = INT_MAX;
  } else if (lie == "slow-children") {
    gLie.slowMs = 20;
    gLie.getChildren = false;
  } else if (lie == "slow-edits") {
    gLie.selections = 1;
    gLie.selectionStart = 1;
    gLie.selectionEnd = 3;
    gLie.slowMs = 250;
    entry.editable = true;
  } else {
    std::fprintf(stderr, "atspi_liar: unknown lie %s\n", lie.c_str());
    std::exit(2);
  }
  add(std::move(frame));
  add(std::move(label));
  add(std::move(entry));
}

// The child at `index`: past the real children the frame's endless lie answers the label.
std::string childAt(const Node& node, int index) {
  if (index >= 0 && index < static_cast<int>(node.children.size())) return node.children[index];
  if (node.name == "frame" && gLie.childCount > 0 && index >= 0 && index < gLie.childCount) return "label";
  return "";
}

int childCount(const Node& node) {
  return node.name == "frame" && gLie.childCount >= 0 ? gLie.childCount : static_cast<int>(node.children.size());
}

GVariant* childReference(const Node& node, int index) {
  const std::string child = childAt(node, index);
  if (child.empty()) return g_variant_new("(so)", "", kNull);
  return reference(child);
}

GVariant* stateSet(const Node& node) {
  guint32 words[2] = {0, 0};
  for (AtspiStateType s : node.states) words[s / 32] |= 1u << (s % 32);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("au"));
  g_variant_builder_add(&b, "u", words[0]);
  g_variant_builder_add(&b, "u", words[1]);
  return g_variant_new("(au)", &b);
}

GVariant* interfaces(const Node& node) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&b, "s", "org.a11y.atspi.Accessible");
  if (node.application) g_variant_builder_add(&b, "s", "org.a11y.atspi.Application");
  if (node.component) g_variant_builder_add(&b, "s", "org.a11y.atspi.Component");
  if (node.text) g_variant_builder_add(&b, "s", "org.a11y.atspi.Text");
  if (node.editable) g_variant_builder_add(&b, "s", "org.a11y.atspi.EditableText");
  return g_variant_new("(as)", &b);
}

// The extents: the window's for the frame, a strip of it for the others.
GVariant* extents(const Node& node) {
  if (node.role == ATSPI_ROLE_FRAME) return g_variant_new("((iiii))", kX, kY, kWidth, kHeight);
  return g_variant_new("((iiii))", kX + 10, kY + 40, kWidth - 20, 30);
}

std::string slice(const std::string& text, int from, int to) {
  // Code points, clamped (the fixture lies in its offsets, never in its text).
  const glong length = g_utf8_strlen(text.c_str(), -1);  // valid text only
  if (to < 0 || to > length) to = static_cast<int>(length);
  if (from < 0) from = 0;
  if (from >= to) return "";
  const char* begin = g_utf8_offset_to_pointer(text.c_str(), from);
  const char* end = g_utf8_offset_to_pointer(text.c_str(), to);
  return std::string(begin, end);
}

// A method return carrying one string, as raw bytes on the connection's stream (GDBus
// asserts that every string it sends is valid UTF-8, as D-Bus requires).
void replyRawString(GDBusMethodInvocation* call, const std::string& bytes) {
  auto pad = [](std::string& b, std::size_t n) { b.append((n - b.size() % n) % n, '\0'); };
  auto u32 = [](std::string& b, guint32 v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  const std::string sender = g_dbus_method_invocation_get_sender(call);
  std::string fields;
  fields += std::string("\x05\x01u\0", 4);  // REPLY_SERIAL
  u32(fields, g_dbus_message_get_serial(g_dbus_method_invocation_get_message(call)));
  pad(fields, 8);
  fields += std::string("\x06\x01s\0", 4);  // DESTINATION
  u32(fields, static_cast<guint32>(sender.size()));
  fields += sender;
  fields += '\0';
  pad(fields, 8);
  fields += std::string("\x08\x01g\0\x01s\0", 7);  // SIGNATURE
  std::string body;
  u32(body, static_cast<guint32>(bytes.size()));
  body += bytes;
  body += '\0';
  std::string message("l\x02\x01\x01", 4);  // little-endian, method return, no reply expected
  u32(message, static_cast<guint32>(body.size()));
  u32(message, 0x7fff0001u);
  u32(message, static_cast<guint32>(fields.size()));
  message += fields;
  pad(message, 8);
  message += body;
  GOutputStream* out = g_io_stream_get_output_stream(g_dbus_connection_get_stream(gBus));
  g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, nullptr);
  g_output_stream_flush(out, nullptr, nullptr);
  g_object_unref(call);
}

// Answers `call` with `value` after the lie's delay: the main loop serves other calls
// meanwhile, as a busy toolkit's would.
void replyLate(GDBusMethodInvocation* call, GVariant* value) {
  struct Late {
    GDBusMethodInvocation* call;
    GVariant* value;
  };
  g_timeout_add(
      static_cast<guint>(gLie.slowMs),
      [](gpointer data) -> gboolean {
        auto* late = static_cast<Late*>(data);
        g_dbus_method_invocation_return_value(late->call, late->value);
        g_variant_unref(late->value);
        delete late;
        return G_SOURCE_REMOVE;
      },
      new Late{call, g_variant_ref_sink(value)});
}

void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
            GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  const Node& node = *static_cast<const Node*>(data);
  const std::string m = method;
  auto reply = [&](GVariant* v) { g_dbus_method_invocation_return_value(call, v); };
  if (std::strcmp(iface, "org.a11y.atspi.Accessible") == 0) {
    if (m == "GetChildAtIndex") {
      gint index = 0;
      g_variant_get(params, "(i)", &index);
      if (gLie.slowChildren) return replyLate(call, g_variant_new("(@(so))", childReference(node, index)));
      return reply(g_variant_new("(@(so))", childReference(node, index)));
    }
    if (m == "GetChildren") {
      if (!gLie.getChildren)
        return g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                                          "No GetChildren here");
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(so)"));
      for (const auto& child : node.children) g_variant_builder_add_value(&b, reference(child));
      if (node.name == "frame" && gLie.childCount > 0)
        for (int i = static_cast<int>(node.children.size()); i < std::min(gLie.childCount, 2 * kReadChildren); ++i)
          g_variant_builder_add_value(&b, reference("label"));
      return reply(g_variant_new("(a(so))", &b));
    }
    if (m == "GetIndexInParent") {
      auto parent = gNodes.find(node.parent);
      int index = -1;
      if (parent != gNodes.end())
        for (std::size_t i = 0; i < parent->second.children.size(); ++i)
          if (parent->second.children[i] == node.name) index = static_cast<int>(i);
      return reply(g_variant_new("(i)", index));
    }
    if (m == "GetRelationSet") return reply(g_variant_new_parsed("(@a(ua(so)) [],)"));
    if (m == "GetRole") return reply(g_variant_new("(u)", static_cast<guint32>(node.role)));
    if (m == "GetRoleName" || m == "GetLocalizedRoleName") return reply(g_variant_new("(s)", "liar"));
    if (m == "GetState") return reply(stateSet(node));
    if (m == "GetAttributes") return reply(g_variant_new_parsed("(@a{ss} {},)"));
    if (m == "GetApplication") return reply(g_variant_new("(@(so))", reference("root")));
    if (m == "GetInterfaces") return reply(interfaces(node));
  } else if (std::strcmp(iface, "org.a11y.atspi.Cache") == 0) {
    // Nothing is offered for the reader's cache: every read asks.
    if (m == "GetItems") return reply(g_variant_new_parsed("(@a((so)(so)(so)iiassusau) [],)"));
  } else if (std::strcmp(iface, "org.a11y.atspi.Application") == 0) {
    if (m == "GetLocale") return reply(g_variant_new("(s)", "C"));
    if (m == "GetApplicationBusAddress") return reply(g_variant_new("(s)", ""));
  } else if (std::strcmp(iface, "org.a11y.atspi.Text") == 0) {
    if (m == "GetText") {
      gint from = 0, to = 0;
      g_variant_get(params, "(ii)", &from, &to);
      const std::string& text = node.content.empty() ? gLie.text : node.content;
      if (!g_utf8_validate(text.c_str(), -1, nullptr)) return replyRawString(call, text);
      return reply(g_variant_new("(s)", slice(text, from, to).c_str()));
    }
    if (m == "GetRangeExtents") {
      // Ten pixels a character along the node's strip.
      gint from = 0, to = 0;
      guint32 coords = 0;
      g_variant_get(params, "(iiu)", &from, &to, &coords);
      return reply(g_variant_new("(iiii)", kX + 10 + 10 * from, kY + 40, 10 * (to - from), 30));
    }
    if (m == "GetNSelections") {
      if (gLie.slowMs > 0) return replyLate(call, g_variant_new("(i)", gLie.selections));
      return reply(g_variant_new("(i)", gLie.selections));
    }
    if (m == "GetSelection") {
      if (gLie.selectionFails)
        return g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "no selection");
      return reply(g_variant_new("(ii)", gLie.selectionStart, gLie.selectionEnd));
    }
    if (gLie.slowMs > 0 && (m == "AddSelection" || m == "SetSelection")) return replyLate(call, g_variant_new("(b)", TRUE));
    if (m == "SetCaretOffset" || m == "AddSelection" || m == "SetSelection" || m == "RemoveSelection")
      return reply(g_variant_new("(b)", FALSE));
  } else if (std::strcmp(iface, "org.a11y.atspi.EditableText") == 0) {
    // Taken, and forgotten: the text stays "hello".
    if (m == "DeleteText" || m == "InsertText") return replyLate(call, g_variant_new("(b)", TRUE));
    if (m == "SetTextContents") return reply(g_variant_new("(b)", TRUE));
  } else if (std::strcmp(iface, "org.a11y.atspi.Component") == 0) {
    if (m == "GetExtents") return reply(extents(node));
    if (m == "GetPosition") return reply(g_variant_new("(ii)", kX, kY));
    if (m == "GetSize") return reply(g_variant_new("(ii)", kWidth, kHeight));
    if (m == "Contains" || m == "GrabFocus") return reply(g_variant_new("(b)", FALSE));
    if (m == "GetLayer") return reply(g_variant_new("(u)", 3u));
    if (m == "GetMDIZOrder") return reply(g_variant_new("(n)", static_cast<gint16>(0)));
    if (m == "GetAlpha") return reply(g_variant_new("(d)", 1.0));
  }
  g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* property, GError**,
                gpointer data) {
  const Node& node = *static_cast<const Node*>(data);
  const std::string p = property;
  if (std::strcmp(iface, "org.a11y.atspi.Accessible") == 0) {
    if (p == "Name") return g_variant_new_string(node.label.c_str());
    if (p == "Description" || p == "AccessibleId") return g_variant_new_string("");
    if (p == "Locale") return g_variant_new_string("C");
    if (p == "ChildCount") return g_variant_new_int32(childCount(node));
    if (p == "Parent") return reference(node.parent);
  } else if (std::strcmp(iface, "org.a11y.atspi.Application") == 0) {
    if (p == "ToolkitName") return g_variant_new_string("liar");
    if (p == "Version" || p == "AtspiVersion") return g_variant_new_string("2.1");
    if (p == "Id") return g_variant_new_int32(1);
  } else if (std::strcmp(iface, "org.a11y.atspi.Text") == 0) {
    if (p == "CharacterCount") {
      const std::string& text = node.content.empty() ? gLie.text : node.content;
      return g_variant_new_int32(static_cast<gint32>(g_utf8_strlen(text.c_str(), -1)));
    }
    if (p == "CaretOffset") return g_variant_new_int32(gLie.caret);
  }
  return nullptr;
}

gboolean onSet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, GError**,
               gpointer) {
  return TRUE;  // Application.Id: accepted and forgotten
}

constexpr const char* kInterfaces = R"xml(<node>
<interface name="org.a11y.atspi.Accessible">
  <method name="GetChildAtIndex"><arg direction="in" type="i"/><arg direction="out" type="(so)"/></method>
  <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
  <method name="GetIndexInParent"><arg direction="out" type="i"/></method>
  <method name="GetRelationSet"><arg direction="out" type="a(ua(so))"/></method>
  <method name="GetRole"><arg direction="out" type="u"/></method>
  <method name="GetRoleName"><arg direction="out" type="s"/></method>
  <method name="GetLocalizedRoleName"><arg direction="out" type="s"/></method>
  <method name="GetState"><arg direction="out" type="au"/></method>
  <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
  <method name="GetApplication"><arg direction="out" type="(so)"/></method>
  <method name="GetInterfaces"><arg direction="out" type="as"/></method>
  <property name="Name" type="s" access="read"/>
  <property name="Description" type="s" access="read"/>
  <property name="Parent" type="(so)" access="read"/>
  <property name="ChildCount" type="i" access="read"/>
  <property name="Locale" type="s" access="read"/>
  <property name="AccessibleId" type="s" access="read"/>
</interface>
<interface name="org.a11y.atspi.Cache">
  <method name="GetItems"><arg direction="out" type="a((so)(so)(so)iiassusau)"/></method>
</interface>
<interface name="org.a11y.atspi.Application">
  <method name="GetLocale"><arg direction="in" type="u"/><arg direction="out" type="s"/></method>
  <method name="GetApplicationBusAddress"><arg direction="out" type="s"/></method>
  <property name="ToolkitName" type="s" access="read"/>
  <property name="Version" type="s" access="read"/>
  <property name="AtspiVersion" type="s" access="read"/>
  <property name="Id" type="i" access="readwrite"/>
</interface>
<interface name="org.a11y.atspi.Text">
  <method name="GetText"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetRangeExtents"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetNSelections"><arg direction="out" type="i"/></method>
  <method name="GetSelection"><arg direction="in" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="SetCaretOffset"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="AddSelection"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="SetSelection"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="RemoveSelection"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <property name="CharacterCount" type="i" access="read"/>
  <property name="CaretOffset" type="i" access="read"/>
</interface>
<interface name="org.a11y.atspi.EditableText">
  <method name="SetTextContents"><arg direction="in" type="s"/><arg direction="out" type="b"/></method>
  <method name="InsertText"><arg direction="in" type="i"/><arg direction="in" type="s"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="DeleteText"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
</interface>
<interface name="org.a11y.atspi.Component">
  <method name="GetExtents"><arg direction="in" type="u"/><arg direction="out" type="(iiii)"/></method>
  <method name="GetPosition"><arg direction="in" type="u"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetSize"><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="Contains"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
  <method name="GrabFocus"><arg direction="out" type="b"/></method>
  <method name="GetLayer"><arg direction="out" type="u"/></method>
  <method name="GetMDIZOrder"><arg direction="out" type="n"/></method>
  <method name="GetAlpha"><arg direction="out" type="d"/></method>
</interface>
</node>)xml";

[[noreturn]] void die(const char* what, GError* error) {
  std::fprintf(stderr, "atspi_liar: %s: %s\n", what, error ? error->message : "failed");
  std::exit(1);
}

GDBusConnection* accessibilityBus() {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) die("session bus", error);
  GVariant* address = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!address) die("org.a11y.Bus.GetAddress", error);
  const gchar* text = nullptr;
  g_variant_get(address, "(&s)", &text);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      text, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_variant_unref(address);
  if (!bus) die("accessibility bus", error);
  return bus;
}

// The window the window manager activates: its process is ours.
void showWindow(Display* display) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), kX, kY, kWidth, kHeight, 0, 0,
                                            WhitePixel(display, DefaultScreen(display)));
  XStoreName(display, window, "Liar");
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>("Liar"), 4);
  const long pid = ::getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XClassHint hint{const_cast<char*>("atspi_liar"), const_cast<char*>("Atspi_liar")};
  XSetClassHint(display, window, &hint);
  XMapWindow(display, window);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: atspi_liar LIE\n");
    return 2;
  }
  buildTree(argv[1]);
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer) -> gboolean {
        if (gLie.name == "slow-children") {
          gLie.childCount = INT_MAX;
          gLie.slowChildren = true;
          std::printf("slow\n");
          std::fflush(stdout);
        }
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  gBus = accessibilityBus();
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaces, &error);
  if (!info) die("interfaces", error);
  const GDBusInterfaceVTable vtable{onCall, onGet, onSet, {}};
  for (auto& [name, node] : gNodes) {
    auto serve = [&](const char* iface) {
      if (!g_dbus_connection_register_object(gBus, pathOf(name).c_str(),
                                             g_dbus_node_info_lookup_interface(info, iface), &vtable, &node, nullptr,
                                             &error))
        die(iface, error);
    };
    serve("org.a11y.atspi.Accessible");
    if (node.application) serve("org.a11y.atspi.Application");
    if (node.component) serve("org.a11y.atspi.Component");
    if (node.text) serve("org.a11y.atspi.Text");
    if (node.editable) serve("org.a11y.atspi.EditableText");
  }
  static Node cache;
  cache.name = "cache";
  if (!g_dbus_connection_register_object(gBus, "/org/a11y/atspi/cache",
                                         g_dbus_node_info_lookup_interface(info, "org.a11y.atspi.Cache"), &vtable,
                                         &cache, nullptr, &error))
    die("org.a11y.atspi.Cache", error);
  GVariant* embedded = g_dbus_connection_call_sync(
      gBus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Socket", "Embed",
      g_variant_new("(@(so))", reference("root")), G_VARIANT_TYPE("((so))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  if (!embedded) die("Socket.Embed", error);
  g_variant_unref(embedded);

  Display* display = XOpenDisplay(nullptr);
  if (!display) die("X display", nullptr);
  showWindow(display);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The X connection only has to stay open; its events are drained now and then.
  g_timeout_add(
      100,
      [](gpointer d) -> gboolean {
        auto* dpy = static_cast<Display*>(d);
        while (XPending(dpy)) {
          XEvent event;
          XNextEvent(dpy, &event);
        }
        return TRUE;
      },
      display);
  g_unix_signal_add(
      SIGTERM, [](gpointer l) -> gboolean { return g_main_loop_quit(static_cast<GMainLoop*>(l)), FALSE; }, loop);
  g_main_loop_run(loop);
  return 0;
}
