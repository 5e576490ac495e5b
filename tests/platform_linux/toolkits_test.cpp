// The dictation road through applications of other toolkits than GTK 3's zenity, each the
// real program: mousepad (GTK 3, GtkSourceView), featherpad (Qt 5, which counts AT-SPI
// offsets in UTF-16 units), Firefox ESR (Gecko, which pads characters beyond U+FFFF with
// U+FEFF) in a <textarea> and a contenteditable element, and qterminal (a terminal known by
// its desktop entry alone, in no chord table). Each application starts once per suite; the
// rows run against its focused field: the text pasted in arrives whole and the user's
// clipboard comes back, the input state at the end and mid-text (read after the user's own
// keys), the caret and the selection written and read back around astral characters, and
// deleteBackward as docs/linux.md's quirks table says each toolkit takes it.
#include "atspi_app.h"

#include <wendrel.h>

#include <platform/dispatch.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace dn_test;
using nlohmann::json;

// 16 user-perceived characters, 18 code points, 20 UTF-16 units: a precomposed ü and ñ, an
// e with a combining acute, and a thumbs-up with a skin-tone modifier.
const std::string kText = "Grüße, ñ — 日本 e\u0301\U0001F44D\U0001F3FD";
const std::string kUserClipboard = "the user's clipboard";
const std::string kFaces = "\U0001F600\U0001F600ab";  // 😀😀ab: 4 characters, 6 UTF-16 units

std::string clipboardText() { return capture("timeout 5 xclip -o -selection clipboard 2>/dev/null"); }

// Another client owning the CLIPBOARD with the user's text (xclip, killed at the end).
class UserClipboard {
 public:
  UserClipboard() {
    const std::string path = env("DN_DESKTOP_DIR") + "/toolkits-clip-" + std::to_string(::getpid());
    std::ofstream(path, std::ios::binary) << kUserClipboard;
    owner_ = std::make_unique<X11App>(std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i", path});
    owned_ = waitFor([] { return clipboardText() == kUserClipboard; }, std::chrono::seconds(5));
  }
  bool owned() const { return owned_; }

 private:
  std::unique_ptr<X11App> owner_;
  bool owned_ = false;
};

std::string focusedValue() { return readString(focusedElement(), "AXValue"); }

std::string inputState() { return take(getCurrentInputState()); }

std::string stateJson(int start, int end, const std::string& before, const std::string& selected,
                      const std::string& after) {
  return nlohmann::ordered_json{{"startIndex", start}, {"endIndex", end}, {"beforeText", before}, {"selectedText", selected},
              {"afterText", after}}
      .dump();
}

// One application holding a focused text field, for the rows below.
class ToolkitField {
 public:
  ToolkitField(std::vector<std::string> argv, std::string role) : app_(std::move(argv)), role_(std::move(role)) {}
  bool ready(std::chrono::milliseconds limit) { return app_.ready(role_, limit); }
  bool focused() { return waitFor([&] { return app_.focusIsOurs(role_); }, std::chrono::seconds(10)); }
  AtspiApp& app() { return app_; }

