# SPDX-License-Identifier: Apache-2.0
# Test helpers: one test executable per layer, every test visible to CTest.
include(GoogleTest)

# tfd_add_tests(<name> LABEL <label> SOURCES <files...> LIBS <libs...>)
function(tfd_add_tests name)
  cmake_parse_arguments(arg "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest GTest::gtest_main
                                        tfd_warnings tfd_sanitizers)
  target_compile_definitions(${name} PRIVATE
    TFD_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    TFD_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} PROPERTIES LABELS ${arg_LABEL} DISCOVERY_TIMEOUT 60)
endfunction()
