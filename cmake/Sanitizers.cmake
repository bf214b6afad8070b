# SPDX-License-Identifier: Apache-2.0
# TFD_SANITIZE=address,undefined builds every first-party target with those sanitizers.
# TFD_FUZZ_ENGINE=libfuzzer (clang) also gives every first-party target libFuzzer's coverage
# instrumentation, so the fuzz targets are guided by the code under test and not just their
# own harness file.
add_library(tfd_sanitizers INTERFACE)
set(TFD_FUZZ_ENGINE "replay" CACHE STRING "replay or libfuzzer")
set_property(CACHE TFD_FUZZ_ENGINE PROPERTY STRINGS replay libfuzzer)
if(TFD_SANITIZE)
  target_compile_options(tfd_sanitizers INTERFACE -fsanitize=${TFD_SANITIZE} -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=all)
  target_link_options(tfd_sanitizers INTERFACE -fsanitize=${TFD_SANITIZE})
endif()
if(TFD_FUZZ_ENGINE STREQUAL "libfuzzer")
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TFD_FUZZ_ENGINE=libfuzzer needs clang")
  endif()
  target_compile_options(tfd_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
  target_link_options(tfd_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()
