// The frontmost application's reactions to the keyboard: typing, Delete, Command-V,
// Command-C and Command-X in its focused text element, on real keyboard layouts.
#include "desktop_fixture.h"

#include <platform/events.h>
#include <platform/pasteboard.h>

#include <nlohmann/json.hpp>

namespace {

using desktop_test::DesktopTest;
using nlohmann::json;
namespace sim = platform::sim;

// Drives keyboard input into a simulated desktop and reads back what it did to the focused
// element. A test loads a scenario first, then sends key events, waits until they are delivered,
// and only then looks at the text, the cursor and the pasteboard. The table test loads a new
// desktop for each row, so no row sees what another typed or copied. The remaining tests cover
// events posted through the platform's own event calls and a desktop where no application is in
// front.
constexpr int kCommand = 55, kShift = 56, kControl = 59;

struct Key {
  int code;
  bool down;
};

// Presses and releases `code` while the modifiers in `held` are down.
std::vector<Key> chord(std::initializer_list<int> held, int code) {
  // Modifiers go down before the key and come up after it, so both key events happen while they
  // are held: chord({55}, 9) gives 55 down, 9 down, 9 up, 55 up.
  std::vector<Key> keys;
  for (int m : held) keys.push_back({m, true});
  keys.push_back({code, true});
  keys.push_back({code, false});
  for (int m : held) keys.push_back({m, false});
  return keys;
}

// Releases each key before the next goes down, so repeated codes stay separate presses and no
// modifier is involved.
std::vector<Key> taps(std::initializer_list<int> codes) {
  std::vector<Key> keys;
  for (int c : codes) {
    keys.push_back({c, true});
    keys.push_back({c, false});
  }
  return keys;
}

class ApplicationsTest : public DesktopTest {
 protected:
  // One frontmost application whose focused element is `field`, on `layout`, with
  // `clipboard` as plain text on the pasteboard.
  void desk(json field, const std::string& layout = "us", const std::string& variant = "",
            const std::string& clipboard = "clipboard text") {
    // The id must match the scenario's focusedElement. The field is a by-value copy, so the
    // caller's JSON stays unchanged.
    field["id"] = "f";
    // In nlohmann's braced lists, a list made up only of pairs that start with a string becomes an
    // object and other lists become arrays. The extra braces around an application, a window or an
    // item are what make a one-element array.
    json scenario = {
        {"keyboard", {{"layout", layout}, {"variant", variant}}},
        {"applications",
         {{{"pid", 501}, {"windows", {{{"id", "w"}, {"children", {field}}}}}, {"focusedElement", "f"}}}},
        {"frontmost", 501},
        {"pasteboard", {{"items", {{{"types", {{{"type", "public.utf8-plain-text"}, {"text", clipboard}}}}}}}}}};
    load(scenario.dump());
  }

