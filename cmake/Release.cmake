# SPDX-License-Identifier: Apache-2.0
# The static Linux release: what tfd is linked with when TFD_DEPS_PREFIX names the libraries of
# scripts/deps on a Linux target. Included from src/CMakeLists.txt once the tfd target exists.
#
# tfd is a static position-independent executable: the C library, the C++ runtime and every
# third-party library are linked in, there is no program interpreter and no needed library, so one
# binary starts on any Linux kernel of its architecture, in an empty root too, and the kernel still
# places it at a random address. Nothing the C library would load at run time is reached: names
# are resolved by c-ares inside libcurl, the home folder's fallback reads /etc/passwd itself, and
# no character-set conversion or locale data is used.
include(CheckLinkerFlag)

# Position-independent code throughout (Debian's compiler makes it by default; said here so that
# another compiler does too), linked with the start files that relocate the program itself.
set(tfd_release_link_options -static-pie -Wl,-O1)
# A position-independent executable of this size carries some 26 thousand pointers to relocate at
# start. Packed relative relocations (GNU ld 2.38 on for x86-64, lld for arm64, with a C library
# that applies them in a static program: glibc 2.36 on) shrink their table from some 600 KiB to a
# few KiB, so the start reads far less than it would.
# A linker that knows the option but not for this architecture (binutils 2.40 for arm64) only warns.
check_linker_flag(CXX "-Wl,--fatal-warnings,-z,pack-relative-relocs" TFD_LINKER_PACKS_RELOCATIONS)
if(TFD_LINKER_PACKS_RELOCATIONS)
  list(APPEND tfd_release_link_options -Wl,-z,pack-relative-relocs)
else()
  # Debian's lld packs them for every architecture. The compiler is pointed at lld's own folder,
  # which holds no assembler or other linker to take instead of the target's.
  find_program(TFD_LLD NAMES ld.lld)
  if(TFD_LLD)
    file(REAL_PATH ${TFD_LLD} tfd_lld)
    get_filename_component(tfd_lld_dir ${tfd_lld} DIRECTORY)
    set(tfd_lld_options -B${tfd_lld_dir} -fuse-ld=lld -Wl,--pack-dyn-relocs=relr)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie ${tfd_lld_options})
    check_linker_flag(CXX "-Wl,--fatal-warnings" TFD_LLD_PACKS_RELOCATIONS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(TFD_LLD_PACKS_RELOCATIONS)
      list(APPEND tfd_release_link_options ${tfd_lld_options})
    endif()
  endif()
endif()

set_target_properties(tfd PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_options(tfd PRIVATE ${tfd_release_link_options})

# Run by scripts/build-release on the binary's own architecture (through qemu for another one):
# exceptions thrown across frames and threads and number conversions, linked exactly as tfd is.
add_executable(tfd_runtime_check EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/src/release/runtime_check.cpp)
target_link_libraries(tfd_runtime_check PRIVATE tfd_warnings Threads::Threads)
target_link_options(tfd_runtime_check PRIVATE ${tfd_release_link_options})
set_target_properties(tfd_runtime_check PROPERTIES POSITION_INDEPENDENT_CODE ON
                                                   RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
