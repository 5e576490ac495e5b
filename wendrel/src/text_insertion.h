// Insertion of text into the focused application through the pasteboard and a synthetic
// Command-V, and the keyboard-layout lookup that finds the key for a letter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wendrel {

// Key positions of V and C on the ANSI layout: used when no key of the current layout
// types the letter.
inline constexpr int32_t kFallbackKeyCodeV = 9;
inline constexpr int32_t kFallbackKeyCodeC = 8;

// Virtual key code (0..127) to the text the key types with no modifier held.
using KeyboardLayoutMapping = std::unordered_map<int32_t, std::string>;

// The current layout's mapping, built afresh on every call (the user may switch layouts
// at any time); empty when the layout cannot be read.
KeyboardLayoutMapping getKeyboardLayoutMapping();

// A key of `mapping` whose text equals `character` ignoring case, or -1.
int32_t keyCodeInMapping(const KeyboardLayoutMapping& mapping, std::string_view character);

// The key of the current layout that types `character` (ignoring case), or -1.
int32_t findKeyCodeForCharacter(std::string_view character);

// Queues Command-V (down, then up, exactly the Command flag) on the main queue and calls
// `completion` on the main thread once it was posted, or once posting gave up.
void simulatePasteCommand(std::function<void()> completion);

// Puts the text (and, for rich text, the HTML) on the pasteboard as one transient item,
// queues the paste and the restore of the user's pasteboard 0.5 s after it. Where the
// pasteboard gives a read receipt, a target that has not read the item by then is waited
// for: the restore follows its read within 10 ms, and comes 5 s after the paste at the
// latest. Main thread.
bool performTextInsertion(const std::string& text);
bool performRichTextInsertion(const std::string& html, const std::string& text);

// The same from any thread: hops to the main thread and waits for it there.
bool insertText(const std::string& text);
bool insertRichText(const std::string& html, const std::string& text);

}  // namespace wendrel
