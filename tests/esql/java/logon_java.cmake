# The Java side of the JNI logon functions, shared by the tests and the demo
# (the first include defines it): the classes of tests/esql/java compiled
# into one jar (the logon class com.palvex.zrv.logon.ZRVConnect with its
# exceptions, and the test programs of zrvtest), and libzrvjavatest.so, the
# native half of zrvtest.ClientHold, which links libtamso9.so as any program
# using embedded SQL does.
include(${CMAKE_SOURCE_DIR}/esql/jni.cmake)
include(UseJava)
if(NOT TARGET zrv_logon_java)
  file(GLOB_RECURSE zrv_logon_java_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/esql/java/*.java)
  add_jar(zrv_logon_java SOURCES ${zrv_logon_java_sources} OUTPUT_DIR ${CMAKE_BINARY_DIR}/java)
  add_library(zrvjavatest MODULE ${CMAKE_SOURCE_DIR}/tests/esql/java/client_hold.c)
  target_include_directories(zrvjavatest PRIVATE ${CMAKE_SOURCE_DIR}/include ${JNI_INCLUDE_DIRS})
  target_link_libraries(zrvjavatest PRIVATE tamso9)
  add_dependencies(zrv_logon_java zrvjavatest tamso9 language_resources fenro9 mendra9_r)
endif()
