// The device identifier's diagnostic messages: silent-log entries tagged with this
// component's name and the operation, composed only when the log is on.
#pragma once

#include <common/log.h>

#define FINGERPRINT_LOG(function, ...)                                                                 \
  do {                                                                                                 \
    if constexpr (::common::kLogEnabled) {                                                             \
      ::common::log(::common::composeLog(__VA_ARGS__), "brintel/macos/DeviceFingerprint", function, __LINE__); \
    }                                                                                                  \
  } while (0)
