# Project-wide build helpers.

add_compile_options(-Wall -Wextra)

if(DN_SANITIZE)
  list(JOIN DN_SANITIZE "," _dn_san)
  add_compile_options(-fsanitize=${_dn_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_dn_san})
endif()

# A folder whose immediate subfolders each carry their own CMakeLists.txt:
# add them all, so a new library's tests or benchmarks need no edit here.
function(dn_add_subdirectories)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(child ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# dn_add_library(name SOURCES ... [LIBS ...]): one of the shared libraries a host loads.
# Only symbols marked DN_EXPORT are visible; the linker refuses undefined symbols.
function(dn_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
  # Hidden visibility alone still lets some standard-library template instantiations
  # through; the library's version script (exports.map beside its CMakeLists.txt) pins the
  # table to exactly the C exports.
  set(_map ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
  if(NOT EXISTS ${_map})
    message(FATAL_ERROR "${name}: no exports.map beside ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  target_link_options(${name} PRIVATE -Wl,--version-script=${_map})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${_map})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endfunction()

# dn_add_test(name SOURCES ... LIBS ... [LOCK resource] [ENV_SET VAR=value]): one
# GoogleTest executable registered with CTest. Tests sharing a LOCK never run at the same
# time (they stop and start the same real services); ENV_SET sets one more variable.
function(dn_add_test name)
  cmake_parse_arguments(A "" "LOCK;ENV_SET" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest dn_test_main Threads::Threads)
  # Helpers that several suites share (tests/support).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  # Every test runs against the simulated desktop (tests/support/test_main.cpp, too).
  set(_properties LABELS "${A_LABELS}" ENVIRONMENT "DN_PLATFORM=simulated")
  if(A_LOCK)
    list(APPEND _properties RESOURCE_LOCK "${A_LOCK}")
  endif()
  if(A_ENV_SET)
    string(REGEX REPLACE "^([^=]+)=" "\\1=set:" _modification "${A_ENV_SET}")
    list(APPEND _properties ENVIRONMENT_MODIFICATION "${_modification}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${_properties})
endfunction()
