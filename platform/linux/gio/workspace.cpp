// Desktop entries through GIO (see workspace.h for the mapping).
#include "workspace.h"

#include "../common/bounded_bus.h"

#include <gio/gdesktopappinfo.h>

#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace platform::linuxdesk::workspace {
namespace {

using platform::workspace::LaunchError;
using platform::workspace::RunningApplication;

constexpr std::string_view kSuffix = ".desktop";

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool isUtf8(const std::string& text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

std::string withoutSuffix(std::string id) {
  if (endsWith(id, kSuffix)) id.resize(id.size() - kSuffix.size());
  return id;
}

// An entry GIO offers, a user would launch, and whose name is text.
bool isLaunchable(GDesktopAppInfo* info) {
  if (!info || g_desktop_app_info_get_nodisplay(info) || g_desktop_app_info_get_is_hidden(info)) return false;
  // GIO calls an entry whose Name is not UTF-8 "Unnamed"; the key file itself refuses it.
  gchar* name = g_desktop_app_info_get_string(info, "Name");
  const bool named = name && *name;
  g_free(name);
  return named;
}

std::optional<std::string> pathOf(GDesktopAppInfo* info) {
  const char* file = g_desktop_app_info_get_filename(info);
  if (!file) return std::nullopt;
  return std::string(file);
}

std::string describe(const GError* error, const std::string& path) {
  return "Error Domain=" + std::string(g_quark_to_string(error->domain)) + " Code=" + std::to_string(error->code) +
         " \"" + error->message + "\" UserInfo={NSFilePath=" + path + "}";
}

void collectPid(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }

}  // namespace

std::optional<std::string> urlForApplicationWithBundleIdentifier(const std::string& bundleIdentifier) {
  if (bundleIdentifier.empty() || !isUtf8(bundleIdentifier) || bundleIdentifier.find('/') != std::string::npos)
    return std::nullopt;
  const std::string id = withoutSuffix(bundleIdentifier) + std::string(kSuffix);
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(id.c_str()));
  if (!isLaunchable(info.get())) return std::nullopt;
  return pathOf(info.get());
}

std::optional<std::string> fullPathForApplication(const std::string& name) {
  if (name.empty() || !isUtf8(name)) return std::nullopt;
  GList* all = g_app_info_get_all();
  std::optional<std::string> found;
  for (GList* node = all; node && !found; node = node->next) {
    if (!G_IS_DESKTOP_APP_INFO(node->data)) continue;
    auto* info = G_DESKTOP_APP_INFO(node->data);
    const char* entryName = g_app_info_get_name(G_APP_INFO(info));
    if (entryName && name == entryName && isLaunchable(info)) found = pathOf(info);
  }
  g_list_free_full(all, g_object_unref);
  return found;
}

LaunchResult launchApplicationAtPath(const std::string& path) {
  GObjectPtr<GDesktopAppInfo> info(isUtf8(path) ? g_desktop_app_info_new_from_filename(path.c_str()) : nullptr);
  // A Hidden entry is one the user deleted.
  if (!info || g_desktop_app_info_get_is_hidden(info.get())) {
    GError error{G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                 const_cast<gchar*>("No launchable desktop entry at this path (missing, hidden, or its program is "
                                    "not installed)")};
    return {std::nullopt, LaunchError{describe(&error, path)}};
  }
  // GIO announces each launch on the session bus over its shared connection, opened without
  // a time limit. Opening it here first bounds that wait (2 s), and keeps a bus that later
  // goes away from ending the host (the shared connection raises SIGTERM when its bus
  // closes). Without a bus the launch goes ahead unannounced.
  GObjectPtr<GDBusConnection> sessionBus;
  {
    Deadline deadline(std::chrono::milliseconds(2000));
    GError* busError = nullptr;
    sessionBus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &busError));
    ErrorPtr ignored(busError);
    if (sessionBus) g_dbus_connection_set_exit_on_close(sessionBus.get(), FALSE);
  }
  GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  GPid pid = 0;
  GError* raw = nullptr;
  // Spawned without a child watch: GLib hands the program to init, so it outlives the
  // host and leaves no zombie behind.
  const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
      info.get(), nullptr, context.get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, collectPid, &pid, &raw);
  ErrorPtr error(raw);
  if (!launched) {
    if (error) return {std::nullopt, LaunchError{describe(error.get(), path)}};
    GError unknown{G_IO_ERROR, G_IO_ERROR_FAILED, const_cast<gchar*>("The launch failed")};
    return {std::nullopt, LaunchError{describe(&unknown, path)}};
  }
  RunningApplication app;
  app.processIdentifier = static_cast<int32_t>(pid);
  if (const char* name = g_app_info_get_name(G_APP_INFO(info.get()))) app.localizedName = name;
  if (const char* id = g_app_info_get_id(G_APP_INFO(info.get()))) {
    app.bundleIdentifier = withoutSuffix(id);
  } else {
    gchar* base = g_path_get_basename(path.c_str());
    app.bundleIdentifier = withoutSuffix(base);
    g_free(base);
  }
  if (const char* executable = g_app_info_get_executable(G_APP_INFO(info.get()))) {
    gchar* resolved = g_find_program_in_path(executable);
    if (resolved) app.executablePath = resolved;
    g_free(resolved);
  }
  app.bundlePath = path;
  app.activationPolicy = 0;
  return {app, std::nullopt};
}

std::optional<std::string> mainBundleIdentifier() {
  if (const char* explicitId = std::getenv("DN_DESKTOP_FILE_ID"); explicitId && *explicitId) {
    const std::string id = withoutSuffix(explicitId);
    if (!id.empty() && isUtf8(id)) return id;
  }
  const char* launchedFile = std::getenv("GIO_LAUNCHED_DESKTOP_FILE");
  const char* launchedPid = std::getenv("GIO_LAUNCHED_DESKTOP_FILE_PID");
  // The variables pass down to the launched program's children too; only the process GIO
  // launched is that application.
  if (!launchedFile || !*launchedFile || !launchedPid || std::atol(launchedPid) != static_cast<long>(::getpid()))
    return std::nullopt;
  gchar* base = g_path_get_basename(launchedFile);
  std::string id = base ? withoutSuffix(base) : std::string();
  g_free(base);
  if (id.empty() || !isUtf8(id)) return std::nullopt;
  return id;
}

}  // namespace platform::linuxdesk::workspace
