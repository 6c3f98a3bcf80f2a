# zrv_test_seeded(<target> SEED <n> [TESTS <name>...] [EACH_CASE]): the
# GoogleTest program's tests registered with CTest a second time, with
# ZRV_STANDIN_SEED=<n> in their environment: every stand-in server (fenro9)
# they start then draws the choices the protocol leaves to a server (reply
# value 1, the rows of a prefetch reply, where replies are cut into
# packets, row errors for changed rows of keyset-driven cursors) from that
# seed, so a client that leans on the server's own fixed choices fails
# there. Only the named tests (every one without TESTS): a suite's name
# registers it as one test (one per case with EACH_CASE), a Suite.Case name
# that case alone; the CTest names end in "@seed<n>". A failing run repeats
# with the same seed; the server's item log names it and what it drew.
function(zrv_test_seeded target)
  cmake_parse_arguments(S "EACH_CASE" "SEED" "TESTS" ${ARGN})
  if(NOT S_SEED)
    message(FATAL_ERROR "zrv_test_seeded(${target}): SEED is required")
  endif()
  string(REPLACE ";" "," only "${S_TESTS}")
  set(each_case "")
  if(S_EACH_CASE)
    set(each_case "*")
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_seed${S_SEED}")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${base}_suites.cmake"
    COMMAND "${CMAKE_COMMAND}" -D "PROGRAM=$<TARGET_FILE:${target}>" -D "NAME=${target}"
            -D "OUT=${base}_suites.cmake" -D "EACH_CASE=${each_case}" -D "ONLY=${only}"
            -D "SUFFIX=@seed${S_SEED}" -D "TEST_ENV=ZRV_STANDIN_SEED=${S_SEED}"
            -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}" -P "${ZRV_GTEST_SUITES_LIST}"
    VERBATIM)
  file(WRITE "${base}_include.cmake"
    "if(EXISTS \"${base}_suites.cmake\")\n"
    "  include(\"${base}_suites.cmake\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
