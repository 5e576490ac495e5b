# Project-wide build helpers.

add_compile_options(-Wall -Wextra)

if(DN_SANITIZE)
  list(JOIN DN_SANITIZE "," _dn_san)
  add_compile_options(-fsanitize=${_dn_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_dn_san})
  if("address" IN_LIST DN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A shared library's thread-local variables are reached through TLS descriptors, not
    # __tls_get_addr. GCC 12's LeakSanitizer records each block that call hands out and
    # guesses its size from the bytes before it when glibc allocated it with malloc; a block
    # that lands 16 bytes into a page is taken for another glibc's layout and gets a size
    # read from the heap, and the leak check at exit then reads that range and dies
    # ("Tracer caught signal 11"). TLS descriptors resolve without calling the intercepted
    # __tls_get_addr, and LeakSanitizer still scans those blocks as the dynamic linker's
    # allocations.
    add_compile_options(-mtls-dialect=gnu2)
  endif()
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

# dn_set_library_version(target): the project's version on a shared library: the file
# lib<name>.so.<major>.<minor>.<patch>, the soname lib<name>.so.<major> and the link
# lib<name>.so for building against it.
function(dn_set_library_version target)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()

# dn_check_header_version(header PREFIX): the header's PREFIX_VERSION_* macros must name
# the project's version, so a header never ships claiming another release.
function(dn_check_header_version header prefix)
  file(READ ${header} _text)
  set(_numbers "")
  foreach(part MAJOR MINOR PATCH)
    string(REGEX MATCH "#define ${prefix}_VERSION_${part} ([0-9]+)" _m "${_text}")
    list(APPEND _numbers "${CMAKE_MATCH_1}")
  endforeach()
  list(JOIN _numbers "." _numbers)
  string(REGEX MATCH "#define ${prefix}_VERSION_STRING \"([^\"]*)\"" _m "${_text}")
  if(NOT _numbers STREQUAL PROJECT_VERSION OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${header}: ${prefix}_VERSION_* say ${_numbers} and \"${CMAKE_MATCH_1}\"; "
      "the project is ${PROJECT_VERSION}")
  endif()
endfunction()

# dn_add_library(name SOURCES ... [LIBS ...]): one of the shared libraries a host loads.
# Only symbols marked DN_EXPORT are visible; the linker refuses undefined symbols.
# -Bsymbolic-functions binds the library's calls to its own functions inside it: an export
# of the same name from another library (freeString, say) never takes over ours.
function(dn_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL -Wl,-Bsymbolic-functions)
  dn_set_library_version(${name})
  string(TOUPPER ${name} _prefix)
  dn_check_header_version(${CMAKE_CURRENT_SOURCE_DIR}/include/${name}.h ${_prefix})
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
    $<INSTALL_INTERFACE:${DN_INSTALL_INCLUDEDIR}>)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/DnGTestSuites.cmake)

# dn_test_code(target): the compile options of test code (test executables, their shared
# helpers and precompiled header), which the libraries under test do not share. Debug
# information is line tables only (-g1): enough for a sanitizer's or a debugger's
# backtrace, and it costs a third less to compile than full information for the
# GoogleTest and nlohmann-json templates a test source instantiates. In an optimised build
# the test code itself takes -O1 (a third less again); the libraries keep the build type's
# own optimisation, and so does all code in the sanitizer builds.
# Measured: README.md, "Build and test time".
function(dn_test_code target)
  target_compile_options(${target} PRIVATE -g1 $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1>)
endfunction()

option(DN_TEST_PCH "Compile the test executables with one shared precompiled header" ON)

# The headers every test executable parses again and again (measured: README.md, build
# time), precompiled once by an executable of their own and reused by every test
# executable: executables, so that the position-independence flags match.
function(_dn_test_pch_owner)
  if(TARGET dn_test_pch)
    return()
  endif()
  add_executable(dn_test_pch ${PROJECT_SOURCE_DIR}/tests/support/pch_main.cpp)
  target_link_libraries(dn_test_pch PRIVATE GTest::gtest nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(dn_test_pch PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<nlohmann/json.hpp$<ANGLE-R>>)
  # The tests of the Linux backends get -pthread / -D_REENTRANT from pkg-config (GLib,
  # libpulse); the header is made with the same definition, and so is every test
  # (dn_add_test), or GCC would refuse the header for those tests.
  target_compile_options(dn_test_pch PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-pthread>)
  dn_test_code(dn_test_pch)
endfunction()

# The services of the private test desktop (scripts/with-desktop), each a CTest resource
# lock of its own: suites that use or stop the same service never run at the same time,
# suites on different services do. `private_desktop` names them all. `x11` is the
# display's focus, windows and keymap; `clipboard` its CLIPBOARD selection. (An X server a
# suite starts of its own needs no lock: its display number is made from the suite's
# process id, tests/platform_linux/private_desktop.h.) `wayland` is the sway desktop's
# compositor and its clipboard (DN_DESKTOP_WAYLAND=sway). A suite that starts
# GTK applications holds `atspi` as well as `x11`: a GTK application asks the
# accessibility bus for its address as it starts, and waits on one that is stopped.
set(DN_DESKTOP_SERVICES x11 clipboard pulse keyring upower atspi wayland)
function(dn_desktop_locks out)
  set(locks "")
  foreach(service IN LISTS ARGN)
    if(service STREQUAL "private_desktop")
      list(TRANSFORM DN_DESKTOP_SERVICES PREPEND "desktop-" OUTPUT_VARIABLE all)
      list(APPEND locks ${all})
    elseif(service IN_LIST DN_DESKTOP_SERVICES)
      list(APPEND locks "desktop-${service}")
    else()
      message(FATAL_ERROR "unknown desktop service '${service}' (one of ${DN_DESKTOP_SERVICES} or private_desktop)")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES locks)
  set(${out} "${locks}" PARENT_SCOPE)
