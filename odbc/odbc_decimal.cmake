# The decimal module (odbc/odbc_decimal*) as a library of its own: the driver
# links it, and so do the tools library and the fuzz programs, which need
# nothing else of the driver. Every folder that uses it includes this file;
# the first include defines it.
if(NOT TARGET odbc_decimal)
  file(GLOB odbc_decimal_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/odbc/odbc_decimal*.cpp)
  add_library(odbc_decimal STATIC ${odbc_decimal_srcs})
  target_include_directories(odbc_decimal PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})
  target_link_libraries(odbc_decimal PUBLIC utils)
endif()
