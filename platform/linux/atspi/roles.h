// AT-SPI roles (the numbers GetRole answers) and states (the bits of GetState's two words),
// and the role strings the libraries expect, in one table (docs/linux.md lists it). A role
// without an entry passes through as its AT-SPI name ("check box").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::linuxdesk::ax {

// The roles this backend tells apart, by their AT-SPI numbers.
enum class Role : uint32_t {
  Invalid = 0,
  CheckBox = 7,
  ComboBox = 11,
  Dialog = 16,
  Filler = 20,
  Frame = 23,
  Image = 27,
  Label = 29,
  List = 31,
  Menu = 33,
  MenuBar = 34,
  MenuItem = 35,
  PageTab = 37,
  PageTabList = 38,
  Panel = 39,
  PasswordText = 40,
  ProgressBar = 42,
  PushButton = 43,
  RadioButton = 44,
  ScrollBar = 48,
  ScrollPane = 49,
  Slider = 51,
  SpinButton = 52,
  Table = 55,
  TableCell = 56,
  Terminal = 60,
  Text = 61,
  ToggleButton = 62,
  ToolBar = 63,
  TreeTable = 66,
  Window = 69,
  Application = 75,
  Editbar = 77,
  Entry = 79,
  Heading = 83,
  Link = 88,
  DocumentWeb = 95,
  ListBox = 98,
  Static = 116,
};

// The states this backend reads, by their AT-SPI numbers.
enum class State : uint32_t {
  Active = 1,
  Editable = 7,
  Enabled = 8,
  Focused = 12,
  MultiLine = 17,
  Selected = 23,
  Sensitive = 24,
  Showing = 25,
  ManagesDescendants = 31,
};

// A state set as AT-SPI sends it: two 32-bit words, state n at bit n % 32 of word n / 32.
struct StateSet {
  std::array<uint32_t, 2> words{};
  bool has(State s) const {
    const auto n = static_cast<uint32_t>(s);
    return (words[n / 32] >> (n % 32)) & 1u;
  }
};

// AT-SPI's name of `role` ("push button"); "unknown" past the roles AT-SPI defines.
std::string roleName(Role role);

// The role string of an element with `role`; `multiLine` tells a text area from a field.
std::string roleString(Role role, bool multiLine);

// The subrole, where the table gives one (a password field, a dialog).
std::optional<std::string> subroleString(Role role);

}  // namespace platform::linuxdesk::ax
