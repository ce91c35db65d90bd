# Warnings and sanitizers shared by every target of the project.
option(QUORVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUORVEL_WERROR "Treat warnings as errors" OFF)
option(QUORVEL_FUZZ "Give every target libFuzzer's coverage instrumentation (clang only)" OFF)
option(QUORVEL_UNITY_TESTS "Compile each test executable's sources as unity batches" OFF)
set(QUORVEL_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch (0: a whole target in one unit)")
set(QUORVEL_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options of the test executables' own sources")
set(QUORVEL_APP_COMPILE_OPTIONS "" CACHE STRING "Extra compile options of the targets in app/ and platform/")
option(QUORVEL_FIXED_ADDRESS_EXECUTABLES "Link executables at a fixed address instead of position-independent" OFF)
option(QUORVEL_SHARED_LIBRARIES "Build the application's, platform's and ONNX models' libraries as shared libraries" OFF)

# Shared, the instrumented application code is on disk once instead of once in every test
# executable (each held 300-500 MB of it); the libraries that link GoogleTest stay static, so
# that a test binary holds one GoogleTest.
if(QUORVEL_SHARED_LIBRARIES)
  set(QUORVEL_LIBRARY_TYPE SHARED)
  # Each shared library links every library whose symbols it uses (none is left for the executable
  # to bring), so that the static libraries of the release build link in the order these name;
  # a library whose programs choose the implementation of what it calls says so with the target
  # property QUORVEL_PROGRAMS_PROVIDE_SYMBOLS.
  add_link_options("$<$<AND:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>,$<NOT:$<BOOL:$<TARGET_PROPERTY:QUORVEL_PROGRAMS_PROVIDE_SYMBOLS>>>>:LINKER:-z,defs>")
else()
  set(QUORVEL_LIBRARY_TYPE STATIC)
endif()

add_compile_options(-Wall -Wextra)
# Boost.Asio's coroutine frames come from a per-thread cache of its own: an aligned_alloc that the
# frame's class operator delete returns there. Where GCC 12 inlines the allocation it pairs it with
# that operator delete and reports a mismatch that is none. Frames from the global operator new and
# delete have no class operators to pair, and the sanitizers see each frame's own allocation instead
# of a reused block. Every source gets it alike (the frame type must be one across the program).
add_compile_definitions(BOOST_ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING)
if(QUORVEL_WERROR)
  add_compile_options(-Werror)
endif()

if(QUORVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUORVEL_FUZZ needs clang (the fuzz preset sets it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link
                      -fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/bench/fuzz/coverage_ignorelist.txt)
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

# A position-independent executable has every pointer in its data relocated when it starts, and the
# sanitizers' per-check records make that millions of pointers in an application test binary: half
# of its start-up page faults. Linked at a fixed address, the linker resolves them once.
if(QUORVEL_FIXED_ADDRESS_EXECUTABLES)
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
endif()

# lld links the instrumented test binaries in about a third of the CPU time GNU ld takes; it is
# part of the clang toolchain the fuzz preset already uses.
find_program(QUORVEL_LLD NAMES ld.lld)
# Its zlib-compressed debug sections take a test binary from 211 to 154 MB and the release
# executable's 383 MB of debug information to about 140; debuggers and the sanitizers'
# symbolizer read them as they are.
if(QUORVEL_LLD)
  add_link_options(-fuse-ld=lld -Wl,--compress-debug-sections=zlib)
endif()
