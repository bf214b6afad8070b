# The only place that looks for third-party packages. Nothing is downloaded. Without tests
# (-DBUILD_TESTING=OFF) only what tfd itself links is needed: no cpp-httplib, no GoogleTest.
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(EXPAT REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)
if(BUILD_TESTING)
  # The emulator the tests and the demo run against.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(GTest REQUIRED)
endif()
