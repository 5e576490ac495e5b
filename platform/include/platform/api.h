// Version and visibility of the platform library's C++ interface: the services every library of the
// process shares, as the system frameworks are shared on the real platform.
// Every public C++ header of the platform includes this one, so each carries the release
// it belongs to (the library's soname carries the major number).
#pragma once

#define PLATFORM_VERSION_MAJOR 1
#define PLATFORM_VERSION_MINOR 0
#define PLATFORM_VERSION_PATCH 0
#define PLATFORM_VERSION_STRING "1.0.0"

#define PLATFORM_API __attribute__((visibility("default")))
