# The sources of each library and test program compile in batches of
# VEYLIS_UNITY_BATCH, one compile per batch: the standard, toolkit, boost and
# GoogleTest code a batch shares is then parsed and instantiated once instead
# of once per file.
# The batch files include the sources by paths relative to themselves, so the
# compiler cache serves a clone in another folder as it does for single files.
# A source whose file-local names clash with another's (an unnamed-namespace
# helper) is named in ALONE and compiles by itself, as is every source with a
# line matching ALONE_MATCHING (a folder whose files each define the same
# file-local name), every source that includes X11's headers and every
# source that includes its own meta-object output.
option(VEYLIS_UNITY "Compile each library's sources in batches" ON)
set(VEYLIS_UNITY_BATCH 8 CACHE STRING "Sources per batch when VEYLIS_UNITY is on")

# veylis_batch_sources(<out-var> <target> <folder> SOURCES files... [ALONE globs...] [ALONE_MATCHING regex])
# Sets <out-var> to the files to compile for <target>: its batch files,
# written below the current build folder, then the sources that compile
# alone. ALONE globs are relative to <folder>.
function(veylis_batch_sources out target folder)
  cmake_parse_arguments(ARG "" "ALONE_MATCHING" "SOURCES;ALONE" ${ARGN})
  if(NOT VEYLIS_UNITY)
    set(${out} ${ARG_SOURCES} PARENT_SCOPE)
    return()
  endif()
  set(alone)
  foreach(pattern ${ARG_ALONE})
    file(GLOB matched ${folder}/${pattern})
    if(NOT matched)
      message(FATAL_ERROR "ALONE pattern ${pattern} matches no file in ${folder}")
    endif()
    list(APPEND alone ${matched})
  endforeach()
  # X11's headers define macros (None, Bool, Status, Unsorted) that break
  # the toolkit's headers in any file after them; the code generator finds a
  # source's own meta-object output only among the target's sources.
  set(matching "^#include (<X11/|\"[^\"]*\\.moc\")")
  if(ARG_ALONE_MATCHING)
    string(APPEND matching "|${ARG_ALONE_MATCHING}")
  endif()
  foreach(src ${ARG_SOURCES})
    file(STRINGS ${src} hit REGEX "${matching}" LIMIT_COUNT 1)
    if(hit)
      list(APPEND alone ${src})
    endif()
  endforeach()
  set(batched)
  set(single)
  foreach(src ${ARG_SOURCES})
    if(src IN_LIST alone OR NOT src MATCHES "\\.cpp$")
      list(APPEND single ${src})
    else()
      list(APPEND batched ${src})
    endif()
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches)
  set(files)
  set(content)
  set(count 0)
  set(index 0)
  list(LENGTH batched left)
  foreach(src ${batched})
    file(RELATIVE_PATH rel ${dir} ${src})
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR left "${left} - 1")
    if(count EQUAL VEYLIS_UNITY_BATCH OR left EQUAL 0)
      set(file ${dir}/batch_${index}.cpp)
      # Written only when its list changes, so a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${file} CONTENT "${content}")
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # A class with a member of an unnamed-namespace type is normal in a
        # source file; GCC warns of it only because here the source is included.
        set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
      endif()
      list(APPEND files ${file})
      set(content)
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${out} ${files} ${single} PARENT_SCOPE)
endfunction()

# veylis_library(<folder> [DEPS targets...] [PCH headers...] [ALONE globs...] [ALONE_MATCHING regex])
# One static library per src/ folder, named veylis_<folder>, built from every
# .cpp below that folder, in batches (see veylis_batch_sources). Headers are
# included as "<folder>/File.h".
# The standard headers nearly every file includes, and the PCH headers (the
# toolkit's, where a folder uses it much), are parsed once per library.
function(veylis_library folder)
  cmake_parse_arguments(ARG "" "ALONE_MATCHING" "DEPS;PCH;ALONE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(target veylis_${folder})
  veylis_batch_sources(compiled ${target} ${CMAKE_CURRENT_SOURCE_DIR} SOURCES ${srcs} ALONE ${ARG_ALONE}
                       ALONE_MATCHING "${ARG_ALONE_MATCHING}")
  add_library(${target} STATIC ${compiled} ${hdrs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_precompile_headers(${target} PRIVATE <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map>
                            <memory> <mutex> <set> <string> <thread> <vector> ${ARG_PCH})
endfunction()

# The headers nearly every test file includes, GoogleTest's above all, parsed
# once per test program instead of once per file.
# The code generator's compile of a test program holds little or nothing, and
# loading the precompiled header into it took longer than the rest of it.
function(veylis_test_pch name)
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstring>
                            <functional> <map> <memory> <mutex> <set> <string> <thread> <vector> <QByteArray>
                            <QObject> <QString>)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
                              PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Tests that draw on, capture or type into the display each run on a display
# no other test uses meanwhile (tests/support/own-display), so they run side by
# side. `make test` hands them displays from a pool (tests/support/display-pool).
set(VEYLIS_OWN_DISPLAY_PROPERTIES RESOURCE_GROUPS displays:1)
function(veylis_own_display name)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/own-display)
endfunction()

# veylis_test(<name> SOURCES files... [DEPS targets...] [OWN_DISPLAY] [PROPERTIES name value...]
#             [ALONE globs...] [ALONE_MATCHING regex])
# One GoogleTest executable per tested folder, each test registered with CTest.
# Its sources compile in batches as the libraries' do.
# PROPERTIES are added to every test (e.g. RESOURCE_LOCK pipewire for tests
# that must take turns).
function(veylis_test name)
  cmake_parse_arguments(ARG "OWN_DISPLAY" "ALONE_MATCHING" "SOURCES;DEPS;PROPERTIES;ALONE" ${ARGN})
  set(srcs)
  foreach(src ${ARG_SOURCES})
    get_filename_component(src ${src} ABSOLUTE)
    list(APPEND srcs ${src})
  endforeach()
  veylis_batch_sources(compiled ${name} ${CMAKE_CURRENT_SOURCE_DIR} SOURCES ${srcs} ALONE ${ARG_ALONE}
                       ALONE_MATCHING "${ARG_ALONE_MATCHING}")
  add_executable(${name} ${compiled})
  target_link_libraries(${name} PRIVATE veylis_test_main ${ARG_DEPS} GTest::gmock)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  # Building the precompiled header takes about three parses of its headers,
  # so a program of one or two compiles is faster without it.
  list(LENGTH compiled compiles)
  if(compiles GREATER 2)
    veylis_test_pch(${name})
  endif()
  set(display)
  if(ARG_OWN_DISPLAY)
    veylis_own_display(${name})
    set(display ${VEYLIS_OWN_DISPLAY_PROPERTIES})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 ${display} ${ARG_PROPERTIES})
endfunction()
