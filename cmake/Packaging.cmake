# Installation and the release packages (cpack in the build folder). Linux: a .deb, an .rpm and a
# .tar.gz that all hold bin/tfd. Windows: a .zip holding tfd.exe. The version is project()'s.
include(GNUInstallDirs)
if(WIN32)
  install(TARGETS tfd RUNTIME DESTINATION .)
else()
  install(TARGETS tfd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CPACK_PACKAGE_NAME tfd)
set(CPACK_PACKAGE_VENDOR "Tallyfold")
set(CPACK_PACKAGE_CONTACT "Tallyfold <tfd@tallyfold.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tallyfold plug-in of the Nimbra command line")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 1)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "tfd-${PROJECT_VERSION}-windows-x86_64")
else()
  # One static binary, so the packages need nothing of the system but the roots the HTTP client
  # verifies servers against. The architecture is the target's, also in a cross build.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(tfd_arch aarch64)
    set(tfd_deb_arch arm64)
  else()
    set(tfd_arch x86_64)
    set(tfd_deb_arch amd64)
  endif()
  set(CPACK_GENERATOR DEB TGZ RPM)
  set(CPACK_PACKAGE_FILE_NAME "tfd-${PROJECT_VERSION}-linux-${tfd_arch}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${tfd_deb_arch})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${tfd_arch})
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_GROUP "Development/Tools")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}.")
  set(CPACK_RPM_PACKAGE_REQUIRES "ca-certificates")
  # The binary carries everything it runs with: rpm is not to guess further needs from it.
  set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
  set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
  # /usr and /usr/bin belong to the system's own packages.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/bin)
  # rpmbuild would otherwise strip with the build machine's tools, split debug information off and
  # add build-id links beside the binary.
  set(CPACK_RPM_SPEC_MORE_DEFINE
      "%define __os_install_post %{nil}\n%define debug_package %{nil}\n%define _build_id_links none")
endif()
include(CPack)
