# SPDX-License-Identifier: Apache-2.0
# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) over the staged package tree before each package is
# built: every entry takes SOURCE_DATE_EPOCH as its time, since rpmbuild only lowers later times
# to it and CPack keeps the times of the sources, which differ between two checkouts.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_TEMPORARY_INSTALL_DIRECTORY)
  execute_process(COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -exec touch -h -d
                          "@$ENV{SOURCE_DATE_EPOCH}" {} + RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not set the staged files' times")
  endif()
endif()
