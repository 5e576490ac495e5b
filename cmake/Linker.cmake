# Links with LLVM's lld when it is installed (DN_LLD, on by default): the test
# executables carry a lot of debug information, and lld links them in a third of the time
# the default linker takes, which is most of a build once the compile cache serves the
# objects. The version scripts and symbol binding mean the same to both linkers
# (scripts/check-exports checks the result either way).
option(DN_LLD "Link with lld when it is installed" ON)
if(NOT DN_LLD)
  return()
endif()
include(CheckLinkerFlag)
find_program(DN_LLD_PROGRAM ld.lld)
if(NOT DN_LLD_PROGRAM)
  message(STATUS "ld.lld not found: linking with the default linker")
  return()
endif()
check_linker_flag(CXX -fuse-ld=lld DN_LINKER_LLD_WORKS)
if(DN_LINKER_LLD_WORKS)
  add_link_options(-fuse-ld=lld)
endif()
