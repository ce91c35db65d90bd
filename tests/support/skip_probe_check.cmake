# cmake -DPROBE=<quorvel_skip_probe> -P skip_probe_check.cmake: runs the probe's tests alone and
# together, with CI unset and CI=true, and checks each run's exit code (77: CTest's skip). A run that
# fails prints no "[  SKIPPED ]", which CTest's pattern for discovered tests would take for a skip.
set(cases
  "SkipProbe.Passes|unset|0"
  "SkipProbe.Passes|true|0"
  "SkipProbe.Passes:SkipProbe.SkipsRaw|unset|77"
  "SkipProbe.Passes:SkipProbe.SkipsRaw|true|1"
  "SkipProbe.LacksAPrerequisite|unset|77"
  "SkipProbe.LacksAPrerequisite|true|1"
  "SkipProbe.HostCannotRun|unset|77"
  "SkipProbe.HostCannotRun|true|77"
  "SkipProbe.HostCannotRun:SkipProbe.SkipsRaw|true|1")
set(failed 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 filter)
  list(GET fields 1 ci)
  list(GET fields 2 expected)
  if(ci STREQUAL "unset")
    set(env --unset=CI)
  else()
    set(env CI=${ci})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${PROBE} --gtest_filter=${filter}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code STREQUAL expected)
    message(SEND_ERROR "${filter} with CI ${ci}: exit ${code}, expected ${expected}\n${out}")
    set(failed 1)
  elseif(code STREQUAL "1" AND NOT filter MATCHES "HostCannotRun" AND out MATCHES "\\[  SKIPPED \\]")
    message(SEND_ERROR "${filter} with CI ${ci} failed but reads as skipped\n${out}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "a skip ended a run the wrong way")
endif()
