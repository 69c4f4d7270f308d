# Warnings are on everywhere and kept at zero; CI turns them into errors.
function(pyx_target_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
    -Wformat=2 -Wimplicit-fallthrough -Wno-missing-field-initializers)
  # GCC's flow analysis under the sanitizers reports uninitialised reads
  # inside the standard library (<regex>, <functional>) that are not there.
  if(PYX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(PYX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