  // Empties the field as a user does (select all, BackSpace: Gecko answers the editable
  // text writes and ignores them) and pastes `text` through insertText, serving the main
  // loop until the field holds it and the user's clipboard is back. Seconds until the
  // clipboard came back, or a negative number when it never did. A contenteditable element
  // emptied so keeps a line break of its own until the paste.
  double paste(const std::string& text) {
    app_.keys("ctrl+a BackSpace");
    auto empty = [] {
      const std::string value = focusedValue();
      return value.empty() || value == "\n";
    };
    if (!waitFor(empty, std::chrono::seconds(10))) return -1;
    const auto start = std::chrono::steady_clock::now();
    if (insertText(text.c_str()) != 1) return -1;
    const bool arrived = platform::runMainUntil([&] { return focusedValue() == text; }, 10.0);
    const bool back = platform::runMainUntil([] { return clipboardText() == kUserClipboard; }, 8.0);
    if (!arrived || !back) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  AtspiApp app_;
  std::string role_;
};

// What the application does with BackSpace after a character it splits (docs/linux.md,
// "Toolkit quirks"): the texts after the first and the second deleteBackward(1) of kText.
struct Deletions {
  std::string afterFirst, afterSecond;
};

const std::string kTextStem = "Grüße, ñ — 日本 ";
const Deletions kWholeCharacters{kTextStem + "e\u0301", kTextStem};

// The rows every text field runs.
void roadThrough(ToolkitField& field, const Deletions& deletions, bool editableWrites = true) {
  UserClipboard user;
  ASSERT_TRUE(user.owned());

  // The text arrives whole, and the user's clipboard comes back.
  const double back = field.paste(kText);
  ASSERT_GE(back, 0) << "value " << focusedValue() << ", clipboard " << clipboardText();
  std::printf("[ figure ] clipboard back %.2f s after insertText\n", back);
  // (Firefox's accessibility copy of a field may still report a selection of the whole text
  // for a moment after the text has arrived: once in a whole run with four others beside it.)
  EXPECT_TRUE(waitFor([] { return inputState() == stateJson(16, 16, kText, "", ""); }, std::chrono::seconds(5)))
      << inputState();
  auto count = read(focusedElement(), "AXNumberOfCharacters");
  ASSERT_TRUE(count && count->get<int64_t>());
  EXPECT_EQ(*count->get<int64_t>(), 20);

  // Mid-text, after the user's own keys: the caret before "b" of 😀😀ab, then "ab" selected.
  ASSERT_GE(field.paste(kFaces), 0) << json(focusedValue()).dump();
  field.app().keys("End Left");
  EXPECT_TRUE(waitFor([] { return inputState() == stateJson(3, 3, "\U0001F600\U0001F600a", "", "b"); },
                      std::chrono::seconds(5)))
      << inputState();
  auto range = read(focusedElement(), "AXSelectedTextRange");
  ASSERT_TRUE(range && range->get<ax::Range>());
  EXPECT_EQ(range->get<ax::Range>()->location, 5);
  EXPECT_EQ(range->get<ax::Range>()->length, 0);
  field.app().keys("End shift+Left shift+Left");
  EXPECT_TRUE(waitFor([] { return inputState() == stateJson(2, 4, "\U0001F600\U0001F600", "ab", ""); },
                      std::chrono::seconds(5)))
      << inputState();
  EXPECT_EQ(take(getSelectedText()), "ab");

  // Written: the second face selected, then the caret between the faces, then a caret
  // asked for inside the first face's surrogate pair (held before it).
  ax::ElementRef element = focusedElement();
  ASSERT_EQ(ax::setAttributeValue(element, "AXSelectedTextRange", ax::Value(ax::Range{2, 2})), ax::kAXErrorSuccess);
  EXPECT_TRUE(waitFor([] { return inputState() == stateJson(1, 2, "\U0001F600", "\U0001F600", "ab"); },
                      std::chrono::seconds(5)))
      << inputState();
  EXPECT_EQ(readString(element, "AXSelectedText"), "\U0001F600");
  range = read(element, "AXSelectedTextRange");
  ASSERT_TRUE(range && range->get<ax::Range>());
  EXPECT_EQ(range->get<ax::Range>()->location, 2);
  EXPECT_EQ(range->get<ax::Range>()->length, 2);
  ASSERT_EQ(ax::setAttributeValue(element, "AXSelectedTextRange", ax::Value(ax::Range{2, 0})), ax::kAXErrorSuccess);
  EXPECT_TRUE(waitFor([] { return inputState() == stateJson(1, 1, "\U0001F600", "", "\U0001F600ab"); },
                      std::chrono::seconds(5)))
      << inputState();
  ASSERT_EQ(ax::setAttributeValue(element, "AXSelectedTextRange", ax::Value(ax::Range{1, 0})), ax::kAXErrorSuccess);
  EXPECT_TRUE(waitFor([] { return inputState() == stateJson(0, 0, "", "", kFaces); }, std::chrono::seconds(5)))
      << inputState();
  // Typed at the caret written last: the text lands where the libraries think it is.
  ASSERT_EQ(ax::setAttributeValue(element, "AXSelectedTextRange", ax::Value(ax::Range{4, 0})), ax::kAXErrorSuccess);
  // The toolkit may apply a caret written through AT-SPI after the call answered (Gecko
  // moves it in its content process): typed only once the caret reads back where written.
  EXPECT_TRUE(waitFor([] { return inputState() == stateJson(2, 2, "\U0001F600\U0001F600", "", "ab"); },
                      std::chrono::seconds(5)))
      << inputState();
  field.app().type("x");
  EXPECT_TRUE(waitFor([] { return focusedValue() == "\U0001F600\U0001F600xab"; }, std::chrono::seconds(5)))
      << focusedValue();
  // The selection replaced through the interface, where the toolkit's editable text takes
  // writes (Gecko answers them and ignores them: see the quirks table).
  if (editableWrites) {
    ASSERT_EQ(ax::setAttributeValue(element, "AXSelectedTextRange", ax::Value(ax::Range{5, 1})), ax::kAXErrorSuccess);
    ASSERT_EQ(ax::setAttributeValue(element, "AXSelectedText", ax::Value(std::string("\U0001F44D"))),
              ax::kAXErrorSuccess);
    EXPECT_TRUE(waitFor([] { return focusedValue() == "\U0001F600\U0001F600x\U0001F44Db"; }, std::chrono::seconds(5)))
        << focusedValue();
  }

  // deleteBackward(1) twice after kText, as the toolkit takes BackSpace.
  ASSERT_GE(field.paste(kText), 0) << json(focusedValue()).dump();
  EXPECT_EQ(deleteBackward(1), 0);
  EXPECT_TRUE(waitFor([&] { return focusedValue() == deletions.afterFirst; }, std::chrono::seconds(5)))
      << focusedValue();
  EXPECT_EQ(deleteBackward(1), 0);
  EXPECT_TRUE(waitFor([&] { return focusedValue() == deletions.afterSecond; }, std::chrono::seconds(5)))
      << focusedValue();
}

// One suite per application, which starts it once (App::argv) and waits until its field
// holds the accessibility focus.
template <typename App>
class ToolkitSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DN_TEST_DESKTOP") == nullptr) return;
    field_ = new ToolkitField(App::argv(), "AXTextArea");
    ready_ = field_->ready(App::kStartLimit);
  }
  static void TearDownTestSuite() {
    delete field_;
    field_ = nullptr;
  }
  void SetUp() override {
    DN_REQUIRE_PRIVATE_DESKTOP();
    ASSERT_TRUE(ready_) << App::kField << " never held the accessibility focus";
  }
  static inline ToolkitField* field_ = nullptr;
  static inline bool ready_ = false;
};

