# TFD_SANITIZE=address,undefined builds every first-party target with those sanitizers.
add_library(tfd_sanitizers INTERFACE)
if(TFD_SANITIZE)
  target_compile_options(tfd_sanitizers INTERFACE -fsanitize=${TFD_SANITIZE} -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=all)
  target_link_options(tfd_sanitizers INTERFACE -fsanitize=${TFD_SANITIZE})
endif()
