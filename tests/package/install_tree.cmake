# Installs a build tree into a fresh prefix (cmake --install, nothing is built again) and checks
# that the files a user's project needs are where the GNUInstallDirs layout puts them.
# With DWMON given (a path below the prefix), the installed monitor must run from there and
# print its version (through EMULATOR when given): it finds the installed library by itself.
# With PYTHON_EXAMPLE given (a path below the prefix), the installed Python example must find
# the installed simulator library by itself (no --library) and run its scenario; with
# PYTHON_PACKAGE_DIR (below the prefix) the installed package must, and list SCENARIO's devices.
# Usage: cmake -DBUILD_DIR=<build> -DPREFIX=<prefix> -DEXPECTED=<relative path;...>
#        [-DDWMON=<relative path> -DVERSION=<version> [-DEMULATOR=<program>]]
#        [-DPYTHON=<python3> -DPYTHON_EXAMPLE=<relative path> [-DPYTHON_PACKAGE_DIR=<relative path>
#        -DSCENARIO=<file>]] -P install_tree.cmake
cmake_minimum_required(VERSION 3.25)
foreach(_var BUILD_DIR PREFIX EXPECTED)
  if(NOT ${_var})
    message(FATAL_ERROR "${_var} must be given")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} --prefix ${PREFIX} failed (${status}):\n${out}")
endif()

set(missing)
foreach(path IN LISTS EXPECTED)
  if(NOT EXISTS "${PREFIX}/${path}")
    list(APPEND missing "${path}")
  endif()
endforeach()
if(missing)
  string(REPLACE ";" "\n  " text "${missing}")
  message(FATAL_ERROR "not installed below ${PREFIX}:\n  ${text}")
endif()
list(LENGTH EXPECTED count)
message(STATUS "installed into ${PREFIX}; the ${count} expected files are there")

# Runs an installed program: it must exit 0 and print something matching <pattern>.
function(expect_run what pattern)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out MATCHES "${pattern}")
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} gave (${status}) '${out}' ${err}")
  endif()
  message(STATUS "${what}")
endfunction()

if(DWMON)
  expect_run("the installed ${DWMON} runs: dwmon ${VERSION}" "^dwmon ${VERSION}[\r\n]*$"
             ${EMULATOR} "${PREFIX}/${DWMON}" --version)
  # --real: the machine's own devices, what dwmon watches by default.
  expect_run("the installed ${DWMON} --real lists this machine's devices" "^TIME +KIND"
             ${EMULATOR} "${PREFIX}/${DWMON}" --real --list)
  # Beside a dwmon of the real machine, the installed dwmon-sim: dwmon --sim runs it, and it
  # finds the installed simulator library by itself.
  get_filename_component(_bindir "${PREFIX}/${DWMON}" DIRECTORY)
  get_filename_component(_suffix "${DWMON}" LAST_EXT)
  if(EXISTS "${_bindir}/dwmon-sim${_suffix}")
    expect_run("the installed ${DWMON} --sim runs dwmon-sim${_suffix}" "Logitech"
               ${EMULATOR} "${PREFIX}/${DWMON}" --sim --list)
  endif()
endif()

if(PYTHON_EXAMPLE)
  expect_run("the installed ${PYTHON_EXAMPLE} finds the installed library by itself (no --library)"
             "\\+ usb +046D:C31C.*--- done" "${PYTHON}" "${PREFIX}/${PYTHON_EXAMPLE}")
endif()
# The installed Python package finds the installed simulator library below its own prefix.
if(PYTHON_PACKAGE_DIR)
  set(ENV{PYTHONPATH} "${PREFIX}/${PYTHON_PACKAGE_DIR}")
  set(ENV{PYTHONDONTWRITEBYTECODE} 1)
  unset(ENV{DEVWATCH_SIM_LIBRARY})
  expect_run("the installed Python package finds the installed simulator library by itself"
             "= usb +046D:C31C" "${PYTHON}" -m devwatch --scenario "${SCENARIO}")
endif()
