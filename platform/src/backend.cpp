// Choosing the process's backend, once, from DN_PLATFORM.
#include "backend.h"

#include "session/capabilities.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::backend {

Kind selectBackend(const char* value, bool* unknownValue) {
  if (unknownValue) *unknownValue = false;
  if (value == nullptr || *value == '\0' || std::strcmp(value, "linux") == 0) return Kind::Linux;
  if (std::strcmp(value, "simulated") == 0) return Kind::Simulated;
  // An unknown name never gives invented desktop data: the real desktop it is.
  if (unknownValue) *unknownValue = true;
  return Kind::Linux;
}

const Backend& chooseBackend() {
  const char* value = std::getenv("DN_PLATFORM");
  bool unknown = false;
  const Kind kind = selectBackend(value, &unknown);
  if (unknown)
    std::fprintf(stderr, "dnplatform: DN_PLATFORM=\"%s\" is not a backend (simulated, linux); using linux\n", value);
  return kind == Kind::Simulated ? simulatedBackend() : linuxBackend();
}

std::string capabilitiesJson() {
  if (!isSimulated()) return linuxdesk::session::capabilitiesJson();
  nlohmann::json services = nlohmann::json::object();
  for (const char* s : {"keyboardMonitor", "postingKeys", "keyboardLayout", "clipboard", "frontmostApplication",
                        "windowList", "accessibility", "audio", "keychain", "lid", "launch"})
    services[s] = {{"available", true}, {"mechanism", "simulated desktop"}};
  return nlohmann::json{{"backend", "simulated"}, {"session", "simulated"}, {"display", nullptr},
                        {"compositor", nullptr}, {"services", services}}
      .dump();
}

}  // namespace platform::backend
