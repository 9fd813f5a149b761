# Warnings for our own code, and floating-point rules that keep analysis results independent of
# the compiler's contraction choices (no fast-math, no FMA contraction).
add_library(corvane_options INTERFACE)
target_compile_options(corvane_options INTERFACE -Wall -Wextra -ffp-contract=off -fno-fast-math)

# Line tables are all the debug information that sanitizer reports, profiles and backtraces use;
# full information made each flavour's build several gigabytes, and many builds share one disk.
add_compile_options(-g1)
add_link_options(-Wl,--compress-debug-sections=zlib)

if(CORVANE_SANITIZE STREQUAL "address")
  # float-cast-overflow (a double out of an integer's range converted to it) is not part of GCC's
  # undefined set: asked for by name.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  # GCC reports false maybe-uninitialized warnings in standard headers under the sanitizers.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
elseif(CORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(CORVANE_SANITIZE STREQUAL "fuzz")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz preset needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT CORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown CORVANE_SANITIZE preset '${CORVANE_SANITIZE}'")
endif()
