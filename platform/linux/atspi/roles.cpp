// The role table (see roles.h).
#include "roles.h"

#include <iterator>

namespace platform::linuxdesk::ax {
namespace {

// AT-SPI's role names, by number (AtspiRole's order, 0 to ATSPI_ROLE_LAST_DEFINED - 1).
constexpr const char* kRoleNames[] = {
    "invalid", "accelerator label", "alert", "animation", "arrow", "calendar", "canvas", "check box",
    "check menu item", "color chooser", "column header", "combo box", "date editor", "desktop icon",
    "desktop frame", "dial", "dialog", "directory pane", "drawing area", "file chooser", "filler",
    "focus traversable", "font chooser", "frame", "glass pane", "html container", "icon", "image",
    "internal frame", "label", "layered pane", "list", "list item", "menu", "menu bar", "menu item",
    "option pane", "page tab", "page tab list", "panel", "password text", "popup menu", "progress bar",
    "push button", "radio button", "radio menu item", "root pane", "row header", "scroll bar", "scroll pane",
    "separator", "slider", "spin button", "split pane", "status bar", "table", "table cell",
    "table column header", "table row header", "tearoff menu item", "terminal", "text", "toggle button",
    "tool bar", "tool tip", "tree", "tree table", "unknown", "viewport", "window", "extended", "header",
    "footer", "paragraph", "ruler", "application", "autocomplete", "editbar", "embedded", "entry", "chart",
    "caption", "document frame", "heading", "page", "section", "redundant object", "form", "link",
    "input method window", "table row", "tree item", "document spreadsheet", "document presentation",
    "document text", "document web", "document email", "comment", "list box", "grouping", "image map",
    "notification", "info bar", "level bar", "title bar", "block quote", "audio", "video", "definition",
    "article", "landmark", "log", "marquee", "math", "rating", "timer", "static", "math fraction",
    "math root", "subscript", "superscript", "description list", "description term", "description value",
    "footnote", "content deletion", "content insertion", "mark", "suggestion", "push button menu",
};

struct RoleRow {
  Role role;
  const char* name;
};

// Text roles come first in roleString: their string depends on the multi-line state.
constexpr RoleRow kRoles[] = {
    {Role::Entry, "AXTextField"},
    {Role::PasswordText, "AXTextField"},
    {Role::DocumentWeb, "AXWebArea"},
    {Role::Frame, "AXWindow"},
    {Role::Window, "AXWindow"},
    {Role::Dialog, "AXWindow"},
    {Role::Label, "AXStaticText"},
    {Role::Static, "AXStaticText"},
    {Role::PushButton, "AXButton"},
    {Role::ToggleButton, "AXCheckBox"},
    {Role::CheckBox, "AXCheckBox"},
    {Role::RadioButton, "AXRadioButton"},
    {Role::Link, "AXLink"},
    {Role::ComboBox, "AXComboBox"},
    {Role::SpinButton, "AXIncrementor"},
    {Role::Slider, "AXSlider"},
    {Role::ProgressBar, "AXProgressIndicator"},
    {Role::Image, "AXImage"},
    {Role::List, "AXList"},
    {Role::ListBox, "AXList"},
    {Role::Table, "AXTable"},
    {Role::TreeTable, "AXOutline"},
    {Role::TableCell, "AXCell"},
    {Role::MenuBar, "AXMenuBar"},
    {Role::Menu, "AXMenu"},
    {Role::MenuItem, "AXMenuItem"},
    {Role::PageTabList, "AXTabGroup"},
    {Role::PageTab, "AXRadioButton"},
    {Role::ScrollPane, "AXScrollArea"},
    {Role::ScrollBar, "AXScrollBar"},
    {Role::ToolBar, "AXToolbar"},
    {Role::Panel, "AXGroup"},
    {Role::Filler, "AXGroup"},
    {Role::Heading, "AXHeading"},
    {Role::Application, "AXApplication"},
};

}  // namespace

std::string roleName(Role role) {
  const auto n = static_cast<uint32_t>(role);
  return n < std::size(kRoleNames) ? kRoleNames[n] : "unknown";
}

std::string roleString(Role role, bool multiLine) {
  // A text widget (GtkTextView) is a text area when it holds several lines, else a field;
  // so is an entry (Firefox gives a web text area the entry role with the multi-line state).
  if (role == Role::Text || role == Role::Entry) return multiLine ? "AXTextArea" : "AXTextField";
  for (const RoleRow& row : kRoles)
    if (row.role == role) return row.name;
  return roleName(role);
}

std::optional<std::string> subroleString(Role role) {
  if (role == Role::PasswordText) return "AXSecureTextField";
  if (role == Role::Dialog) return "AXDialog";
  return std::nullopt;
}

}  // namespace platform::linuxdesk::ax
