# SPDX-License-Identifier: Apache-2.0
# Cross build for Linux arm64 with Debian's cross compiler, as scripts/build-release
# --target linux-aarch64 and scripts/test-arm64 use it:
#
#   cmake -S . -B build-arm64 -G Ninja --toolchain cmake/toolchain-aarch64-linux-gnu.cmake \
#         -DTFD_DEPS_PREFIX="$(scripts/deps --target linux-aarch64 | tail -n 1)"
#
# Libraries are looked for in TFD_DEPS_PREFIX (libcurl, GoogleTest and the static archives for
# this target) and in the arm64 multiarch folders (Debian's libssl-dev:arm64 and the others), never
# among the build machine's own. Programs built here (tests, the catalogue embedder) run through
# qemu-aarch64-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The prefix may come from the cache (-D) or, for presets and try_compile, from the environment.
if(NOT TFD_DEPS_PREFIX AND DEFINED ENV{TFD_DEPS_PREFIX})
  set(TFD_DEPS_PREFIX "$ENV{TFD_DEPS_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TFD_DEPS_PREFIX)

# The prefix first; then / itself, where CMAKE_LIBRARY_ARCHITECTURE sends library searches to
# /usr/lib/aarch64-linux-gnu. Headers and CMake packages that are the same for every architecture
# (nlohmann-json) are found in /usr as well.
set(CMAKE_FIND_ROOT_PATH ${TFD_DEPS_PREFIX} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)

# Every program is linked statically, as the release is: qemu-user runs a dynamically linked arm64
# program's threads unreliably (Debian 12's qemu with the cross C library: a thread waiting in
# std::call_once never wakes), a static one's soundly.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-pie")

find_program(TFD_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH)
if(TFD_QEMU_AARCH64)
  # A death test starts its child by forking alone: re-executing the test program would need the
  # kernel to know arm64 programs (binfmt_misc), which a build machine or container need not.
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env GTEST_DEATH_TEST_STYLE=fast ${TFD_QEMU_AARCH64})
endif()
