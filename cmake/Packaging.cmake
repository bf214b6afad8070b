# Installation and the release packages (cpack in the build folder): a .deb and a .tar.gz that
# both hold bin/tfd. The version is project()'s.
include(GNUInstallDirs)
install(TARGETS tfd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CPACK_PACKAGE_NAME tfd)
set(CPACK_PACKAGE_VENDOR "Tallyfold")
set(CPACK_PACKAGE_CONTACT "Tallyfold <tfd@tallyfold.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tallyfold plug-in of the Nimbra command line")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_FILE_NAME "tfd-${PROJECT_VERSION}-linux-x86_64")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The HTTP client verifies servers against the system's roots.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_THREADS 1)
include(CPack)