  static void press(const std::vector<Key>& keys) {
    // A failed assertion leaves only this helper; the calling test goes on to its own checks.
    for (auto k : keys) ASSERT_TRUE(sim::pressKey(k.code, k.down));
    ASSERT_TRUE(sim::runUntilEventsDelivered(10.0));
  }
};

TEST_F(ApplicationsTest, FocusedTextElementReactsToKeys) {
  struct Case {
    const char* name;
    json field;
    std::vector<Key> keys;
    const char* value;
    long selection;  // cursor location afterwards (no selection)
    const char* clipboard;
    const char* layout = "us";
    const char* variant = "";
  };
  // Location and length count UTF-16 units: "ab" plus a waving hand and a skin tone is 2 + 2 + 2 =
  // 6, so location 6 is the end of that text.
  auto field = [&](const char* value, int location, int length, const char* role = "AXTextField") {
    return json{{"role", role}, {"value", value}, {"selection", {location, length}}};
  };
  // Codes are key positions, so the layout decides the character: 17, 4, 14, 15, 14 type "there"
  // on the US layout, replacing the five units from 6 and ending at 11. Pasting 14 characters at
  // cursor 1 puts the cursor at 15. On Dvorak, position 47 types v and position 9 does not, so
  // only 47 pastes; the Russian layout has no v, and there position 9 pastes.
  const Case cases[] = {
      {"typing replaces the selection", field("Hello world", 6, 5), taps({17, 4, 14, 15, 14}), "Hello there", 11,
       "clipboard text"},
      {"shift types capitals", field("", 0, 0), chord({kShift}, 4), "H", 1, "clipboard text"},
      {"delete removes one user-perceived character", field("ab\U0001F44B\U0001F3FD", 6, 0), taps({51}), "ab", 2,
       "clipboard text"},
      {"delete removes the selection", field("Hello world", 0, 6), taps({51}), "world", 0, "clipboard text"},
      {"delete at the start does nothing", field("abc", 0, 0), taps({51}), "abc", 0, "clipboard text"},
      {"arrows move over whole characters", field("e\u0301x", 0, 0), taps({124, 51}), "x", 0, "clipboard text"},
      {"command-V pastes the plain text", field("ab", 1, 0), chord({kCommand}, 9), "aclipboard textb", 15,
       "clipboard text"},
      {"command-C copies the selection", field("Hello world", 0, 5), chord({kCommand}, 8), "Hello world", -1, "Hello"},
      {"command-C without a selection copies nothing", field("Hello", 2, 0), chord({kCommand}, 8), "Hello", 2,
       "clipboard text"},
      {"command-X cuts", field("Hello world", 5, 6), chord({kCommand}, 7), "Hello", 5, " world"},
      {"control keys type nothing", field("abc", 3, 0), chord({kControl}, 0), "abc", 3, "clipboard text"},
      {"return does not type into a text field", field("abc", 3, 0), taps({36}), "abc", 3, "clipboard text"},
      {"return breaks the line in a text area", field("abc", 3, 0, "AXTextArea"), taps({36}), "abc\n", 4,
       "clipboard text"},
      {"escape types nothing", field("abc", 3, 0), taps({53}), "abc", 3, "clipboard text"},
      {"static text takes no typing", field("abc", 3, 0, "AXStaticText"), taps({0}), "abc", 3, "clipboard text"},
      {"german layout", field("", 0, 0), taps({6, 27}), "y\u00df", 2, "clipboard text", "de"},
      {"russian layout types Cyrillic", field("", 0, 0), taps({9}), "\u043c", 1, "clipboard text", "ru"},
      {"russian layout: command with the V position pastes", field("", 0, 0), chord({kCommand}, 9), "clipboard text",
       14, "clipboard text", "ru"},
      {"dvorak: command with the key that types v pastes", field("", 0, 0), chord({kCommand}, 47), "clipboard text",
       14, "clipboard text", "us", "dvorak"},
      {"dvorak: command with the ANSI V position does not", field("", 0, 0), chord({kCommand}, 9), "", 0,
       "clipboard text", "us", "dvorak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reloading also puts "clipboard text" back, which the copy and cut rows replace.
    desk(c.field, c.layout, c.variant);
    press(c.keys);
    auto text = sim::focusedText();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->value, c.value);
    // The copy row passes -1, which skips the zero-length check as well as the location.
    if (c.selection >= 0) {
      EXPECT_EQ(text->selectionLocation, c.selection);
      EXPECT_EQ(text->selectionLength, 0);
    }
    // Checked for every row, so typing and deleting must also leave the pasteboard alone.
    EXPECT_EQ(platform::pasteboard::generalPasteboard().stringForType(platform::pasteboard::kTypeString), c.clipboard);
  }
}

TEST_F(ApplicationsTest, PostedCommandVPastesLikeTheUsersKeys) {
  desk({{"role", "AXTextArea"}, {"value", "x"}, {"selection", {1, 0}}});
  namespace ev = platform::events;
  for (bool down : {true, false}) {
    auto event = ev::createKeyboardEvent(nullptr, 9, down);
    ASSERT_TRUE(event);
    // Command comes only from the flag on the event; no Command key is pressed. Both the down and
    // the up event carry it.
    ev::setFlags(event.get(), ev::kFlagMaskCommand);
    ev::post(ev::kHIDEventTap, event.get());
  }
  ASSERT_TRUE(sim::runUntilEventsDelivered(10.0));
  EXPECT_EQ(sim::focusedText()->value, "xclipboard text");
}

TEST_F(ApplicationsTest, NoFrontmostApplicationTakesNothing) {
  // The application has a focused element but the scenario names no frontmost one. Key 0 types "a"
  // on a US layout, so a delivered key would show as a second letter.
  load(R"({"applications": [{"pid": 5, "windows": [{"children": [{"id": "f", "role": "AXTextField", "value": "a"}]}],
           "focusedElement": "f"}]})");
  press(taps({0}));
  EXPECT_EQ(sim::elementText("f")->value, "a");
}

}  // namespace
