# Builds the out-of-tree host project tests/consumer against an installed prefix and runs its
# programs (through EMULATOR, such as Wine's loader, when given). With FIND_WITH=pkg-config and
# PKG_CONFIG given (native builds), consumer.c is also built the way README shows for any build
# system: the compiler with pkg-config's flags and the run path of the library's folder, which
# a prefix outside the loader's own folders needs.
# Usage: cmake -DSOURCE=<tests/consumer> -DBINARY=<dir> -DPREFIX=<prefix> -DLIBDIR=<lib>
#        -DFIND_WITH=find_package|pkg-config -DGENERATOR=<generator> -DSCENARIO=<file>
#        [-DTOOLCHAIN=<file>] [-DC_COMPILER=<cc> -DCXX_COMPILER=<c++>] [-DEMULATOR=<program>]
#        [-DPKG_CONFIG=<pkg-config>] -P run_consumer.cmake
cmake_minimum_required(VERSION 3.25)
foreach(_var SOURCE BINARY PREFIX LIBDIR FIND_WITH GENERATOR SCENARIO)
  if(NOT ${_var})
    message(FATAL_ERROR "${_var} must be given")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# Nothing of an earlier run is reused: the project is configured afresh.
file(REMOVE_RECURSE "${BINARY}")
set(configure "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=Release
              "-DCMAKE_PREFIX_PATH=${PREFIX}" "-DCONSUMER_FIND_WITH=${FIND_WITH}")
if(TOOLCHAIN)
  list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
else()
  list(APPEND configure "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
endif()
# pkg-config sees the installed prefix and nothing else (not the build machine's own packages).
set(ENV{PKG_CONFIG_LIBDIR} "${PREFIX}/${LIBDIR}/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
run("configuring the consumer (${FIND_WITH})" ${configure})
run("building the consumer" "${CMAKE_COMMAND}" --build "${BINARY}")

# A Windows program finds its DLLs beside it, as an installed application would.
if(TOOLCHAIN)
  file(GLOB dlls "${PREFIX}/bin/*.dll")
  file(COPY ${dlls} DESTINATION "${BINARY}")
endif()
foreach(program consumer_c consumer_cpp consumer_main)
  set(file "${BINARY}/${program}")
  if(TOOLCHAIN)
    set(file "${BINARY}/${program}.exe")
  endif()
  set(args "${SCENARIO}")
  if(program STREQUAL "consumer_main")
    set(args)
  endif()
  run("${program}" ${EMULATOR} "${file}" ${args})
  string(STRIP "${last_output}" last_output)
  message(STATUS "${last_output}")
endforeach()

if(FIND_WITH STREQUAL "pkg-config" AND PKG_CONFIG AND NOT TOOLCHAIN)
  run("pkg-config --cflags --libs devwatch_sim" "${PKG_CONFIG}" --cflags --libs devwatch_sim)
  separate_arguments(flags UNIX_COMMAND "${last_output}")
  run("pkg-config --variable=libdir devwatch_sim" "${PKG_CONFIG}" --variable=libdir devwatch_sim)
  string(STRIP "${last_output}" libdir)
  run("pkg-config --modversion devwatch_sim" "${PKG_CONFIG}" --modversion devwatch_sim)
  string(STRIP "${last_output}" version)
  set(program "${BINARY}/consumer_c_by_hand")
  run("compiling consumer.c with pkg-config's flags" "${C_COMPILER}" -std=c11 "-DPACKAGE_VERSION=\"${version}\""
      "${SOURCE}/consumer.c" -o "${program}" ${flags} "-Wl,-rpath,${libdir}")
  run("consumer_c built by hand" "${program}" "${SCENARIO}")
  string(STRIP "${last_output}" last_output)
  message(STATUS "${last_output} (built with pkg-config's flags and -Wl,-rpath,${libdir})")
endif()
