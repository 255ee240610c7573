# Included by CTest (TEST_INCLUDE_FILES) when it starts: asks a test program for its GoogleTest
# suites and adds one test per suite (`Suite`, or `Prefix/Suite` for a parameterised one), run as
# `program --gtest_filter=Suite.*`. A suite's tests share one process: starting a sanitized
# program costs a third of a second, more than most tests take.
# Set before inclusion: PROGRAM, LABEL, TIMEOUT, ENVIRONMENT (a list), PATH_PREPEND (may be empty),
# LONG_SUITES (the suites to start first, longest first) and PAGE_SUITES (the suites whose
# allocation stacks are kept short).

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listed ERROR_VARIABLE listing_errors RESULT_VARIABLE listing_result TIMEOUT 60)
if(NOT listing_result EQUAL 0)
  # A program that cannot list its tests fails the run instead of leaving its tests out of it.
  add_test("${LABEL}_tests_listing" "${CMAKE_COMMAND}" -E echo "${PROGRAM} --gtest_list_tests failed: ${listing_result} ${listing_errors}")
  set_tests_properties("${LABEL}_tests_listing" PROPERTIES WILL_FAIL TRUE LABELS "${LABEL}")  # echo succeeds: failed
  return()
endif()
string(REPLACE ";" "\\;" listed "${listed}")
string(REPLACE "\n" ";" lines "${listed}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(test "${suite}")
    list(FIND velarion_listed_suites "${test}" seen)
    if(NOT seen EQUAL -1)  # a suite of the same name in another program
      set(test "${LABEL}:${suite}")
    endif()
    list(APPEND velarion_listed_suites "${test}")
    add_test("${test}" "${PROGRAM}" "--gtest_filter=${suite}.*")
    set_tests_properties("${test}" PROPERTIES LABELS "${LABEL}" TIMEOUT "${TIMEOUT}" ENVIRONMENT "${ENVIRONMENT}")
    list(FIND LONG_SUITES "${suite}" rank)
    if(NOT rank EQUAL -1)
      list(LENGTH LONG_SUITES long_suites)
      math(EXPR cost "1000 * (${long_suites} - ${rank})")
      set_tests_properties("${test}" PROPERTIES COST "${cost}")
    endif()
    set(modifications "")
    if(PATH_PREPEND)
      list(APPEND modifications "PATH=path_list_prepend:${PATH_PREPEND}")
    endif()
    list(FIND PAGE_SUITES "${suite}" page_suite)
    if(NOT page_suite EQUAL -1)
      list(APPEND modifications "ASAN_OPTIONS=string_append::malloc_context_size=2")
    endif()
    if(modifications)
      set_tests_properties("${test}" PROPERTIES ENVIRONMENT_MODIFICATION "${modifications}")
    endif()
  endif()
endforeach()
