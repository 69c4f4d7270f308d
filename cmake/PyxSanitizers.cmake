# Sanitizers apply to every target of the build, so a test host and the
# library copies it loads agree on the run time.
if(PYX_SANITIZE STREQUAL "address,undefined")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(PYX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT PYX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PYX_SANITIZE must be empty, 'address,undefined' or 'thread'")
endif()