// ---- mousepad (GTK 3) ---------------------------------------------------------------------

struct Mousepad {
  static constexpr const char* kField = "mousepad's text view";
  static constexpr std::chrono::seconds kStartLimit{20};
  static std::vector<std::string> argv() { return {"mousepad", "--disable-server"}; }
};
using ToolkitMousepad = ToolkitSuite<Mousepad>;

TEST_F(ToolkitMousepad, TheRoad) {
  ASSERT_TRUE(field_->focused());
  roadThrough(*field_, kWholeCharacters);
}

// ---- featherpad (Qt 5) --------------------------------------------------------------------

struct Featherpad {
  static constexpr const char* kField = "featherpad's editor";
  static constexpr std::chrono::seconds kStartLimit{20};
  static std::vector<std::string> argv() { return {"featherpad", "--standalone"}; }
};
using ToolkitFeatherpad = ToolkitSuite<Featherpad>;

// Qt 5's BackSpace removes one code point: the skin-tone modifier alone, then the thumb.
TEST_F(ToolkitFeatherpad, TheRoad) {
  ASSERT_TRUE(field_->focused());
  roadThrough(*field_, {kTextStem + "e\u0301\U0001F44D", kTextStem + "e\u0301"});
}

// ---- Firefox ESR (Gecko) ------------------------------------------------------------------

