# What `cmake --install` lays out, in the shape the product-file search finds
# without any variable: each library takes the folder it was loaded from,
# <prefix>/lib, and the prefix above it as its install, so <prefix>/res and
# <prefix>/bin are found whatever PATH and LD_LIBRARY_PATH hold.
#   <prefix>/bin                  fenro9, and the stand-ins' programs: the script
#                                 runner and the synchronisation server
#   <prefix>/lib                  the deliverables and the stand-ins they load
#   <prefix>/res                  the language resource files
#   <prefix>/include              the public headers
#   <prefix>/lib/pkgconfig        one .pc file per library with a public header
#   <prefix>/lib/cmake/zrv        the CMake package (find_package(zrv))
#   <prefix>/share/zrv            odbcinst.ini, the ODBC driver's template
# Each folder calls the helpers below beside the targets it installs; only
# what is named there is installed, so tests and their variants never are.

set(ZRV_INSTALL_BIN bin)
set(ZRV_INSTALL_LIB lib)
set(ZRV_INSTALL_RES res)
set(ZRV_INSTALL_INCLUDE include)
set(ZRV_INSTALL_PKGCONFIG lib/pkgconfig)
set(ZRV_INSTALL_CMAKE lib/cmake/zrv)
set(ZRV_INSTALL_SHARE share/zrv)

# zrv_install_library(<target>...): shared libraries into lib/. Each finds
# the libraries it needs, and those it loads by bare name, in its own folder;
# in the build tree that is the one lib/ folder as well.
#
# Built with that run path, so the install copies the file as it is: a run
# path rewritten at install time is padded in the build tree with a trailing
# ":", an empty entry, which the loader takes for the current directory.
function(zrv_install_library)
  if(ZRV_FUZZ)
    return()
  endif()
  set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "\$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${ARGN} LIBRARY DESTINATION ${ZRV_INSTALL_LIB})
endfunction()

# zrv_install_program(<target>...): programs into bin/, each finding the
# libraries it needs in lib/ beside bin/ (in the build tree too), installed
# as built.
function(zrv_install_program)
  if(ZRV_FUZZ)
    return()
  endif()
  set_target_properties(${ARGN} PROPERTIES BUILD_RPATH "\$ORIGIN/../lib" INSTALL_RPATH "\$ORIGIN/../lib"
                        BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${ARGN} RUNTIME DESTINATION ${ZRV_INSTALL_BIN})
endfunction()

# zrv_install_header(<file>...): public headers of include/ into include/.
function(zrv_install_header)
  if(ZRV_FUZZ)
    return()
  endif()
  set(files)
  foreach(h ${ARGN})
    list(APPEND files ${CMAKE_SOURCE_DIR}/include/${h})
  endforeach()
  install(FILES ${files} DESTINATION ${ZRV_INSTALL_INCLUDE})
endfunction()

# zrv_install_with_prefix(<template> <destination folder> <file name>): the
# template with @ZRV_PREFIX@ replaced by the prefix the install goes to,
# which only `cmake --install --prefix` (or CPack) knows. Everything else in
# the template was replaced when the build was configured.
function(zrv_install_with_prefix template destination name)
  if(ZRV_FUZZ)
    return()
  endif()
  set(ZRV_PREFIX "@ZRV_PREFIX@")
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/install_templates/${name}.in)
  configure_file(${template} ${stage} @ONLY)
  # Written per prefix, so two installs into different places never share a
  # file on the way.
  install(CODE "
    set(ZRV_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    string(MD5 zrv_prefix_key \"\${CMAKE_INSTALL_PREFIX}\")
    set(zrv_out \"${CMAKE_CURRENT_BINARY_DIR}/install_templates/\${zrv_prefix_key}/${name}\")
    configure_file(\"${stage}\" \"\${zrv_out}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" TYPE FILE FILES \"\${zrv_out}\")
  ")
endfunction()

# zrv_install_pkgconfig(<library> DESCRIPTION <text> [REQUIRES_PRIVATE <pc>...]):
# lib/pkgconfig/<library>.pc for a library with a public header. The
# libraries it needs stay private: a program links the one it calls.
function(zrv_install_pkgconfig library)
  cmake_parse_arguments(P "" "DESCRIPTION" "REQUIRES_PRIVATE" ${ARGN})
  set(ZRV_PC_NAME ${library})
  set(ZRV_PC_DESCRIPTION "${P_DESCRIPTION}")
  set(ZRV_PC_REQUIRES "")
  if(P_REQUIRES_PRIVATE)
    string(REPLACE ";" " " requires "${P_REQUIRES_PRIVATE}")
    set(ZRV_PC_REQUIRES "Requires.private: ${requires}\n")
  endif()
  zrv_install_with_prefix(${CMAKE_SOURCE_DIR}/cmake/zrv.pc.in ${ZRV_INSTALL_PKGCONFIG} ${library}.pc)
endfunction()

# Every public header includes it.
zrv_install_header(zrv_export.h)

# The CMake package: find_package(zrv) defines the installed deliverables as
# imported targets (cmake/zrvConfig.cmake.in), located from where the file
# lies, so the installed tree may be moved; the version file takes a request
# for the same major version.
if(NOT ZRV_FUZZ)
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/zrvConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zrvConfig.cmake.in ${CMAKE_BINARY_DIR}/cmake/zrvConfig.cmake @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/cmake/zrvConfig.cmake ${CMAKE_BINARY_DIR}/cmake/zrvConfigVersion.cmake
          DESTINATION ${ZRV_INSTALL_CMAKE})
endif()
