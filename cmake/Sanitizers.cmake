if(KETRAVO_SANITIZE AND KETRAVO_TSAN)
  message(FATAL_ERROR "KETRAVO_SANITIZE and KETRAVO_TSAN exclude each other")
endif()
if(KETRAVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KETRAVO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(KETRAVO_FUZZ)
  # Coverage for libFuzzer in all code; the fuzz targets link the fuzzer itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
# Shared libraries are linked so that an undefined symbol fails the link, except where the link
# cannot see everything: clang leaves its sanitizers' runtime and libFuzzer's coverage hooks to the
# executable.
set(KETRAVO_NO_UNDEFINED -Wl,--no-undefined)
if(KETRAVO_FUZZ OR (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (KETRAVO_SANITIZE OR KETRAVO_TSAN)))
  set(KETRAVO_NO_UNDEFINED)
endif()
