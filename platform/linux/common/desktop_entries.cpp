#include "desktop_entries.h"

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace platform::linuxdesk::desktop {

namespace {

std::optional<Entry> entryFor(GDesktopAppInfo* info) {
  if (!info) return std::nullopt;
  Entry entry;
  std::string id = g_app_info_get_id(G_APP_INFO(info)) ? g_app_info_get_id(G_APP_INFO(info)) : "";
  if (id.size() > 8 && id.ends_with(".desktop")) id.resize(id.size() - 8);
  entry.id = id;
  if (const char* name = g_app_info_get_name(G_APP_INFO(info))) entry.name = name;
  if (const char* path = g_desktop_app_info_get_filename(info)) entry.path = path;
  return entry;
}

}  // namespace

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::optional<Entry> byId(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
  GDesktopAppInfo* info = g_desktop_app_info_new((id + ".desktop").c_str());
  auto entry = entryFor(info);
  if (info) g_object_unref(info);
  return entry;
}

std::optional<Entry> byStartupWmClass(const std::string& wmClass) {
  std::optional<Entry> found;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item && !found; item = item->next) {
    if (!G_IS_DESKTOP_APP_INFO(item->data)) continue;
    auto* info = G_DESKTOP_APP_INFO(item->data);
    const char* startup = g_desktop_app_info_get_startup_wm_class(info);
    if (startup && wmClass == startup) found = entryFor(info);
  }
  g_list_free_full(all, g_object_unref);
  return found;
}

std::optional<Entry> byAppId(const std::string& appId) {
  if (appId.empty()) return std::nullopt;
  if (auto entry = byId(appId)) return entry;
  if (auto entry = byStartupWmClass(appId)) return entry;
  return byId(lowerCase(appId));
}

std::optional<std::string> executableOf(uint32_t pid) {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  return path.string();
}

}  // namespace platform::linuxdesk::desktop
