# SPDX-License-Identifier: Apache-2.0
# The only place that looks for third-party packages. Nothing is downloaded. Without tests
# (-DBUILD_TESTING=OFF) only what tfd itself links is needed: no cpp-httplib, no GoogleTest.
#
# TFD_DEPS_PREFIX names a folder made by scripts/deps: libcurl, c-ares, OpenSSL, Expat and zlib are then
# linked statically from there; on Linux tfd is linked as one static executable with the C
# library and the C++ runtime inside (cmake/Release.cmake).
#
# Windows (cmake/toolchain-mingw-w64.cmake) always links statically from TFD_DEPS_PREFIX: libcurl
# with Schannel instead of OpenSSL, Expat, zlib, GoogleTest and nlohmann-json all come from there,
# and tfd.exe imports system DLLs only. The emulator and the end-to-end suite are Linux programs;
# the e2e suite drives tfd.exe through wine from there.
set(TFD_DEPS_PREFIX "" CACHE PATH "Folder of static third-party libraries made by scripts/deps")

if(WIN32 AND NOT TFD_DEPS_PREFIX)
  message(FATAL_ERROR "The Windows build links the libraries of scripts/deps --target windows-x86_64;"
                      " pass their folder as TFD_DEPS_PREFIX")
endif()

if(TFD_DEPS_PREFIX)
  if(NOT EXISTS "${TFD_DEPS_PREFIX}/lib/libcurl.a")
    message(FATAL_ERROR "TFD_DEPS_PREFIX=${TFD_DEPS_PREFIX} holds no libcurl.a; run scripts/deps")
  endif()
  set(CURL_INCLUDE_DIR "${TFD_DEPS_PREFIX}/include" CACHE PATH "" FORCE)
  set(CURL_LIBRARY "${TFD_DEPS_PREFIX}/lib/libcurl.a" CACHE FILEPATH "" FORCE)
  set(EXPAT_LIBRARY "${TFD_DEPS_PREFIX}/lib/libexpat.a" CACHE FILEPATH "" FORCE)
  # Named as a file: beside mingw's libz.a lies libz.dll.a, which would make zlib1.dll a need.
  set(ZLIB_LIBRARY "${TFD_DEPS_PREFIX}/lib/libz.a" CACHE FILEPATH "" FORCE)
  set(CURL_NO_CURL_CMAKE ON)
  if(WIN32)
    set(EXPAT_INCLUDE_DIR "${TFD_DEPS_PREFIX}/include" CACHE PATH "" FORCE)
    set(ZLIB_INCLUDE_DIR "${TFD_DEPS_PREFIX}/include" CACHE PATH "" FORCE)
  else()
    # scripts/deps builds OpenSSL with fewer algorithms than the system's: its own headers.
    set(OPENSSL_USE_STATIC_LIBS ON)
    set(OPENSSL_INCLUDE_DIR "${TFD_DEPS_PREFIX}/include" CACHE PATH "" FORCE)
    set(OPENSSL_SSL_LIBRARY "${TFD_DEPS_PREFIX}/lib/libssl.a" CACHE FILEPATH "" FORCE)
    set(OPENSSL_CRYPTO_LIBRARY "${TFD_DEPS_PREFIX}/lib/libcrypto.a" CACHE FILEPATH "" FORCE)
  endif()
endif()

find_package(CURL REQUIRED)
if(NOT WIN32)
  find_package(OpenSSL REQUIRED)
endif()
find_package(EXPAT REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)
if(BUILD_TESTING)
  if(TFD_HOST_SUITES)
    # The emulator the tests and the demo run against.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  endif()
  find_package(GTest REQUIRED)
endif()

if(WIN32)
  # Static libcurl and Expat: no import declarations in their headers, and the system libraries
  # libcurl calls into (sockets, Schannel and its certificate store, the random source, interface
  # lists, IDN normalisation).
  set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
  set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES
               ZLIB::ZLIB ws2_32 crypt32 secur32 bcrypt iphlpapi normaliz Threads::Threads)
  set_property(TARGET EXPAT::EXPAT APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)
elseif(TFD_DEPS_PREFIX)
  # A static libcurl does not bring the libraries it was built against.
  # Names are resolved by c-ares inside it (scripts/deps says why).
  set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES
               "${TFD_DEPS_PREFIX}/lib/libcares.a" OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
               Threads::Threads)
endif()
