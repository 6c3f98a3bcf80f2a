# The fixture libraries the tests and the benchmarks share: dbfile_fixture,
# the stand-in server's writer of the database page format wrapped with its
# damage. Every folder that uses it includes this file; the first include
# defines it, so the benchmarks build without the tests.
if(NOT TARGET dbfile_fixture)
  add_library(dbfile_fixture STATIC ${CMAKE_SOURCE_DIR}/tests/support/dbfile_fixture.cpp)
  target_include_directories(dbfile_fixture PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(dbfile_fixture PUBLIC engine_core)
endif()
