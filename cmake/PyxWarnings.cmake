# Warnings are on everywhere and kept at zero; CI turns them into errors.
function(pyx_target_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wcast-align
    -Wformat=2 -Wimplicit-fallthrough -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  endif()
  # GCC's flow analysis under the sanitizers reports uninitialised reads
  # inside the standard library (<regex>, <functional>) that are not there.
  if(PYX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  # GCC 12 reports overlapping copies inside libstdc++'s own string code once
  # short literals are inlined into std::string assignments at -O2 and above
  # (a known false positive of that release); nothing in our code overlaps.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(PYX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
