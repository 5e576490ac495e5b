// The role table (see roles.h).
#include "roles.h"

namespace platform::linuxdesk::ax {
namespace {

struct RoleRow {
  AtspiRole role;
  const char* name;
};

// Text roles come first in roleString: their string depends on the multi-line state.
constexpr RoleRow kRoles[] = {
    {ATSPI_ROLE_ENTRY, "AXTextField"},
    {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField"},
    {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea"},
    {ATSPI_ROLE_FRAME, "AXWindow"},
    {ATSPI_ROLE_WINDOW, "AXWindow"},
    {ATSPI_ROLE_DIALOG, "AXWindow"},
    {ATSPI_ROLE_LABEL, "AXStaticText"},
    {ATSPI_ROLE_STATIC, "AXStaticText"},
    {ATSPI_ROLE_PUSH_BUTTON, "AXButton"},
    {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox"},
    {ATSPI_ROLE_CHECK_BOX, "AXCheckBox"},
    {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton"},
    {ATSPI_ROLE_LINK, "AXLink"},
    {ATSPI_ROLE_COMBO_BOX, "AXComboBox"},
    {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor"},
    {ATSPI_ROLE_SLIDER, "AXSlider"},
    {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator"},
    {ATSPI_ROLE_IMAGE, "AXImage"},
    {ATSPI_ROLE_LIST, "AXList"},
    {ATSPI_ROLE_LIST_BOX, "AXList"},
    {ATSPI_ROLE_TABLE, "AXTable"},
    {ATSPI_ROLE_TREE_TABLE, "AXOutline"},
    {ATSPI_ROLE_TABLE_CELL, "AXCell"},
    {ATSPI_ROLE_MENU_BAR, "AXMenuBar"},
    {ATSPI_ROLE_MENU, "AXMenu"},
    {ATSPI_ROLE_MENU_ITEM, "AXMenuItem"},
    {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup"},
    {ATSPI_ROLE_PAGE_TAB, "AXRadioButton"},
    {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea"},
    {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar"},
    {ATSPI_ROLE_TOOL_BAR, "AXToolbar"},
    {ATSPI_ROLE_PANEL, "AXGroup"},
    {ATSPI_ROLE_FILLER, "AXGroup"},
    {ATSPI_ROLE_HEADING, "AXHeading"},
    {ATSPI_ROLE_APPLICATION, "AXApplication"},
};

}  // namespace

std::string roleString(AtspiRole role, bool multiLine) {
  // A text widget (GtkTextView) is a text area when it holds several lines, else a field;
  // so is an entry (Firefox gives a web text area the entry role with the multi-line state).
  if (role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY) return multiLine ? "AXTextArea" : "AXTextField";
  for (const RoleRow& row : kRoles)
    if (row.role == role) return row.name;
  gchar* name = atspi_role_get_name(role);
  std::string out = name ? name : "unknown";
  g_free(name);
  return out;
}

std::optional<std::string> subroleString(AtspiRole role) {
  if (role == ATSPI_ROLE_PASSWORD_TEXT) return "AXSecureTextField";
  if (role == ATSPI_ROLE_DIALOG) return "AXDialog";
  return std::nullopt;
}

}  // namespace platform::linuxdesk::ax
