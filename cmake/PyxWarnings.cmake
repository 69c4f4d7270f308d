# Warnings are on everywhere and kept at zero; CI turns them into errors.
function(pyx_target_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
    -Wformat=2 -Wimplicit-fallthrough -Wno-missing-field-initializers)
  if(PYX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
