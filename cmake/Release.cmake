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
# A position-independent executable of this size carries some 24 thousand pointers to relocate at
# start. Packed relative relocations (binutils 2.38 on, with a C library that applies them in a
# static program: glibc 2.36 on) shrink them to a few hundred words, so the start-up costs about
# what a position-dependent program's does.
# A linker that knows the option but not for this architecture (binutils 2.40 for arm64) only warns.
check_linker_flag(CXX "-Wl,--fatal-warnings,-z,pack-relative-relocs" TFD_LINKER_PACKS_RELOCATIONS)
if(TFD_LINKER_PACKS_RELOCATIONS)
  list(APPEND tfd_release_link_options -Wl,-z,pack-relative-relocs)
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
