// The focused element's selected text: read through the accessibility interface, or
// copied with a synthetic Command-C while the user's pasteboard is set aside.
#pragma once

#include <functional>
#include <string>

namespace wendrel {

// How long the focused application gets to put the copied text on the pasteboard.
inline constexpr double kCopyWaitSeconds = 0.1;

// The selected text of the focused element, or "" when it cannot be read.
std::string getSelectedText();

// Copies the selection with Command-C and calls `callback` once, on the main thread, with
// the copied text ("" when nothing was copied); the user's pasteboard is put back first.
void getSelectedTextBySimulateCopyAsync(std::function<void(std::string)> callback);

}  // namespace wendrel
