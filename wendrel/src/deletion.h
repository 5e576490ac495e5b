// Deleting text before the cursor of the focused application with synthetic Delete keys.
#pragma once

#include <cstdint>

namespace wendrel {

inline constexpr uint16_t kDeleteKeyCode = 51;

// Result codes of deleteBackward.
inline constexpr int32_t kDeleteDone = 0;
inline constexpr int32_t kDeleteInvalidCount = -1;
inline constexpr int32_t kDeleteNoEventSource = -2;

// Presses Delete `count` times on the calling thread (about 3 ms per press).
int32_t deleteBackward(int32_t count);

}  // namespace wendrel
