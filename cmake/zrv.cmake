# Build helpers shared by every folder.

# A compiler cache where the machine has one (a developer's machine, parallel
# work trees); a fresh machine builds without it.
# It takes the test programs' precompiled header only with the sloppiness
# set here.
find_program(ZRV_CCACHE ccache)
if(ZRV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZRV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${ZRV_CCACHE})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter -fno-strict-aliasing)

if(ZRV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizers' reports need functions and lines, not variables: line
  # tables make objects a fraction of the size, so compiles and links are
  # faster (the later -g1 wins over the build type's -g).
  add_compile_options(-g1)
  # -Og compiles in the time -O0 takes but gives objects of about half the
  # size, and the tests run a fifth faster: instrumented -O0 code spends
  # most of its time on stack slots. The checks are made before the
  # optimiser runs, so every access the program makes is still checked.
  add_compile_options(-Og)
  # Programs link with the GNU linker and --as-needed, as every program of
  # the release build does (the compiler leaves --as-needed out of sanitized
  # links only): a program that lists a shared library ahead of an archive
  # that calls it fails here too. LLVM's linker, where the machine has it
  # (scripts/setup installs it), links the shared libraries, whose link
  # order --no-as-needed settles (zrv_deliverable); with it a program would
  # link whatever the order.
  set(zrv_program "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")
  add_link_options("$<${zrv_program}:-Wl,--as-needed>")
  find_program(ZRV_LLD ld.lld)
  if(ZRV_LLD)
    add_link_options("$<$<NOT:${zrv_program}>:-fuse-ld=lld>")
  endif()
  # Every program keeps the sanitizer runtimes' own data out of its leak
  # checks (the stand-in server's included: its check at each stop scanned
  # mostly that).
  add_library(zrv_sanitizer_runtime_data OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_runtime_data.c)
  link_libraries($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:zrv_sanitizer_runtime_data>)
endif()

# zrv_test_programs(): the executables made in the calling folder from here on
# are test equipment (test programs, probes, seed runners), linked at a fixed
# address in the sanitizer build. A position-independent program applies a
# dynamic relocation to every pointer in its data at each start, and the
# sanitizers' descriptors of every global and string literal are such
# pointers: a test program spends more on that than on most of its cases.
# Deliverables and the stand-in server stay as they are.
macro(zrv_test_programs)
  if(ZRV_SANITIZE)
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  endif()
endmacro()

# zrv_order_links(): in every program and shared library of the project,
# moves the project's shared libraries behind everything else it links,
# keeping their order and the order of the rest. The toolchain links with
# --as-needed, which keeps a shared library only for the calls of what was
# read before it: libtamso9 listed ahead of the tools' archive would be
# dropped and the archive's calls left undefined. So a folder lists its
# program's libraries in any order; the top folder calls this once, after
# every folder. (The sanitizer build links programs with --as-needed too,
# so an order this cannot settle fails there.)
function(zrv_order_links)
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subs DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subs})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
        continue()
      endif()
      get_target_property(libs ${target} LINK_LIBRARIES)
      if(NOT libs)
        continue()
      endif()
      set(first)
      set(last)
      foreach(lib ${libs})
        set(lib_type "")
        if(TARGET ${lib})
          get_target_property(imported ${lib} IMPORTED)
          if(NOT imported)
            get_target_property(lib_type ${lib} TYPE)
          endif()
        endif()
        if(lib_type STREQUAL "SHARED_LIBRARY")
          list(APPEND last ${lib})
        else()
          list(APPEND first ${lib})
        endif()
      endforeach()
      set_property(TARGET ${target} PROPERTY LINK_LIBRARIES ${first} ${last})
    endforeach()
  endwhile()
endfunction()

if(ZRV_FUZZ)
  # Coverage for libFuzzer on everything the fuzz programs link.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Build stamp for the version blocks.
cmake_host_system_information(RESULT ZRV_BUILD_HOST QUERY HOSTNAME)
execute_process(COMMAND uname -srm OUTPUT_VARIABLE ZRV_BUILD_UNAME
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT ZRV_BUILD_UNAME)
  set(ZRV_BUILD_UNAME "Linux")
endif()

# zrv_subsystem(<name> <folder>...): a static, position-independent library of
# every .cpp directly in the given folders.
function(zrv_subsystem name)
  set(srcs)
  foreach(dir ${ARGN})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    # deliverable.cpp holds what only the shared library carries (version
    # block, load hooks, low-memory hook); it is built into the library alone.
    list(FILTER s EXCLUDE REGEX "/deliverable\\.cpp$")
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    ZRV_BUILD_HOST="${ZRV_BUILD_HOST}" ZRV_BUILD_UNAME="${ZRV_BUILD_UNAME}")
endfunction()

# zrv_deliverable(<target> OUTPUT <file stem> EXPORTS <version script>
#                 WHOLE <libs the interface lives in> LINK <other libs>)
# A shared library whose dynamic symbol table holds exactly the names of its
# version script.
function(zrv_deliverable target)
  cmake_parse_arguments(D "" "OUTPUT;EXPORTS" "WHOLE;LINK;SOURCES" ${ARGN})
  add_library(${target} SHARED ${D_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${D_OUTPUT} VERSION 1 SOVERSION 1
    LINK_DEPENDS ${D_EXPORTS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    ZRV_BUILD_HOST="${ZRV_BUILD_HOST}" ZRV_BUILD_UNAME="${ZRV_BUILD_UNAME}")
  foreach(lib ${D_WHOLE})
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
  # The libraries a deliverable is said to link stay NEEDED even before any of
  # their calls is used, so load order and load-time work are as documented.
  target_link_options(${target} PRIVATE -Wl,--no-as-needed)
  target_link_libraries(${target} PRIVATE ${D_LINK})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${D_EXPORTS} -Wl,--no-undefined -Wl,-z,defs)
endfunction()

# g++ 12, once the optimiser has inlined the standard library's string and
# vector code into the tests' tables of cases, reports copies out of bounds
# and members read uninitialised that cannot happen (its bugs 105329,
# 105651, 107852). The libraries' code is kept free of them by hand; test
# code (the tests, their support files, and the fuzz targets and benchmarks
# that share them) runs under the sanitizers in CI. For the folder that
# calls it.
macro(zrv_test_code_warnings)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND NOT ZRV_SANITIZE)
    add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict
                        -Wno-maybe-uninitialized)
  endif()
endmacro()
