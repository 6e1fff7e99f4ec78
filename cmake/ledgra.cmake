# ledgra_module(NAME SOURCES ... LOADS dep ...)
# One deliverable: a shared library named as the module, linked to the
# modules it loads.
function(ledgra_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LOADS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LOADS})
endfunction()

# The main of every test program (tests/test_main.cpp).
add_library(ledgra_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/../tests/test_main.cpp)
target_link_libraries(ledgra_test_main PUBLIC GTest::gtest)

# ledgra_test(NAME SOURCES ... LIBS ...)
# A GoogleTest program registered with CTest, one test entry per test case.
function(ledgra_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest ledgra_test_main)
  # Where the programs and the source tree (golden files) are, and the
  # Python the configure requires (peers built on its standard library).
  target_compile_definitions(${name} PRIVATE LEDGRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                             LEDGRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             LEDGRA_PYTHON="${Python3_EXECUTABLE}")
  include(GoogleTest)
  # Parameterised cases are named; without NO_PRETTY_VALUES CTest would add
  # the parameter's printed bytes, which change from build to build.
  # A test that hangs fails by name once its time-out has passed.
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT ${LEDGRA_TEST_TIMEOUT})
endfunction()

# ledgra_add_test(NAME name COMMAND ... [other add_test arguments])
# A CTest test that is no GoogleTest program, with the time-out every test has.
function(ledgra_add_test)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  add_test(${ARGN})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${LEDGRA_TEST_TIMEOUT})
endfunction()

# ledgra_seccomp_test(NAME name COMMAND ...)
# A test whose command runs something under failing_calls (tests/fuzz),
# built where libseccomp is installed; elsewhere the test skips, saying so.
# Status 69 is a skip, with its reason on the line before.
function(ledgra_seccomp_test)
  cmake_parse_arguments(ARG "" "NAME" "COMMAND" ${ARGN})
  if(NOT TARGET failing_calls)
    set(ARG_COMMAND sh -c "echo 'skipped: libseccomp is not installed (Debian package libseccomp-dev)' && exit 69")
  endif()
  ledgra_add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES SKIP_RETURN_CODE 69)
endfunction()
