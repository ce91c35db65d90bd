# Warnings and sanitizers shared by every target of the project.
option(QUORVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUORVEL_WERROR "Treat warnings as errors" OFF)
option(QUORVEL_FUZZ "Give every target libFuzzer's coverage instrumentation (clang only)" OFF)
option(QUORVEL_UNITY_TESTS "Compile each test executable's sources as unity batches" OFF)
set(QUORVEL_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch (0: a whole target in one unit)")
set(QUORVEL_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options of the test executables' own sources")

add_compile_options(-Wall -Wextra)
if(QUORVEL_WERROR)
  add_compile_options(-Werror)
endif()

if(QUORVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUORVEL_FUZZ needs clang (the fuzz preset sets it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QUORVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Clang 14 cannot emit the function-pointer type check into coroutines ("Cannot represent a
    # difference across sections").
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

# The cached ggml libraries carry no run path of their own; an old-style RPATH on our
# binaries also serves the libraries they load (ggml -> ggml-base, and the modules ggml loads).
add_link_options(-Wl,--disable-new-dtags)

# lld links the instrumented test binaries in about a third of the CPU time GNU ld takes; it is
# part of the clang toolchain the fuzz preset already uses.
find_program(QUORVEL_LLD NAMES ld.lld)
if(QUORVEL_LLD)
  add_link_options(-fuse-ld=lld)
endif()
