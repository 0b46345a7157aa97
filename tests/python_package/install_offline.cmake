# Installs the Python package with pip into a fresh virtual environment, offline (no index, no
# links, no configuration of the machine's), once with --no-build-isolation and once with build
# isolation, and runs the installed package on the simulated machine.
# Usage: cmake -DPYTHON=<python3> -DSOURCE=<bindings/python> -DVENV=<folder> -DLIBRARY=<libdevwatch_sim>
#        -DSCENARIO=<desk.json> -P install_offline.cmake
cmake_minimum_required(VERSION 3.25)
foreach(_var PYTHON SOURCE VENV LIBRARY SCENARIO)
  if(NOT ${_var})
    message(FATAL_ERROR "${_var} must be given")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# Nothing of the machine's pip settings, and no index: an install that would fetch fails.
set(ENV{PIP_CONFIG_FILE} /dev/null)
unset(ENV{PIP_FIND_LINKS})
unset(ENV{PIP_INDEX_URL})
unset(ENV{PIP_EXTRA_INDEX_URL})
set(ENV{PIP_NO_INDEX} 1)
set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
unset(ENV{PYTHONPATH})

foreach(isolation --no-build-isolation "")
  file(REMOVE_RECURSE "${VENV}")
  run("creating the virtual environment" "${PYTHON}" -m venv "${VENV}")
  set(python "${VENV}/bin/python")
  run("pip install ${isolation} ${SOURCE}" "${python}" -m pip install ${isolation} "${SOURCE}")
  run("importing the installed package" "${python}" -c "print(__import__('devwatch').__file__)")
  string(STRIP "${output}" where)
  string(FIND "${where}" "${VENV}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "devwatch was imported from ${where}, not from the environment ${VENV}")
  endif()
  run("python -m devwatch on the simulated machine" "${python}" -m devwatch --library "${LIBRARY}" --scenario "${SCENARIO}")
  if(NOT output MATCHES "= usb +046D:C31C  Logitech  USB Keyboard")
    message(FATAL_ERROR "python -m devwatch did not list the scenario's keyboard:\n${output}")
  endif()
  message(STATUS "installed offline (pip install ${isolation}) and ran from ${where}")
endforeach()
