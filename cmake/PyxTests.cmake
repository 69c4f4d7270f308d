# Test suites: one GoogleTest executable per subsystem folder under tests/.
find_package(GTest REQUIRED)
include(GoogleTest)

set_property(GLOBAL PROPERTY PYX_TSAN_SUITES "")

# pyx_add_test_suite(NAME [TSAN] [RDYNAMIC] [SOURCES ...])
#   Without SOURCES, every .cpp below the calling folder is part of the suite,
#   except those under a hosts/ folder (helper programs built on their own).
#   TSAN: the suite is also built and run under the thread sanitizer.
#   RDYNAMIC: the executable exports its symbols (for dladdr-based checks).
function(pyx_add_test_suite name)
  cmake_parse_arguments(S "TSAN;RDYNAMIC" "" "SOURCES" ${ARGN})
  if(NOT S_SOURCES)
    file(GLOB_RECURSE S_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    # hosts/ holds helper programs that a suite builds and runs on its own
    list(FILTER S_SOURCES EXCLUDE REGEX "/hosts/")
  endif()
  if(NOT S_SOURCES)
    return()
  endif()
  set(target ${name}_tests)
  add_executable(${target} ${S_SOURCES})
  target_link_libraries(${target} PRIVATE pyx_test_support GTest::gmock_main)
  target_compile_definitions(${target} PRIVATE
    PYX_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    PYX_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    PYX_SHARED_LIBRARY="$<TARGET_FILE:pyxframework>")
  add_dependencies(${target} pyxframework)
  pyx_target_warnings(${target})
  if(S_RDYNAMIC)
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  endif()
  # Not listed as tests: child-process scenarios (suites named ...ChildScenario,
  # run only by the test that starts them), and tests that run a fuzz target
  # ("Fuzz" in the name) or a benchmark ("Bench") in a build without them.
  set(excluded "*ChildScenario.*")
  if(NOT PYX_BUILD_FUZZ)
    string(APPEND excluded ":*Fuzz*")
  endif()
  if(NOT PYX_BUILD_BENCH)
    string(APPEND excluded ":*Bench*")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${excluded}"
                       PROPERTIES LABELS "${name}" TIMEOUT 300)
  pyx_lock_default_port_tests(${target})
  if(S_TSAN)
    set_property(GLOBAL APPEND PROPERTY PYX_TSAN_SUITES ${name})
  endif()
endfunction()

# The tests listed in tests/default-ports.txt check the servers' default
# ports (7000-7063, 7100-7163): they hold one resource lock, so that a run
# has at most one of them on those ports at a time; every other test takes
# ports the kernel gives. The discovered tests exist only once the include
# file of gtest_discover_tests has run, so the lock is set by an include
# file read after it (a listed name that a suite does not have is ignored).
function(pyx_lock_default_port_tests target)
  set(list_file ${CMAKE_SOURCE_DIR}/tests/default-ports.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} lines REGEX "^[^# ]")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t].*" "" test_name "${line}")
    list(APPEND names "[==[${test_name}]==]")
  endforeach()
  list(JOIN names " " names)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_default_ports.cmake)
  file(WRITE ${include_file}.new "set_tests_properties(${names} PROPERTIES RESOURCE_LOCK pyx_default_ports)\n")
  file(COPY_FILE ${include_file}.new ${include_file} ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

function(pyx_finish_test_suites)
  get_property(suites GLOBAL PROPERTY PYX_TSAN_SUITES)
  add_custom_target(tsan_suites)
  foreach(s IN LISTS suites)
    add_dependencies(tsan_suites ${s}_tests)
  endforeach()
  # ctest label expression selecting exactly these suites
  list(TRANSFORM suites PREPEND "^")
  list(TRANSFORM suites APPEND "$")
  string(REPLACE ";" "|" pattern "${suites}")
  file(WRITE ${CMAKE_BINARY_DIR}/tsan_suites.txt "${pattern}")
endfunction()
