# SPDX-License-Identifier: Apache-2.0
# Build settings: values a packager may change, written into the generated build_settings.h.
set(TFD_BROKER_URL_DEV "https://broker.dev.tallyfold.example" CACHE STRING "Toolchain broker base (dev)")
set(TFD_BROKER_URL_STAGING "https://broker.staging.tallyfold.example" CACHE STRING "Toolchain broker base (staging)")
set(TFD_BROKER_URL_PROD "https://broker.tallyfold.example" CACHE STRING "Toolchain broker base (production)")
# Host-name pieces of the non-production pipeline installations. The second development piece
# contains the second staging piece, so a URL holding it is judged "dev".
set(TFD_PIPELINE_DEV_FRAGMENT_1 "pipeline.dev.tallyfold.example" CACHE STRING "")
set(TFD_PIPELINE_STAGING_FRAGMENT_1 "pipeline.staging.tallyfold.example" CACHE STRING "")
set(TFD_PIPELINE_STAGING_FRAGMENT_2 "stage1.qvs" CACHE STRING "")
set(TFD_PIPELINE_DEV_FRAGMENT_2 "dev.stage1.qvs" CACHE STRING "")
# Fixed client credentials of the kit's token clients.
set(TFD_IAM_CLIENT_ID "nx" CACHE STRING "")
set(TFD_IAM_CLIENT_SECRET "nx" CACHE STRING "")
set(TFD_UAA_CLIENT_ID "cf" CACHE STRING "")

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/build_settings.h @ONLY)
