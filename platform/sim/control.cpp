// The C control surface (simdesk.h): argument checks and the export fence over the C++
// control of the simulated desktop.
#include <simdesk.h>

#include <platform/clock.h>
#include <platform/dispatch.h>
#include <platform/sim/desktop.h>
#include <platform/sim/faults.h>

#include "sim_internal.h"

#include <common/export.h>
#include <common/result_string.h>
#include <common/text.h>

#include <cmath>
#include <string>

namespace {

// Each thread has its own message, so one thread's failure does not overwrite the reason another
// is about to read.
thread_local std::string tLastError;

// Stores the reason and passes the code through, so a caller can report both in one return
// statement.
int fail(int code, std::string reason) {
  tLastError = std::move(reason);
  return code;
}

int succeed() {
  tLastError.clear();
  return SIMDESK_OK;
}

// Success clears the old message, so text from an earlier failure does not linger after a load
// that worked.
int fromLoad(const platform::sim::LoadResult& result) {
  return result ? succeed() : fail(result.code, result.reason);
}

// Runs `body`; anything thrown becomes SIMDESK_ERR_INTERNAL with its message.
template <typename Body>
int fenced(const char* name, Body&& body) {
  // The inner handler catches std::exception in order to keep its message for simdesk_last_error.
  // Anything else thrown passes on to exportFence, which was given SIMDESK_ERR_INTERNAL as its
  // fallback result.
  return common::exportFence(name, SIMDESK_ERR_INTERNAL, [&]() -> int {
    try {
      return body();
    } catch (const std::exception& e) {
      return fail(SIMDESK_ERR_INTERNAL, std::string(name) + ": " + e.what());
    }
  });
}

// On the real desktop every control call is refused before it does anything.
bool refused() {
  // A true answer has already stored the reason, so callers return SIMDESK_ERR_NOT_SIMULATED
  // directly and do not go through fail, which would replace it.
  if (platform::sim::simulatedBackendChosen()) return false;
  tLastError = platform::sim::notSimulatedReason();
  return true;
}

// The finiteness test is needed besides the sign test, since positive infinity is not negative.
// Zero is accepted.
bool usableSeconds(double seconds) { return std::isfinite(seconds) && seconds >= 0; }

}  // namespace

extern "C" {

SIMDESK_API int simdesk_load(const char* scenario_json) {
  return fenced("simdesk_load", [&] {
    if (refused()) return SIMDESK_ERR_NOT_SIMULATED;
    if (!scenario_json) return fail(SIMDESK_ERR_ARGUMENT, "scenario is null");
    // Checked before the scenario is parsed, so badly encoded text is reported as an argument
    // error and not as a load failure.
    auto text = common::text::validUtf8(scenario_json);
    if (!text) return fail(SIMDESK_ERR_ARGUMENT, "scenario is not valid UTF-8");
    return fromLoad(platform::sim::loadScenario(*text));
  });
}

SIMDESK_API int simdesk_load_file(const char* path) {
  return fenced("simdesk_load_file", [&] {
    if (refused()) return SIMDESK_ERR_NOT_SIMULATED;
    if (!path || !*path) return fail(SIMDESK_ERR_ARGUMENT, "path is null or empty");
    return fromLoad(platform::sim::loadScenarioFile(path));
  });
}

SIMDESK_API void simdesk_reset(void) {
  // The result code is dropped because the C function returns nothing; a failure shows only in
  // simdesk_last_error.
  fenced("simdesk_reset", [] {
    if (refused()) return SIMDESK_ERR_NOT_SIMULATED;
    platform::sim::resetDesktop();
    return succeed();
  });
}

// The pointer refers to this thread's string and may become invalid with the next control call on
// the same thread that sets or clears the message. Callers that need it longer must copy it.
SIMDESK_API const char* simdesk_last_error(void) { return tLastError.c_str(); }

// Null means failure, and for a refusal the reason is in simdesk_last_error. A returned string
// belongs to the caller, who gives it back through simdesk_free.
SIMDESK_API char* simdesk_snapshot(void) {
  return common::exportFence("simdesk_snapshot", static_cast<char*>(nullptr), [] {
    if (refused()) return static_cast<char*>(nullptr);
    tLastError.clear();
    return common::makeResultString(platform::sim::snapshotJson());
  });
}

SIMDESK_API int simdesk_press(int key_code, int down) {
  return fenced("simdesk_press", [&] {
    if (refused()) return SIMDESK_ERR_NOT_SIMULATED;
    if (key_code < 0 || key_code > 255) return fail(SIMDESK_ERR_ARGUMENT, "key code out of range 0..255");
    if (!platform::sim::pressKey(key_code, down != 0)) return fail(SIMDESK_ERR_ARGUMENT, "key press refused");
    return succeed();
  });
}

SIMDESK_API void simdesk_run(double seconds) {
  fenced("simdesk_run", [&] {
    if (refused()) return SIMDESK_ERR_NOT_SIMULATED;
    if (!usableSeconds(seconds)) return fail(SIMDESK_ERR_ARGUMENT, "seconds must be finite and not negative");
    if (!platform::isMainThread()) return fail(SIMDESK_ERR_ARGUMENT, "simdesk_run serves the main run loop: main thread only");
    platform::RunLoop::main().runInMode(platform::RunLoopMode::Default, seconds, false);
    return succeed();
  });
}

SIMDESK_API int simdesk_wait_idle(double seconds) {
  return fenced("simdesk_wait_idle", [&] {
    if (refused()) return SIMDESK_ERR_NOT_SIMULATED;
    if (!usableSeconds(seconds)) return fail(SIMDESK_ERR_ARGUMENT, "seconds must be finite and not negative");
    // On the main thread a plain wait would block the very loop that has to deliver events, so
    // that case runs the loop while waiting. Other threads only wait.
    const bool idle = platform::isMainThread() ? platform::sim::runUntilEventsDelivered(seconds)
                                               : platform::sim::waitEventsDelivered(seconds);
    return idle ? succeed() : fail(SIMDESK_ERR_TIMEOUT, "events still undelivered");
  });
}

SIMDESK_API void simdesk_advance_clock(double seconds) {
  fenced("simdesk_advance_clock", [&] {
    if (refused()) return SIMDESK_ERR_NOT_SIMULATED;
    if (!usableSeconds(seconds)) return fail(SIMDESK_ERR_ARGUMENT, "seconds must be finite and not negative");
    platform::clock::advance(seconds);
    return succeed();
  });
}

SIMDESK_API void simdesk_set_trusted(int trusted) {
  fenced("simdesk_set_trusted", [&] {
    if (refused()) return SIMDESK_ERR_NOT_SIMULATED;
    platform::sim::setTrusted(trusted != 0);
    return succeed();
  });
}

SIMDESK_API int simdesk_fail_nth(int category, long n, int persistent) {
  return fenced("simdesk_fail_nth", [&] {
    if (refused()) return SIMDESK_ERR_NOT_SIMULATED;
    using platform::sim::faults::Category;
    // Checked before the cast to the enumeration; Count is the bound and not a category itself.
    if (category < 0 || category >= static_cast<int>(Category::Count)) return fail(SIMDESK_ERR_ARGUMENT, "unknown fault category");
    if (n < 1) return fail(SIMDESK_ERR_ARGUMENT, "n counts from 1");
    platform::sim::faults::failNth(static_cast<Category>(category), n, persistent != 0);
    return succeed();
  });
}

SIMDESK_API void simdesk_free(char* text) { common::freeResultString(text); }

}  // extern "C"
