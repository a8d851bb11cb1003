# cmake -DBENCHMARK=<program> -P BenchSmoke.cmake: one smoke run of a
# benchmark program (tolva_add_benchmark). Fails on a non-zero exit or a
# crash, on stdout that is not exactly one JSON document, on a run with no
# benchmark in it and on a benchmark that reported an error. A program that
# exits with 77 lacks something installed (a model): the run is skipped.
if(NOT BENCHMARK)
  message(FATAL_ERROR "BenchSmoke.cmake: BENCHMARK is not set")
endif()
execute_process(COMMAND ${BENCHMARK} --benchmark_format=json --benchmark_min_time=0.01
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)

function(fail why)
  string(LENGTH "${err}" length)
  if(length GREATER 6000)
    math(EXPR from "${length} - 6000")
    string(SUBSTRING "${err}" ${from} -1 err)
    set(err "...${err}")
  endif()
  message("---- stderr of ${BENCHMARK}:\n${err}")
  message(FATAL_ERROR "${BENCHMARK}: ${why}")
endfunction()

if(rc STREQUAL "77")
  message("bench-smoke skipped: ${err}")
  return()
endif()
if(NOT rc STREQUAL "0")
  fail("exited with ${rc}")
endif()
# Inside brackets, text before or after the document makes the parse fail.
string(JSON count ERROR_VARIABLE json_error LENGTH "[${out}]" 0 benchmarks)
if(json_error)
  message("---- stdout:\n${out}")
  fail("stdout is not one JSON document: ${json_error}")
endif()
if(count EQUAL 0)
  fail("ran no benchmark")
endif()
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "[${out}]" 0 benchmarks ${i} name)
  string(JSON failed ERROR_VARIABLE none GET "[${out}]" 0 benchmarks ${i} error_occurred)
  if(failed)
    string(JSON message ERROR_VARIABLE none GET "[${out}]" 0 benchmarks ${i} error_message)
    fail("${name} reported an error: ${message}")
  endif()
endforeach()
message("${BENCHMARK}: ${count} benchmark run(s), JSON valid")
