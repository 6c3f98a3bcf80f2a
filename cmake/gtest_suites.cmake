# zrv_test_suites(<target> <each case>): registers the GoogleTest program's
# tests with CTest once it is linked: one test per suite, and one per case
# for the suites that <each case> names (comma-separated; "*" for all).
# The listing runs after every link (cmake/gtest_suites_list.cmake), so new
# cases and suites register themselves.
set(ZRV_GTEST_SUITES_LIST ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/test_costs.cmake)
find_program(ZRV_PYTHON3 python3)

function(zrv_test_suites target each_case)
  # The CTest names start with the program's name, or with the optional
  # third argument (a program split off an area keeps the area's names).
  set(name "${target}")
  if(ARGC GREATER 2)
    set(name "${ARGV2}")
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  # Leak checks (each test process's at its exit, and those of the
  # allocation-failure loops in their children) skip the segment of
  # link-time addresses (see cmake/unscanned_data.ld) and the sanitizer
  # runtimes' own data (cmake/sanitizer_runtime_data.c).
  if(ZRV_SANITIZE AND ZRV_LLD AND ZRV_PYTHON3)
    if(NOT TARGET zrv_unscanned_data)
      add_library(zrv_unscanned_data OBJECT ${CMAKE_SOURCE_DIR}/tests/support/unscanned_data.cpp)
    endif()
    target_link_libraries(${target} PRIVATE zrv_unscanned_data)
    target_link_options(${target} PRIVATE -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/unscanned_data.ld)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/unscanned_data.ld)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${ZRV_PYTHON3}" "${CMAKE_SOURCE_DIR}/cmake/unscanned_data.py" "$<TARGET_FILE:${target}>"
      VERBATIM)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${base}_suites.cmake"
    COMMAND "${CMAKE_COMMAND}" -D "PROGRAM=$<TARGET_FILE:${target}>" -D "NAME=${name}"
            -D "OUT=${base}_suites.cmake" -D "EACH_CASE=${each_case}"
            -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}" -P "${ZRV_GTEST_SUITES_LIST}"
    VERBATIM)
  file(WRITE "${base}_include.cmake"
    "if(EXISTS \"${base}_suites.cmake\")\n"
    "  include(\"${base}_suites.cmake\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
