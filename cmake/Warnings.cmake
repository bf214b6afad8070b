# SPDX-License-Identifier: Apache-2.0
# Compiler warnings for first-party code; errors only when asked (CI and the test script ask).
add_library(tfd_warnings INTERFACE)
if(MSVC)
  target_compile_options(tfd_warnings INTERFACE /W4 /permissive-)
  if(TFD_WARNINGS_AS_ERRORS)
    target_compile_options(tfd_warnings INTERFACE /WX)
  endif()
else()
  target_compile_options(tfd_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                   -Wsign-conversion)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports impossible overlaps in inlined std::string concatenation at -O2 (its bug
    # 105651); the warning carries no information there.
    target_compile_options(tfd_warnings INTERFACE -Wno-restrict)
  endif()
  if(TFD_WARNINGS_AS_ERRORS)
    target_compile_options(tfd_warnings INTERFACE -Werror)
  endif()
endif()
