# SPDX-License-Identifier: Apache-2.0
# Cross build for Windows x64 with mingw-w64 (the POSIX-threads flavour of GCC), as
# scripts/build-windows and the `windows` presets use it:
#
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/toolchain-mingw-w64.cmake \
#         -DTFD_DEPS_PREFIX="$(scripts/deps --target windows-x86_64 | tail -n 1)"
#
# Libraries, headers and CMake packages are looked for only in the mingw-w64 system folder and in
# TFD_DEPS_PREFIX, never among the build machine's own. Programs built here (tests, the catalogue
# embedder) run through wine, with a wine prefix of its own inside the build folder so that a
# build neither reads nor changes ~/.wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TFD_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TFD_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TFD_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TFD_MINGW_HOST}-windres)

# The prefix may come from the cache (-D) or, for presets and try_compile, from the environment.
if(NOT TFD_DEPS_PREFIX AND DEFINED ENV{TFD_DEPS_PREFIX})
  set(TFD_DEPS_PREFIX "$ENV{TFD_DEPS_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TFD_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${TFD_MINGW_HOST} ${TFD_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable without the compiler's runtime DLLs: libgcc, libstdc++ and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(TFD_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TFD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/wine-launch
                                    ${CMAKE_BINARY_DIR}/wineprefix ${TFD_WINE})
endif()
