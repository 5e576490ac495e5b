// Visibility of the platform library's interface: the services every library of the
// process shares, as the system frameworks are shared on the real platform.
#pragma once

#define PLATFORM_API __attribute__((visibility("default")))
