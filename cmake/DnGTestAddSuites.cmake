# Run by ctest (through dn_gtest_suites' include file): lists a GoogleTest executable's
# cases and writes the CTest script that registers one test per suite, or one per case
# for the suites named ISOLATED.
function(dn_write_gtest_suites)
  # ISOLATED and SUITE_LOCKS arrive as one bracket argument each and split into lists.
  cmake_parse_arguments(A "" "EXECUTABLE;TARGET;WORKING_DIRECTORY;OUTPUT;LOCKS;PROPERTIES" "ISOLATED;SUITE_LOCKS" ${ARGN})
  execute_process(COMMAND "${A_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${A_WORKING_DIRECTORY}"
    TIMEOUT 120
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    # A test of its own that fails, so the run fails and says why; the listing is tried
    # again on the next run (the marker file).
    message(WARNING "${A_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
    file(WRITE "${A_OUTPUT}"
      "add_test([==[${A_TARGET}/--gtest_list_tests]==] /bin/sh -c [==[echo '${A_EXECUTABLE} --gtest_list_tests failed (${result})'; exit 1]==])\n")
    file(WRITE "${A_OUTPUT}.failed" "")
    return()
  endif()
  file(REMOVE "${A_OUTPUT}.failed")
  # Type and value comments ("  # GetParam() = ...") may hold any character: drop them.
  string(REGEX REPLACE " *#[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")

  set(script "")
  set(suite "")
  set(isolated -1)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      # The suite's own locks, else the executable's ("a,b" lists).
      set(own "${A_LOCKS}")
      foreach(entry IN LISTS A_SUITE_LOCKS)
        if(entry MATCHES "^${suite}=(.*)$")
          set(own "${CMAKE_MATCH_1}")
        endif()
      endforeach()
      set(locks "")
      if(own)
        string(REPLACE "," ";" own "${own}")
        set(locks " RESOURCE_LOCK [==[${own}]==]")
      endif()
      list(FIND A_ISOLATED "${suite}" isolated)
      if(suite MATCHES "^DISABLED_|/DISABLED_" OR NOT isolated EQUAL -1)
        continue()
      endif()
      set(name "${A_TARGET}/${suite}")
      string(APPEND script
        "add_test([==[${name}]==] [==[${A_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIRECTORY}]==]${A_PROPERTIES}${locks})\n")
    elseif(line MATCHES "^  ([^ ]+)$" AND NOT isolated EQUAL -1)
      set(case "${CMAKE_MATCH_1}")
      if(case MATCHES "^DISABLED_")
        continue()
      endif()
      set(name "${A_TARGET}/${suite}.${case}")
      string(APPEND script
        "add_test([==[${name}]==] [==[${A_EXECUTABLE}]==] [==[--gtest_filter=${suite}.${case}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIRECTORY}]==]"
        " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]${A_PROPERTIES}${locks})\n")
    endif()
  endforeach()
  # A list-valued property's items (DN_LIST_SEP in DnGTestSuites.cmake) become one
  # bracket argument holding ';', which set_tests_properties takes as a list.
  string(REPLACE "<dn-list-sep>" ";" script "${script}")
  # Written beside and renamed into place: two ctest runs of one build folder at once (a
  # census's lanes) both write it, and one read the other's half-written file.
  string(TIMESTAMP stamp "%s%f")
  string(RANDOM LENGTH 8 ALPHABET 0123456789abcdef salt)
  file(WRITE "${A_OUTPUT}.${stamp}${salt}" "${script}")
  file(RENAME "${A_OUTPUT}.${stamp}${salt}" "${A_OUTPUT}")
endfunction()