endfunction()

# dn_add_test(name SOURCES ... LIBS ... [LABELS ...] [ISOLATED suite...]
# [LOCK service...] [SUITE_LOCKS Suite=service,service ...] [ENV_SET VAR=value...]): one
# GoogleTest executable registered with CTest, one test per suite; the suites named in
# ISOLATED run each case in a process of its own (see DnGTestSuites.cmake). LOCK names the
# desktop services (above) the executable's suites use; SUITE_LOCKS gives one suite its
# own. ENV_SET sets more variables (values without ';').
function(dn_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS;ISOLATED;LOCK;SUITE_LOCKS;ENV_SET" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest dn_test_main Threads::Threads)
  dn_test_code(${name})
  # Helpers that several suites share (tests/support).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  # The source tree as seen from the executable's folder (tests/support/tree_paths.h):
  # the same text in every checkout, so the compile cache serves a fresh clone.
  target_compile_definitions(${name} PRIVATE
    DN_SOURCE_FROM_EXE="$<PATH:RELATIVE_PATH,${PROJECT_SOURCE_DIR},$<TARGET_FILE_DIR:${name}>>")
  if(DN_TEST_PCH)
    _dn_test_pch_owner()
    # Test sources get the owner's include directories' headers too: nlohmann-json.
    target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json)
    target_precompile_headers(${name} REUSE_FROM dn_test_pch)
    # C sources (the public headers compiled as C) take no C++ header.
    foreach(_source IN LISTS A_SOURCES)
      if(_source MATCHES "\\.c$")
        set_source_files_properties(${_source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    # Says so when the header cannot be used (differing flags) rather than going slow.
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch -pthread>)
  endif()
  # Every test runs against the simulated desktop (tests/support/test_main.cpp, too).
  set(_properties LABELS "${A_LABELS}" ENVIRONMENT "DN_PLATFORM=simulated")
  # Lock lists travel as "a,b": a list cannot sit inside another list.
  set(_locks "")
  if(A_LOCK)
    dn_desktop_locks(_locks ${A_LOCK})
    list(JOIN _locks "," _locks)
  endif()
  set(_suite_locks "")
  foreach(_entry IN LISTS A_SUITE_LOCKS)
    if(NOT _entry MATCHES "^([A-Za-z0-9_]+)=(.+)$")
      message(FATAL_ERROR "dn_add_test(${name}): SUITE_LOCKS entry '${_entry}' is not Suite=service,...")
    endif()
    set(_suite ${CMAKE_MATCH_1})
    string(REPLACE "," ";" _services "${CMAKE_MATCH_2}")
    dn_desktop_locks(_own ${_services})
    list(JOIN _own "," _own)
    list(APPEND _suite_locks "${_suite}=${_own}")
  endforeach()
  if(A_ENV_SET)
    # VAR=value becomes VAR=set:value; split at the first '=' only (the value may hold more).
    # The entries travel as one item of the property list (dn_gtest_suites: DN_LIST_SEP).
    set(_modifications "")
    foreach(_setting IN LISTS A_ENV_SET)
      string(FIND "${_setting}" "=" _eq)
      if(_eq LESS 1)
        message(FATAL_ERROR "dn_add_test(${name}): ENV_SET entry '${_setting}' is not VAR=value")
      endif()
      string(SUBSTRING "${_setting}" 0 ${_eq} _variable)
      math(EXPR _eq "${_eq} + 1")
      string(SUBSTRING "${_setting}" ${_eq} -1 _value)
      list(APPEND _modifications "${_variable}=set:${_value}")
    endforeach()
    list(JOIN _modifications "${DN_LIST_SEP}" _modifications)
    list(APPEND _properties ENVIRONMENT_MODIFICATION "${_modifications}")
  endif()
  dn_gtest_suites(${name} ISOLATED ${A_ISOLATED} LOCKS "${_locks}" SUITE_LOCKS ${_suite_locks}
    PROPERTIES ${_properties})
endfunction()

# dn_test_path_to(test target): a compile definition `macro` holding the path of
# `target`'s file relative to the test executable's folder, for
# dn_test::besideExecutable (tests/support/tree_paths.h).
function(dn_test_path_to test macro target)
  target_compile_definitions(${test} PRIVATE
    ${macro}="$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,$<TARGET_FILE_DIR:${test}>>")
  add_dependencies(${test} ${target})
endfunction()
