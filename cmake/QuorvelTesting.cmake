# quorvel_add_test(NAME SOURCES ... [LIBS ...] LABELS ... [ENVIRONMENT VAR=value ...] [COST SECONDS]
#                  [EACH_TEST_ALONE]):
# a GoogleTest binary registered with CTest under the given labels (one per subsystem, plus `large`
# for slow, memory-hungry cases). The binary runs as one CTest test, all its tests in one process:
# an instrumented application binary takes longer to start than most of its tests take to run.
# EACH_TEST_ALONE (or QUORVEL_TESTS_EACH_ALONE set in a folder) registers each of its tests as a CTest
# test of its own, for binaries whose tests set process-wide state once or wait in real time, so that
# they run side by side. COST, about how long the slowest CTest test takes, makes CTest start those
# tests first, before it has timings of its own to go by. A binary whose tests skipped exits with 77,
# which CTest shows as skipped (tests/support/skip_policy.h); under CI a skip fails it.
include(GoogleTest)
enable_testing()

# The tests whose results depend most on optimisation and timing: the engine's numerics and the
# real executable end to end. They also carry the label `optimised`, which CI runs on the release
# build (the release-check test preset), and quorvel_optimised_tests builds them.
set(QUORVEL_OPTIMISED_TEST_LABELS "^(engine.*|e2e)$")
add_custom_target(quorvel_optimised_tests)

# For engine tests, whose graphs run in the ggml CPU module's thread-local scratch (a module loaded
# at run time: packed F32 and quantised products): the leak checker of Debian's GCC cannot walk
# that storage at exit and now and then crashes in its thread scan. Leaks are still checked, with
# thread-local storage not taken as roots. QUORVEL_TESTS_LSAN_WITHOUT_TLS set in a folder gives it
# to every test there.
set(QUORVEL_LSAN_WITHOUT_TLS
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:use_tls=0")

function(quorvel_add_test name)
  cmake_parse_arguments(T "EACH_TEST_ALONE" "COST" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_LABELS)
    message(FATAL_ERROR "quorvel_add_test(${name}): LABELS is required")
  endif()
  foreach(label IN LISTS T_LABELS)
    if(label MATCHES "${QUORVEL_OPTIMISED_TEST_LABELS}")
      list(APPEND T_LABELS optimised)
      add_dependencies(quorvel_optimised_tests ${name})
      break()
    endif()
  endforeach()
  if(QUORVEL_TESTS_LSAN_WITHOUT_TLS)
    list(PREPEND T_ENVIRONMENT "${QUORVEL_LSAN_WITHOUT_TLS}")
  endif()
  add_executable(${name} ${T_SOURCES})
  # The test sources share the heavy GoogleTest and application headers: a unity batch parses and
  # generates their inline code once instead of once per file. GCC takes the files a batch includes
  # for headers: a class defined there with a base or member of an anonymous namespace (a test of
  # a fixture there, a coroutine frame for such a type) gets -Wsubobject-linkage, so a source keeps
  # such a test with its fixture and such a type in a named namespace.
  if(QUORVEL_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORVEL_UNITY_BATCH_SIZE})
  else()
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  endif()
  target_compile_options(${name} PRIVATE ${QUORVEL_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE GTest::gmock quorvel_test_main Threads::Threads quorvel_test_support ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    QUORVEL_TEST_RESOURCE_DIR="${QUORVEL_RESOURCE_DIR}"
    QUORVEL_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT T_EACH_TEST_ALONE AND NOT QUORVEL_TESTS_EACH_ALONE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENVIRONMENT}" SKIP_RETURN_CODE 77)
    if(T_COST)
      set_tests_properties(${name} PROPERTIES COST ${T_COST})
    endif()
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST TEST_LIST ${name}_TESTS)
  # Labels and environment are set after discovery by a script of our own: lists do not survive
  # the PROPERTIES argument of gtest_discover_tests.
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  set(cost "")
  if(T_COST)
    set(cost " COST ${T_COST}")
  endif()
  file(WRITE ${props_file}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS [==[${T_LABELS}]==] ENVIRONMENT [==[${T_ENVIRONMENT}]==]"
    " SKIP_RETURN_CODE 77${cost})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()

# quorvel_add_run_set_up_check(<test binary> LABELS ... [ARGS ...]): the binary, run as on a machine
# set up by scripts/run alone (no test tools), must end every test as a skip, and under CI=true as
# the skip policy's failure, never as a crash (tests/support/skips_on_the_run_set_up.py).
function(quorvel_add_run_set_up_check binary)
  cmake_parse_arguments(C "" "" "LABELS;ARGS" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME ${binary}_without_test_tools
           COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tests/support/skips_on_the_run_set_up.py
                   --run-set-up ${CMAKE_SOURCE_DIR}/scripts/debian-packages.txt --with npm
                   $<TARGET_FILE:${binary}> ${C_ARGS})
  set_tests_properties(${binary}_without_test_tools PROPERTIES LABELS "${C_LABELS}")
endfunction()