// A page with a text area (focused) and a contenteditable element after it, in a returning
// user's profile (no welcome tab from the network).
struct Firefox {
  static constexpr const char* kField = "Firefox's text area";
  static constexpr std::chrono::seconds kStartLimit{60};
  static std::vector<std::string> argv() {
    const std::string dir = env("DN_DESKTOP_DIR");
    const std::string page = dir + "/toolkits-page.html";
    std::ofstream(page) << R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Fields</title></head>
<body>
<textarea id="area" rows="4" cols="40"></textarea>
<div id="editable" contenteditable="true" style="border: 1px solid; min-height: 3em"></div>
<script>document.getElementById("area").focus();</script>
</body></html>
)";
    const std::string profile = dir + "/toolkits-firefox";
    std::filesystem::create_directories(profile);
    std::ofstream(profile + "/user.js") << R"(user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("browser.shell.checkDefaultBrowser", false);
)";
    return {"env", "GNOME_ACCESSIBILITY=1", "MOZ_ENABLE_WAYLAND=0", "firefox-esr", "--no-remote",
            "--profile", profile, "file://" + page};
  }
};
using ToolkitFirefox = ToolkitSuite<Firefox>;

// Gecko's BackSpace takes the thumb with its modifier, then the combining accent alone.
const Deletions kGeckoDeletions{kTextStem + "e\u0301", kTextStem + "e"};

TEST_F(ToolkitFirefox, TheRoadThroughATextArea) {
  ASSERT_TRUE(field_->focused());
  roadThrough(*field_, kGeckoDeletions, false);
}

TEST_F(ToolkitFirefox, TheRoadThroughAContentEditableElement) {
  ASSERT_TRUE(field_->focused());
  field_->app().keys("Tab");
  ToolkitField& field = *field_;
  ASSERT_TRUE(waitFor([] { return readString(focusedElement(), "AXRole") != "AXTextArea"; }, std::chrono::seconds(10)));
  roadThrough(field, kGeckoDeletions, false);
}

// ---- qterminal (a terminal by its desktop entry) -----------------------------------------

class ToolkitQterminal : public ::testing::Test {
 protected:
  void SetUp() override { DN_REQUIRE_PRIVATE_DESKTOP(); }
};

// qterminal is in no chord table: its desktop entry (Categories: TerminalEmulator) makes it
// a terminal, so the paste is Control+Shift+V (not ^V to the program) and the simulated copy
// Control+Shift+C (never ^C, an interrupt). The program in it reads raw bytes.
TEST_F(ToolkitQterminal, PasteCopyAndDeleteByItsDesktopEntry) {
  // GIO reads the entries at this process's first lookup (and watches them only through a
  // main loop it is not given): the entry is in place before anything is posted.
  const std::string entry = env("DN_TEST_APPLICATIONS") + "/qterminal.desktop";
  std::filesystem::copy_file("/usr/share/applications/qterminal.desktop", entry,
                             std::filesystem::copy_options::overwrite_existing);
  struct Removed {
    std::string path;
    ~Removed() { std::filesystem::remove(path); }
  } removed{entry};
  const std::string out = env("DN_DESKTOP_DIR") + "/qterminal-" + std::to_string(::getpid()) + ".out";
  auto received = [&] {
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  X11App terminal({"qterminal", "-e", "sh -c 'stty raw -echo; exec cat > " + out + "'"});
  ASSERT_TRUE(terminal.waitFocused(std::chrono::seconds(20)));
  // The program is reading once stty has run.
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(out); }, std::chrono::seconds(10)));

  UserClipboard user;
  ASSERT_TRUE(user.owned());
  ASSERT_EQ(insertText(kText.c_str()), 1);
  EXPECT_TRUE(platform::runMainUntil([&] { return received() == kText; }, 10.0)) << received();
  EXPECT_TRUE(platform::runMainUntil([] { return clipboardText() == kUserClipboard; }, 8.0));

  std::atomic<int> copies{0};
  static std::atomic<int>* copied = nullptr;
  copied = &copies;
  getSelectedTextBySimulateCopyAsync([](char* text) {
    std::free(text);
    ++*copied;
  });
  ASSERT_TRUE(platform::runMainUntil([&] { return copies.load() == 1; }, 10.0));
  // Two BackSpaces (qterminal sends ^H for it), after whatever the copy sent: nothing
  // reaches the program.
  EXPECT_EQ(deleteBackward(2), 0);
  EXPECT_TRUE(waitFor([&] { return received() == kText + "\b\b"; }, std::chrono::seconds(10))) << json(received()).dump();
}

}  // namespace
