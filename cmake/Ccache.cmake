# Compiles through ccache when it is installed (DN_CCACHE, on by default).
#
# The cache lives under the user's cache directory, shared by every checkout of the
# project on the machine: paths below the source tree are hashed relative to it and the
# working directory is left out of the hash, so a fresh clone in another folder (CI's)
# reuses the objects an earlier build of the same sources made. Debug information and
# __FILE__ name sources relative to the tree for the same reason.
option(DN_CCACHE "Compile through ccache when it is installed" ON)
if(NOT DN_CCACHE)
  return()
endif()
find_program(DN_CCACHE_PROGRAM ccache)
if(NOT DN_CCACHE_PROGRAM)
  message(STATUS "ccache not found: compiling without a cache")
  return()
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/ccache-launch.in ${PROJECT_BINARY_DIR}/ccache-launch @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_C_COMPILER_LAUNCHER ${PROJECT_BINARY_DIR}/ccache-launch)
set(CMAKE_CXX_COMPILER_LAUNCHER ${PROJECT_BINARY_DIR}/ccache-launch)
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
