# SPDX-License-Identifier: Apache-2.0
# What every package and archive carries beside the binary, and the packages' descriptions.
# Included by cmake/Packaging.cmake before CPack.
#
#   LICENSE, CHANGELOG.md          from the sources
#   tfd.1                          cmake/ManPage.cmake (share/man/man1, compressed for Linux)
#   THIRD-PARTY-LICENSES           scripts/package-files, for a build against TFD_DEPS_PREFIX
#   copyright, changelog.gz,       the same, Linux only: Debian's copyright and changelog and the
#   lintian overrides              reasons for the tags a static binary raises
#
# The release scripts build the target tfd_release_files before running CPack.

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(TFD_RELEASE_TARGET windows-x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(TFD_RELEASE_TARGET linux-aarch64)
else()
  set(TFD_RELEASE_TARGET linux-x86_64)
endif()

# Lines of at most 79 characters: Debian's control file keeps them as they are.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "tfd is the Tallyfold plug-in of the Nimbra command-line tool. A delivery"
  "pipeline, or a person at a terminal, runs it to tell the Tallyfold service"
  "what happened to an application: build and deployment records, test,"
  "coverage and scan results (also collected from a SonarQube server), gate"
  "decisions under a policy, and the sync of custom data sets and policies from"
  "a JSON policy file. It is one static executable that loads no library of the"
  "system.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_RPM_PACKAGE_LICENSE "Apache-2.0")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

set(tfd_release_files ${PROJECT_BINARY_DIR}/release-files)
if(WIN32)
  set(tfd_docdir .)
  install(FILES ${PROJECT_BINARY_DIR}/tfd.1 DESTINATION share/man/man1)
else()
  set(tfd_docdir ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_BINARY_DIR}/tfd.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${tfd_docdir})

if(TFD_DEPS_PREFIX)
  set(tfd_release_outputs ${tfd_release_files}/THIRD-PARTY-LICENSES)
  if(NOT WIN32)
    list(APPEND tfd_release_outputs ${tfd_release_files}/copyright ${tfd_release_files}/changelog.gz
         ${tfd_release_files}/lintian-overrides)
  endif()
  add_custom_command(
    OUTPUT ${tfd_release_outputs}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/package-files ${TFD_RELEASE_TARGET} ${TFD_DEPS_PREFIX}
            ${PROJECT_VERSION} ${tfd_release_files}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/package-files ${PROJECT_SOURCE_DIR}/scripts/third-party-licenses
            ${PROJECT_SOURCE_DIR}/scripts/release-components ${PROJECT_SOURCE_DIR}/CHANGELOG.md
            ${TFD_DEPS_PREFIX}/versions.txt
    COMMENT "Collecting the licences, copyright and changelog of the release"
    VERBATIM)
  add_custom_target(tfd_release_files DEPENDS ${tfd_release_outputs} tfd_man)
  install(FILES ${tfd_release_files}/THIRD-PARTY-LICENSES DESTINATION ${tfd_docdir})
  if(NOT WIN32)
    install(FILES ${tfd_release_files}/copyright ${tfd_release_files}/changelog.gz
            DESTINATION ${tfd_docdir})
    install(FILES ${tfd_release_files}/lintian-overrides DESTINATION share/lintian/overrides
            RENAME tfd)
  endif()
else()
  add_custom_target(tfd_release_files DEPENDS tfd_man)
endif()

# rpmbuild takes its build time and host name from the machine unless told; these make both come
# from SOURCE_DATE_EPOCH, and clamp the files' times to it.
string(APPEND CPACK_RPM_SPEC_MORE_DEFINE
       "\n%define _buildhost reproducible\n%define use_source_date_epoch_as_buildtime 1"
       "\n%define clamp_mtime_to_source_date_epoch 1\n%define _build_id_links none")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ReleaseStage.cmake)

if(BUILD_TESTING AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME release_sums COMMAND ${PROJECT_SOURCE_DIR}/tests/release/check_release_sums
                                     ${PROJECT_SOURCE_DIR})
  set_tests_properties(release_sums PROPERTIES LABELS unit)
endif()
