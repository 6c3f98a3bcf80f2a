# What the demo and the benchmarks share with the tests without GoogleTest:
# the stand-in server's launcher (engine_process.*, with the small helpers
# of test_util.* it rests on) as the static library standin_launcher, and
# the loader program zrv_dlopen, which loads libraries in a fresh process so
# their load-time work can be watched. Every folder that uses them includes
# this file; the first include defines them.
if(NOT TARGET standin_launcher)
  add_library(standin_launcher STATIC
    ${CMAKE_SOURCE_DIR}/tests/support/engine_process.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/sync_server_process.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/test_util.cpp)
  target_include_directories(standin_launcher PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(standin_launcher PRIVATE ZRV_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    ZRV_LIB_DIR="${CMAKE_BINARY_DIR}/lib")

  add_executable(zrv_dlopen ${CMAKE_SOURCE_DIR}/tests/support/dlopen_tool.cpp)
  target_link_libraries(zrv_dlopen PRIVATE ${CMAKE_DL_LIBS})
endif()
