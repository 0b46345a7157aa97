# How a Windows program that cannot find its DLL fails under Wine, and what it needs (the
# failure docs/windows.md describes): the program, copied alone into a fresh folder and run
# there (Windows looks for a DLL in the current folder too), must end
# before it starts with status 53 (0xC0000135, STATUS_DLL_NOT_FOUND, as Wine's loader reports
# it to a Unix parent: its low byte) and, with Wine's messages off (WINEDEBUG=-all), print
# nothing; run again with WINEPATH naming the DLL's folder, it must run.
# Usage: cmake -DEMULATOR=<wine loader> -DPROGRAM=<program.exe> -DDLL_DIR=<folder of its DLL>
#        -DFOLDER=<scratch folder> -DEXPECT=<regex of its output with --version> -P dll_search.cmake
cmake_minimum_required(VERSION 3.25)
foreach(_var EMULATOR PROGRAM DLL_DIR FOLDER EXPECT)
  if(NOT ${_var})
    message(FATAL_ERROR "${_var} must be given")
  endif()
endforeach()

file(REMOVE_RECURSE "${FOLDER}")
file(COPY "${PROGRAM}" DESTINATION "${FOLDER}")
get_filename_component(_name "${PROGRAM}" NAME)
set(_alone "${FOLDER}/${_name}")

set(ENV{WINEDEBUG} "-all")
unset(ENV{WINEPATH})
execute_process(COMMAND "${EMULATOR}" "${_alone}" --version WORKING_DIRECTORY "${FOLDER}" OUTPUT_VARIABLE out
                ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 53 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "${_name} without its DLL: expected status 53 and no output, got (${status}) '${out}' '${err}'")
endif()
message(STATUS "${_name} without its DLL: status 53, nothing printed")

set(ENV{WINEPATH} "${DLL_DIR}")
execute_process(COMMAND "${EMULATOR}" "${_alone}" --version WORKING_DIRECTORY "${FOLDER}" OUTPUT_VARIABLE out
                ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "${_name} with WINEPATH=${DLL_DIR}: expected it to run, got (${status}) '${out}' '${err}'")
endif()
message(STATUS "${_name} with WINEPATH=${DLL_DIR}: runs")
