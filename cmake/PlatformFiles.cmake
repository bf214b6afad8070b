# SPDX-License-Identifier: Apache-2.0
# Files for one platform only. A source whose name ends in _posix.cpp (or _posix_test.cpp) is built
# everywhere but Windows; one ending in _win.cpp (or _win_test.cpp) only on Windows. Every folder
# glob passes its list through here, so a platform file joins its layer like any other.
function(tfd_filter_platform_files list_var)
  set(files ${${list_var}})
  if(WIN32)
    list(FILTER files EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER files EXCLUDE REGEX "_win(_test)?\\.cpp$")
  endif()
  set(${list_var} ${files} PARENT_SCOPE)
endfunction()
