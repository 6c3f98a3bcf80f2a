# Run after a test program is linked (cmake -P): lists its test cases and
# writes the CTest file that registers them, one CTest test per suite
# (--gtest_filter=Suite.*) or, with EACH_CASE, one per case.
#
# -D PROGRAM=<file> -D NAME=<prefix of the CTest names> -D OUT=<file>
# -D EACH_CASE=<suites, comma-separated; "*" for all> -D WORKDIR=<folder>
# Optional, for a second registration of some of the program's tests
# (tests/support/standin_seed.cmake): -D ONLY=<suites or Suite.Case names,
# comma-separated> registers those alone (a case named so as a test of its
# own), -D SUFFIX=<text> ends every CTest name with it, and
# -D TEST_ENV=<NAME=value> puts that variable in the tests' environment.
#
# A suite runs its cases in one process, so it pays the sanitizers' start
# once; a failing case still shows by name in the suite's output and in the
# summary line gtest prints at the end.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/test_costs.cmake)

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}"
                TIMEOUT 60
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# Suite lines end with "." (a typed suite adds "  # TypeParam = ..."); case
# lines start with two spaces (a parameterised case adds "  # GetParam() =
# ..."). Brackets and semicolons would upset CMake's list handling, and no
# suite or case name can hold them, so they only appear in those comments.
string(REGEX REPLACE "[][;]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ ]+)")
    set(case "${CMAKE_MATCH_1}")
    if(suite STREQUAL "")
      continue()
    endif()
    # Disabled cases are never run by a filter (a program may start one in
    # a child process of its own).
    if(case MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
      continue()
    endif()
    if(NOT suite IN_LIST suites)
      list(APPEND suites "${suite}")
    endif()
    list(APPEND "cases_${suite}" "${case}")
  elseif(line MATCHES "^([^ #]+)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
  endif()
endforeach()

# A test whose cases were all skipped (slapd or clang missing) shows as
# skipped; one whose cases were only partly skipped passes or fails on the
# rest. gtest's skip line counts the skipped cases, so a whole suite skipped
# is told apart by its number.
function(zrv_skip_regex count out)
  if(count EQUAL 1)
    set(${out} "\\[  SKIPPED \\] 1 test, listed below" PARENT_SCOPE)
  else()
    set(${out} "\\[  SKIPPED \\] ${count} tests, listed below" PARENT_SCOPE)
  endif()
endfunction()

string(REPLACE "," ";" each_case "${EACH_CASE}")
string(REPLACE "," ";" only "${ONLY}")
set(bases)
foreach(suite IN LISTS suites)
  string(REGEX REPLACE "^.*/" "" base "${suite}")
  list(APPEND bases "${base}")
endforeach()
set(only_cases)
foreach(named IN LISTS only)
  if(named MATCHES "^([^.]+)\\.(.+)$")
    if(NOT CMAKE_MATCH_1 IN_LIST suites OR NOT CMAKE_MATCH_2 IN_LIST "cases_${CMAKE_MATCH_1}")
      message(FATAL_ERROR "${NAME}: ${named} is named, but is no test case of the program")
    endif()
    list(APPEND only_cases "${named}")
    list(REMOVE_ITEM only "${named}")
  endif()
endforeach()
foreach(named IN LISTS each_case only)
  if(NOT named STREQUAL "*" AND NOT named IN_LIST suites AND NOT named IN_LIST bases)
    message(FATAL_ERROR "${NAME}: ${named} is named, but is no test suite of the program")
  endif()
endforeach()
set(extra "")
if(DEFINED TEST_ENV AND NOT TEST_ENV STREQUAL "")
  set(extra " ENVIRONMENT [==[${TEST_ENV}]==]")
endif()
# The soak (ZRV_SOAK=1, read when ctest loads this file) runs the loops'
# long counts, failing every allocation where CI fails every nineteenth:
# six times each limit, so a loop ends and a hang still does.
set(script "if(DEFINED ENV{ZRV_SOAK})\n  set(zrv_soak_stretch 6)\nelse()\n  set(zrv_soak_stretch 1)\nendif()\n")
foreach(suite IN LISTS suites)
  set(cases ${cases_${suite}})
  list(LENGTH cases count)
  # A parameterised suite is named by its base name (Prefix/Suite).
  string(REGEX REPLACE "^.*/" "" base "${suite}")
  set(picked)
  foreach(case IN LISTS cases)
    if("${suite}.${case}" IN_LIST only_cases)
      list(APPEND picked "${case}")
    endif()
  endforeach()
  if((only OR only_cases) AND NOT suite IN_LIST only AND NOT base IN_LIST only)
    if(NOT picked)
      continue()
    endif()
    set(cases ${picked})
  endif()
  if(picked OR each_case STREQUAL "*" OR suite IN_LIST each_case OR base IN_LIST each_case)
    foreach(case IN LISTS cases)
      set(test "${NAME}.${suite}.${case}")
      zrv_skip_regex(1 skip)
      zrv_test_cost("${test}" 1 cost)
      string(APPEND script
        "add_test([==[${test}${SUFFIX}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.${case}]==])\n"
        "math(EXPR zrv_timeout \"600 * \${zrv_soak_stretch}\")\n"
        "set_tests_properties([==[${test}${SUFFIX}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] "
        "LABELS [==[${NAME}]==] TIMEOUT \${zrv_timeout} COST ${cost} SKIP_REGULAR_EXPRESSION [==[${skip}]==]${extra})\n")
    endforeach()
  else()
    set(test "${NAME}.${suite}")
    zrv_skip_regex(${count} skip)
    # Ten minutes a case (the allocation-failure loops take several on two
    # busy cores), up to half an hour a suite, so a hang still ends well
    # before CI's limit; the cost lets a first run (no timings yet) start
    # the big suites first (test_costs.cmake).
    math(EXPR timeout "600 * ${count}")
    if(timeout GREATER 1800)
      set(timeout 1800)
    endif()
    zrv_test_cost("${test}" ${count} cost)
    # A suite that takes minutes on two cores gets six times that, within
    # the half hour: a loaded machine stretches it, a hang still ends.
    math(EXPR stretched "6 * ${cost}")
    if(stretched GREATER timeout)
      set(timeout ${stretched})
      if(timeout GREATER 1800)
        set(timeout 1800)
      endif()
    endif()
    string(APPEND script
      "add_test([==[${test}${SUFFIX}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "math(EXPR zrv_timeout \"${timeout} * \${zrv_soak_stretch}\")\n"
      "set_tests_properties([==[${test}${SUFFIX}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] "
      "LABELS [==[${NAME}]==] TIMEOUT \${zrv_timeout} COST ${cost} SKIP_REGULAR_EXPRESSION [==[${skip}]==]${extra})\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${script}")
