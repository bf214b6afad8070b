# SPDX-License-Identifier: Apache-2.0
# The translation catalogues: src/kit/resources/i18n/*.all.json are gzip-compressed at build
# time by a small tool built here (tools/embed_catalogues.cpp, for the machine the build's
# programs run on) and embedded into tfd_kit as a generated source.
set(TFD_CATALOGUE_LOCALES de_DE en_US es_ES fr_FR it_IT ja_JP ko_KR pt_BR zh_Hans zh_Hant)

set(tfd_catalogue_files)
foreach(locale IN LISTS TFD_CATALOGUE_LOCALES)
  list(APPEND tfd_catalogue_files ${PROJECT_SOURCE_DIR}/src/kit/resources/i18n/${locale}.all.json)
endforeach()

add_executable(tfd_embed_catalogues ${PROJECT_SOURCE_DIR}/tools/embed_catalogues.cpp)
target_link_libraries(tfd_embed_catalogues PRIVATE ZLIB::ZLIB tfd_warnings)

set(tfd_catalogues_cpp ${PROJECT_BINARY_DIR}/generated/catalogues.cpp)
add_custom_command(
  OUTPUT ${tfd_catalogues_cpp}
  # A cross build runs the embedder through the emulator (wine), which CMake puts in front of
  # tests but not of custom commands.
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tfd_embed_catalogues> ${tfd_catalogues_cpp} i18n/resources/ ${tfd_catalogue_files}
  DEPENDS tfd_embed_catalogues ${tfd_catalogue_files}
  COMMENT "Embedding the translation catalogues"
  VERBATIM)
target_sources(tfd_kit PRIVATE ${tfd_catalogues_cpp})
