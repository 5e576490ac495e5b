// What the demo hosts share: narration with checks that count, and loading the libraries
// with dlopen/dlsym as a real host does.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace demo {

namespace fs = std::filesystem;

// ---- narration and checks ------------------------------------------------------------

inline int passed = 0;
inline int failed = 0;

inline void title(const std::string& text) { std::printf("\n\033[1m%s\033[0m\n", text.c_str()); }
inline void say(const std::string& text) { std::printf("  %s\n", text.c_str()); }
inline bool check(const std::string& what, bool ok, const std::string& detail = "") {
  (ok ? passed : failed)++;
  std::printf("  %s %s%s\n", ok ? "\033[32m✓\033[0m" : "\033[31m✗\033[0m", what.c_str(),
              ok || detail.empty() ? "" : (": " + detail).c_str());
  return ok;
}
inline std::string quote(const std::string& text, size_t max = 90) {
  std::string shown = text.size() > max ? text.substr(0, max) + "…" : text;
  for (auto& c : shown)
    if (c == '\n') c = ' ';
  return "\"" + shown + "\"";
}

// ---- loading the libraries as a host does --------------------------------------------

struct Library {
  std::string name;
  void* handle = nullptr;
  template <typename F>
  F sym(const char* symbol) {
    void* p = handle ? dlsym(handle, symbol) : nullptr;
    if (!p) {
      std::fprintf(stderr, "demo: %s does not export %s\n", name.c_str(), symbol);
      std::exit(2);
    }
    return reinterpret_cast<F>(p);
  }
};

inline Library open(const std::vector<fs::path>& dirs, const std::string& file) {
  for (auto& dir : dirs) {
    fs::path p = dir / file;
    if (!fs::exists(p)) continue;
    if (void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL)) return {file, h};
    std::fprintf(stderr, "demo: cannot load %s: %s\n", p.c_str(), dlerror());
    std::exit(2);
  }
  std::fprintf(stderr, "demo: %s not found (looked in %zu places; pass --lib-dir)\n", file.c_str(), dirs.size());
  std::exit(2);
}

inline std::vector<fs::path> searchPath(const fs::path& exeDir, const std::optional<fs::path>& libDir, const std::string& lib) {
  std::vector<fs::path> dirs;
  if (libDir) dirs.push_back(*libDir);
  dirs.push_back(exeDir / ".." / lib);  // a build tree: build/<preset>/<lib>/lib<lib>.so.<major>
  dirs.push_back(exeDir / ".." / "lib");  // an installed tree
  return dirs;
}

// A library's file by soname, as a program loads it at run time: lib<name>.so.<major>, the
// major version of the headers the host was written against.
inline std::string soname(const char* name, int major) { return "lib" + std::string(name) + ".so." + std::to_string(major); }

// Takes ownership of a result string: copies it and frees it with free(), as documented.
inline std::string take(char* text) {
  if (!text) return "(null)";
  std::string copy(text);
  std::free(text);
  return copy;
}

}  // namespace demo
