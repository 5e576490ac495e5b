// The C surface of dnplatform.h: thin fences over the backend choice and the main loop's
// descriptor.
#include <dnplatform.h>

#include "backend.h"
#include "main_loop_internal.h"

#include <common/export.h>
#include <common/result_string.h>

extern "C" {

DNPLATFORM_API const char* dnplatform_backend(void) {
  return common::exportFence("dnplatform_backend", "linux", [] { return platform::backend::current().name; });
}

DNPLATFORM_API int dnplatform_main_fd(void) {
  return common::exportFence("dnplatform_main_fd", DNPLATFORM_ERR_INTERNAL, [] {
    const int fd = platform::detail::mainLoopFd();
    return fd >= 0 ? fd : DNPLATFORM_ERR_NO_DESCRIPTOR;
  });
}

DNPLATFORM_API int dnplatform_dispatch(void) {
  return common::exportFence("dnplatform_dispatch", DNPLATFORM_ERR_INTERNAL, [] {
    const int served = platform::detail::dispatchMainLoop();
    return served >= 0 ? served : DNPLATFORM_ERR_NOT_MAIN_THREAD;
  });
}

DNPLATFORM_API char* dnplatform_capabilities(void) {
  return common::exportFence("dnplatform_capabilities", static_cast<char*>(nullptr),
                             [] { return common::makeResultString(platform::backend::capabilitiesJson()); });
}

DNPLATFORM_API void dnplatform_free_string(char* string) { common::freeResultString(string); }

}  // extern "C"
