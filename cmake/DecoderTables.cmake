# The tables the legacy encodings decode through (decoder_tables.inc, included by
# src/plugin/commands/decoder.cpp) are read off the iconv of the machine that configures, by
# tools/gen_legacy_encodings.cpp built with that machine's own C++ compiler and run here. They are
# written into the build folder, never into the sources. A cross build (mingw-w64) does the same on
# the build machine: the tables are data, the same for every platform, and only glibc has the
# converters they are read from.
#
# The generator is built and run again when its source or the compiler changes, and when the
# tables went missing; otherwise a configure leaves them alone.

set(TFD_HOST_CXX "" CACHE FILEPATH
    "C++ compiler of the build machine for tools/gen_legacy_encodings.cpp (default: the build's own, or c++ in a cross build)")

set(tfd_tables_generator ${PROJECT_SOURCE_DIR}/tools/gen_legacy_encodings.cpp)
set(tfd_tables_work ${PROJECT_BINARY_DIR}/CMakeFiles/gen_legacy_encodings)
set(tfd_tables_include_dir ${PROJECT_BINARY_DIR}/generated-decoder)
set(tfd_tables ${tfd_tables_include_dir}/plugin/commands/decoder_tables.inc)

function(tfd_generate_decoder_tables)
  if(TFD_HOST_CXX)
    set(cxx ${TFD_HOST_CXX})
  elseif(NOT CMAKE_CROSSCOMPILING)
    set(cxx ${CMAKE_CXX_COMPILER})
  else()
    find_program(TFD_BUILD_MACHINE_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH)
    if(NOT TFD_BUILD_MACHINE_CXX)
      message(FATAL_ERROR "No C++ compiler for the build machine (c++, g++ or clang++) to build "
                          "tools/gen_legacy_encodings.cpp with; install g++ (scripts/setup does) "
                          "or name one with -DTFD_HOST_CXX=<path>.")
    endif()
    set(cxx ${TFD_BUILD_MACHINE_CXX})
  endif()

  file(SHA256 ${tfd_tables_generator} source_hash)
  set(stamp_text "${source_hash} ${cxx}\n")
  set(stamp ${tfd_tables_work}/stamp)
  if(EXISTS ${tfd_tables} AND EXISTS ${stamp})
    file(READ ${stamp} old_stamp_text)
    if(old_stamp_text STREQUAL stamp_text)
      return()
    endif()
  endif()

  message(STATUS "Generating the legacy-encoding tables with ${cxx}")
  file(REMOVE ${stamp})
  file(MAKE_DIRECTORY ${tfd_tables_work} ${tfd_tables_include_dir}/plugin/commands)
  set(tool ${tfd_tables_work}/gen_legacy_encodings)
  execute_process(
    COMMAND ${cxx} -std=c++20 -O2 -o ${tool} ${tfd_tables_generator}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not build tools/gen_legacy_encodings.cpp with ${cxx} (${result}). "
                        "It needs a C++20 compiler and glibc's iconv on the build machine "
                        "(Debian: g++, libc6-dev).\n${output}")
  endif()
  # Written beside the tables and moved over them only whole, so that an interrupted or failed run
  # never leaves tables that look finished.
  set(partial ${tfd_tables_work}/decoder_tables.inc.partial)
  execute_process(
    COMMAND ${tool}
    RESULT_VARIABLE result
    OUTPUT_FILE ${partial}
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    file(REMOVE ${partial})
    message(FATAL_ERROR "tools/gen_legacy_encodings.cpp could not read the legacy-encoding tables "
                        "off this machine's iconv (${result}):\n${output}"
                        "It needs glibc's charset converters (the gconv modules, which Debian's "
                        "libc6 ships in /usr/lib/x86_64-linux-gnu/gconv/); on another system "
                        "install them (e.g. glibc-gconv-extra) or configure on a Debian machine.")
  endif()
  file(RENAME ${partial} ${tfd_tables})
  file(WRITE ${stamp} "${stamp_text}")
endfunction()

tfd_generate_decoder_tables()
# The tables going missing from the build folder makes the build configure again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tfd_tables_generator} ${tfd_tables})
target_include_directories(tfd_plugin PRIVATE ${tfd_tables_include_dir})
