# SPDX-License-Identifier: Apache-2.0
# The manual page tfd.1, written at build time by tools/gen_manpage.cpp from the command tables the
# help is built from. The generator runs on the build machine: natively it links tfd_base like any
# tool; a cross build (mingw-w64, arm64) compiles it with the build machine's own C++ compiler in
# one step from the base layer's sources and the command tables, since its own targets do not run
# here. The page's date is that of the newest section of CHANGELOG.md, so it changes with the
# release and not with the day of the build.
#
#   ${PROJECT_BINARY_DIR}/tfd.1      the page
#   ${PROJECT_BINARY_DIR}/tfd.1.gz   as the packages install it (gzip -9n: no name, no time)

file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md tfd_changelog_heads REGEX "^## [0-9]")
list(GET tfd_changelog_heads 0 tfd_changelog_newest)
if(NOT tfd_changelog_newest MATCHES "^## ([^ ]+) - ([0-9]+-[0-9]+-[0-9]+)$")
  message(FATAL_ERROR "CHANGELOG.md: the newest section must be headed '## <version> - <date>', "
                      "not '${tfd_changelog_newest}'")
endif()
set(TFD_RELEASE_DATE ${CMAKE_MATCH_2})
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md has no section for ${PROJECT_VERSION} at the top "
                      "(its newest is ${CMAKE_MATCH_1}); add one")
endif()

set(TFD_HOST_CXX "" CACHE FILEPATH
    "C++ compiler of the build machine for the manual page generator in a cross build (default: c++)")
set(tfd_manpage_sources ${PROJECT_SOURCE_DIR}/tools/gen_manpage.cpp
                        ${PROJECT_SOURCE_DIR}/src/plugin/commands/tables.cpp)
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(tfd_manpage ${tfd_manpage_sources})
  target_link_libraries(tfd_manpage PRIVATE tfd_base tfd_warnings)
  set(tfd_manpage_command $<TARGET_FILE:tfd_manpage>)
  set(tfd_manpage_depends tfd_manpage)
else()
  if(TFD_HOST_CXX)
    set(tfd_host_cxx ${TFD_HOST_CXX})
  else()
    find_program(TFD_BUILD_MACHINE_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH)
    set(tfd_host_cxx ${TFD_BUILD_MACHINE_CXX})
  endif()
  file(GLOB_RECURSE tfd_manpage_base CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/base/*.cpp)
  list(FILTER tfd_manpage_base EXCLUDE REGEX "(_test|_win)\\.cpp$")
  set(tfd_manpage_host ${PROJECT_BINARY_DIR}/CMakeFiles/tfd_manpage_host)
  add_custom_command(
    OUTPUT ${tfd_manpage_host}
    COMMAND ${tfd_host_cxx} -std=c++20 -O1 -I${PROJECT_SOURCE_DIR}/src -o ${tfd_manpage_host}
            ${tfd_manpage_sources} ${tfd_manpage_base} -pthread
    DEPENDS ${tfd_manpage_sources} ${tfd_manpage_base}
    COMMENT "Building the manual page generator for the build machine"
    VERBATIM)
  set(tfd_manpage_command ${tfd_manpage_host})
  set(tfd_manpage_depends ${tfd_manpage_host})
endif()

add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/tfd.1 ${PROJECT_BINARY_DIR}/tfd.1.gz
  COMMAND ${tfd_manpage_command} ${PROJECT_VERSION} ${TFD_RELEASE_DATE} ${PROJECT_BINARY_DIR}/tfd.1
  COMMAND gzip -9nf -k ${PROJECT_BINARY_DIR}/tfd.1
  DEPENDS ${tfd_manpage_depends} ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  COMMENT "Writing the manual page tfd.1"
  VERBATIM)
add_custom_target(tfd_man ALL DEPENDS ${PROJECT_BINARY_DIR}/tfd.1 ${PROJECT_BINARY_DIR}/tfd.1.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

if(BUILD_TESTING AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME manpage COMMAND ${PROJECT_SOURCE_DIR}/tests/man/check_manpage
           ${PROJECT_BINARY_DIR}/tfd.1 ${PROJECT_SOURCE_DIR}/tests/fixtures/help ${PROJECT_SOURCE_DIR}/src)
  set_tests_properties(manpage PROPERTIES LABELS unit)
endif()
