/* tamsel.h must compile as plain C, as a C host includes it; every declaration is checked
   for its exact type without being referenced at link time. */
#include <tamsel.h>

static bool onKey(int32_t keyCode, const char* keyName, int32_t keyState, int32_t isBlocked, const char* pressedKeys) {
  (void)keyName;
  (void)pressedKeys;
  return keyCode != TAMSEL_RESTART_NOTICE && keyState >= -1 && isBlocked >= 0;
}

#define TAMSEL_HAS_TYPE(expr, type) _Generic((expr), type: 1, default: 0)

_Static_assert(TAMSEL_HAS_TYPE(&onKey, KeyboardEventCallback), "KeyboardEventCallback");
_Static_assert(TAMSEL_HAS_TYPE(&startMonitor, bool (*)(KeyboardEventCallback)), "startMonitor");
_Static_assert(TAMSEL_HAS_TYPE(&stopMonitor, void (*)(void)), "stopMonitor");
_Static_assert(TAMSEL_HAS_TYPE(&processEvents, void (*)(void)), "processEvents");
_Static_assert(TAMSEL_HAS_TYPE(&updateTargetShortcuts, void (*)(const char*)), "updateTargetShortcuts");
_Static_assert(TAMSEL_HAS_TYPE(&resetPressingKeycodes, void (*)(void)), "resetPressingKeycodes");
_Static_assert(TAMSEL_HAS_TYPE(&setWatcherInterval, void (*)(double)), "setWatcherInterval");
_Static_assert(TAMSEL_HAS_TYPE(TAMSEL_MOCK_EVENT_MARKER, int64_t), "TAMSEL_MOCK_EVENT_MARKER");
_Static_assert(TAMSEL_MOCK_EVENT_MARKER == 0x54414D53454C4D4BLL, "the marker's value");
_Static_assert(TAMSEL_RESTART_NOTICE == -8888, "restart notice");
