# Warnings for the project's own targets: ketravo_warnings(<target>).
function(ketravo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KETRAVO_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC reports false maybe-uninitialized warnings in instrumented standard-library code.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(KETRAVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
