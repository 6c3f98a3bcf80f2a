# What the driver front's tests and benchmark share: the recording stand-in
# driver (also built without SQLBulkOperations), the preloadable
# pthread_self that answers 0, the program that calls through a front in a
# fresh process, and unixODBC set up in a folder of one's own
# (odbc_sandbox) with unixODBC's libraries found. The first include defines
# them.
if(NOT TARGET zrv_recorder)
  include(${CMAKE_SOURCE_DIR}/tests/support/launcher.cmake)
  set(support ${CMAKE_SOURCE_DIR}/tests/support)
  add_library(zrv_recorder SHARED ${support}/recording_driver.cpp)
  add_library(zrv_recorder_nobulk SHARED ${support}/recording_driver.cpp)
  target_compile_definitions(zrv_recorder_nobulk PRIVATE ZRVREC_NO_BULK_OPERATIONS)
  add_library(zrv_fake_pthread_self SHARED ${support}/fake_pthread_self.cpp)
  foreach(lib zrv_recorder zrv_recorder_nobulk zrv_fake_pthread_self)
    target_include_directories(${lib} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${lib} PRIVATE ${CMAKE_DL_LIBS})
    # Copied under the driver names in tests, so no name of its own.
    set_target_properties(${lib} PROPERTIES NO_SONAME ON)
  endforeach()
  add_executable(zrv_front_call ${support}/front_call_tool.cpp)
  target_link_libraries(zrv_front_call PRIVATE ${CMAKE_DL_LIBS})

  add_library(odbc_sandbox STATIC ${support}/odbc_sandbox.cpp)
  target_include_directories(odbc_sandbox PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(odbc_sandbox PUBLIC standin_launcher)
  if(ZRV_SANITIZE)
    # Programs built elsewhere (isql, python3) preload it to load ours.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE zrv_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(odbc_sandbox PRIVATE ZRV_SANITIZER_RUNTIME="${zrv_asan_runtime}")
  endif()
  find_library(ZRV_UNIXODBC_DM NAMES odbc REQUIRED)
  find_library(ZRV_UNIXODBC_INST NAMES odbcinst REQUIRED)
endif()
