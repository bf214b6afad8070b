# SPDX-License-Identifier: Apache-2.0
# The release's code-generation settings beside the link mode: hardening and build paths.
#
# Hardening (the Linux release, i.e. a build against TFD_DEPS_PREFIX; TFD_HARDENING=OFF drops it):
#   -fstack-protector-strong     a canary in every function with an array or an address-taken local
#   -D_FORTIFY_SOURCE=3          (2 with a GCC before 12) the libc calls whose buffer sizes are
#                                known at compile time go through their checked __*_chk forms
#   -fstack-clash-protection     large or variable stack allocations probed page by page
#   -fcf-protection              (x86-64) ENDBR64 landing pads and shadow-stack compatibility
#   -Wl,-z,relro,-z,now          relocations resolved at start, then their pages made read-only
# scripts/check-hardening checks the result on the binary, since Debian's hardening-check cannot
# judge a static position-independent one.
#
# Build paths (every build against TFD_DEPS_PREFIX, so Windows too): the source and build folders
# are mapped to fixed names in file names the compiler writes into objects (assertions, __FILE__,
# debug information), so builds in different folders give the same bytes.
option(TFD_HARDENING "Harden the release build (stack protector, fortified calls, RELRO)" ON)

if(TFD_DEPS_PREFIX AND NOT MSVC)
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                      "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build"
                      "-ffile-prefix-map=${TFD_DEPS_PREFIX}=deps")
  if(WIN32)
    # The PE header's link time otherwise changes every build.
    add_link_options(LINKER:--no-insert-timestamp)
  endif()
endif()

if(TFD_DEPS_PREFIX AND TFD_HARDENING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 12)
    set(tfd_fortify 2)
  else()
    set(tfd_fortify 3)
  endif()
  add_compile_options(-fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${tfd_fortify}
                      -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
