# dn_gtest_suites(target [NAME name] [ISOLATED suite...] [PROPERTIES name value ...])
#
# Registers a GoogleTest executable with CTest as one test per suite
# (`<name>/<Suite>` runs `--gtest_filter=<Suite>.*`; the name is the target's unless NAME
# gives another, for an executable registered more than once), so a run starts one process per
# suite rather than one per case: under the sanitizers each process pays their start-up
# and loads ICU and the keymaps again. A failing suite's output names every failing case
# ("[  FAILED  ] Suite.Case"), which `ctest --output-on-failure` shows.
#
# LOCKS `lock,lock` are every test's resource locks; SUITE_LOCKS entries
# `Suite=lock,lock` give one suite its own instead. Neither may sit among PROPERTIES: the
# list of properties cannot carry a list value. A property whose value is a list joins its
# items with DN_LIST_SEP instead of ';'; the tests file gets the ';' back.
#
# Suites named in ISOLATED keep one process per case (`<target>/<Suite>.<Case>`): those
# whose cases rely on process-wide first-use state or must not share a process.
#
# The cases are listed when ctest starts (and again only after the executable changed),
# not as a build step, so building does not run every test binary.
set(_DN_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/DnGTestAddSuites.cmake)
set(DN_LIST_SEP "<dn-list-sep>")

function(dn_gtest_suites target)
  cmake_parse_arguments(A "" "NAME;LOCKS" "ISOLATED;SUITE_LOCKS;PROPERTIES" ${ARGN})
  if(NOT A_NAME)
    set(A_NAME ${target})
  endif()
  # Properties as bracket-quoted arguments, pair by pair, for set_tests_properties.
  set(properties "")
  foreach(item IN LISTS A_PROPERTIES)
    string(APPEND properties " [=[${item}]=]")
  endforeach()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME})
  set(tests_file ${base}_suites.cmake)
  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
    "  if(NOT EXISTS \"${tests_file}\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
    "     EXISTS \"${tests_file}.failed\")\n"
    "    include(\"${_DN_GTEST_SUITES_SCRIPT}\")\n"
    "    dn_write_gtest_suites(\n"
    "      EXECUTABLE [==[$<TARGET_FILE:${target}>]==]\n"
    "      TARGET [==[${A_NAME}]==]\n"
    "      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      OUTPUT [==[${tests_file}]==]\n"
    "      ISOLATED [==[${A_ISOLATED}]==]\n"
    "      LOCKS [==[${A_LOCKS}]==]\n"
    "      SUITE_LOCKS [==[${A_SUITE_LOCKS}]==]\n"
    "      PROPERTIES [==[${properties}]==])\n"
    "  endif()\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${A_NAME}_NOT_BUILT ${A_NAME}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
