# veylis_library(<folder> [DEPS targets...] [PCH headers...])
# One static library per src/ folder, named veylis_<folder>, built from every
# .cpp below that folder. Headers are included as "<folder>/File.h".
# The standard headers nearly every file includes, and the PCH headers (the
# toolkit's, where a folder uses it much), are parsed once per library.
function(veylis_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;PCH" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(target veylis_${folder})
  add_library(${target} STATIC ${srcs} ${hdrs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_precompile_headers(${target} PRIVATE <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map>
                            <memory> <mutex> <set> <string> <thread> <vector> ${ARG_PCH})
endfunction()

# The headers nearly every test file includes, GoogleTest's above all, parsed
# once per test program instead of once per file.
function(veylis_test_pch name)
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstring>
                            <functional> <map> <memory> <mutex> <set> <string> <thread> <vector> <QByteArray>
                            <QObject> <QString>)
endfunction()

# Tests that draw on, capture or type into the display each run on a display
# no other test uses meanwhile (tests/support/own-display), so they run side by
# side. `make test` hands them displays from a pool (tests/support/display-pool).
set(VEYLIS_OWN_DISPLAY_PROPERTIES RESOURCE_GROUPS displays:1)
function(veylis_own_display name)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/own-display)
endfunction()

# veylis_test(<name> SOURCES files... [DEPS targets...] [OWN_DISPLAY] [PROPERTIES name value...])
# One GoogleTest executable per tested folder, each test registered with CTest.
# PROPERTIES are added to every test (e.g. RESOURCE_LOCK pipewire for tests
# that must take turns).
function(veylis_test name)
  cmake_parse_arguments(ARG "OWN_DISPLAY" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE veylis_test_main ${ARG_DEPS} GTest::gmock)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  veylis_test_pch(${name})
  set(display)
  if(ARG_OWN_DISPLAY)
    veylis_own_display(${name})
    set(display ${VEYLIS_OWN_DISPLAY_PROPERTIES})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 ${display} ${ARG_PROPERTIES})
endfunction()
