# Runs one host program REPEAT times (default 1) with ARGS (separated by ^) and fails unless
# every run exits with status 0, writes nothing to stderr and prints EXPECT on stdout. A run that
# exits with status 77 could not run here (it says why on stdout): the case says "skipped:" and
# ends, for tests whose SKIP_REGULAR_EXPRESSION is that.
if(NOT DEFINED REPEAT)
  set(REPEAT 1)
endif()
string(REPLACE "^" ";" _args "${ARGS}")
foreach(_run RANGE 1 ${REPEAT})
  execute_process(COMMAND "${HOST}" ${_args}
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err TIMEOUT 120)
  if(_status STREQUAL "77")
    message(STATUS "skipped: ${_out}")
    return()
  endif()
  if(NOT _status STREQUAL "0" OR NOT _err STREQUAL "" OR NOT _out MATCHES "${EXPECT}")
    message(FATAL_ERROR "run ${_run} of ${HOST} ${ARGS}: exit status '${_status}'\n"
                        "stdout:\n${_out}\nstderr:\n${_err}")
  endif()
endforeach()
