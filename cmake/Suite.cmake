# Shared build helpers of the suite.
find_package(GTest REQUIRED)
include(GoogleTest)

# suite_test(NAME SOURCES src... LIBS lib...)
# A GoogleTest executable in build/tests, registered with CTest. Tests learn where the
# suite's programs and the source tree are through SUITE_BIN_DIR and SUITE_SOURCE_DIR.
function(suite_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    SUITE_BIN_DIR="${SUITE_BIN_DIR}" SUITE_SOURCE_DIR="${SUITE_SOURCE_DIR}"
    SUITE_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "SUITE_BIN_DIR=${SUITE_BIN_DIR}")
endfunction()

# suite_benchmark(NAME SOURCES src... LIBS lib...)
function(suite_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE SUITE_BIN_DIR="${SUITE_BIN_DIR}" SUITE_SOURCE_DIR="${SUITE_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
