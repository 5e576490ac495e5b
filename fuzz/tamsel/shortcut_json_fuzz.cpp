// Any bytes as the shortcut JSON: the reader never crashes or recurses without bound,
// accepts only arrays of arrays of strings, and whatever it accepts makes a consistent
// set of targets that matching copes with.
#include "shortcut_detector.h"
#include "shortcut_json.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The host passes a C string: the text ends at the first NUL.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto shortcuts = tamsel::parseShortcutJson(text.c_str());
  if (!shortcuts) return 0;

  tamsel::ShortcutDetector detector;
  detector.updateTargetShortcuts(*shortcuts);
  const auto targets = detector.targetShortcuts();
  if (targets.size() > shortcuts->size()) std::abort();
  std::vector<std::size_t> sizes;
  for (const auto& target : targets) {
    if (target.empty() || std::all_of(target.begin(), target.end(), [](const std::string& s) { return s.empty(); }))
      std::abort();
    sizes.push_back(target.size());
  }
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  if (sizes != detector.allowedCounts()) std::abort();

  // Hold a few keys (one per input byte, bounded) and ask after each press and release.
  for (std::size_t i = 0; i < std::min<std::size_t>(size, 8); ++i) {
    detector.handleKeyDown(static_cast<int32_t>(data[i]) - 8);
    (void)detector.isShortcutMatch();
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(size, 8); ++i) {
    (void)detector.isShortcutMatch();
    detector.handleKeyUp(static_cast<int32_t>(data[i]) - 8);
  }
  if (!detector.pressingKeycodes().empty()) std::abort();
  return 0;
}
