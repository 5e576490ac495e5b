// The C boundary every library shares: visibility of exports and the fence that keeps
// exceptions and errors on our side of it.
#pragma once

#include <exception>
#include <new>
#include <utility>

#if defined(__cplusplus)
#define DN_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define DN_EXPORT __attribute__((visibility("default")))
#endif

namespace common {

// Reports an exception that reached an export's fence; goes to the silent log.
void noteEscapedException(const char* exportName, const char* what) noexcept;

// Runs `body` and returns its result; anything thrown comes back as `failure`.
// Every C entry point wraps its body in this, so nothing thrown reaches the host.
template <typename R, typename Body>
R exportFence(const char* exportName, R failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    noteEscapedException(exportName, e.what());
  } catch (...) {
    noteEscapedException(exportName, "unknown exception");
  }
  return failure;
}

// The same for exports that return nothing.
template <typename Body>
void exportFenceVoid(const char* exportName, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& e) {
    noteEscapedException(exportName, e.what());
  } catch (...) {
    noteEscapedException(exportName, "unknown exception");
  }
}

}  // namespace common
