// Paths of the source and build trees as a test finds them at run time: relative to the
// test executable's own folder. Compiled-in paths are then the same in every checkout,
// so a fresh clone's test objects come out of the compile cache, and a test binary still
// runs on its own, outside ctest.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace dn_test {

// `relative` resolved against the folder of the running executable.
inline std::string besideExecutable(const std::string& relative) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path() / relative).lexically_normal().string();
}

// A path below the source tree (DN_SOURCE_FROM_EXE is set by dn_add_test).
inline std::string sourcePath(const std::string& relative) {
  return besideExecutable(std::string(DN_SOURCE_FROM_EXE) + "/" + relative);
}

}  // namespace dn_test
