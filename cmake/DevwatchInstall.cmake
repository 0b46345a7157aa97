# cmake --install: the headers, each shared library of dw_shared_library (with its links, or
# its import library and .def file on Windows), dwmon, the Python package, the documents and
# examples, a CMake
# package (find_package(devwatch CONFIG): devwatch::devwatch, devwatch::devwatch_sim) and one
# pkg-config file per library, in the GNUInstallDirs places.
include(CMakePackageConfigHelpers)

set(DEVWATCH_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/devwatch" CACHE STRING
    "Where the CMake package is installed, below the prefix")
set(DEVWATCH_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig" CACHE STRING
    "Where the pkg-config files are installed, below the prefix")
set(DEVWATCH_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
    "Where the Python package (bindings/python: import devwatch) is installed, below the prefix")

install(FILES "${PROJECT_SOURCE_DIR}/include/devwatch.h" "${PROJECT_SOURCE_DIR}/include/devwatch_api.h"
              "${PROJECT_SOURCE_DIR}/include/devwatch_sim.h"
              "${PROJECT_SOURCE_DIR}/include/devwatch.hpp" "${PROJECT_SOURCE_DIR}/include/devwatch_windows_1252.hpp"
              "${PROJECT_BINARY_DIR}/include/devwatch_version.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

# pkg-config paths, relative to the file's own folder where the install folders are relative.
function(_dw_pc_paths)
  set(_pcdir "${CMAKE_INSTALL_PREFIX}/${DEVWATCH_INSTALL_PKGCONFIGDIR}")
  if(IS_ABSOLUTE "${DEVWATCH_INSTALL_PKGCONFIGDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}"
     OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(DW_PC_PREFIX "${CMAKE_INSTALL_PREFIX}" PARENT_SCOPE)
    set(DW_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}" PARENT_SCOPE)
    set(DW_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}" PARENT_SCOPE)
  else()
    file(RELATIVE_PATH _up "${_pcdir}" "${CMAKE_INSTALL_PREFIX}")
    string(REGEX REPLACE "/$" "" _up "${_up}")
    set(DW_PC_PREFIX "\${pcfiledir}/${_up}" PARENT_SCOPE)
    set(DW_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}" PARENT_SCOPE)
    set(DW_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}" PARENT_SCOPE)
  endif()
endfunction()
_dw_pc_paths()

# dw_write_pc(<name> <description> <requires line> <libs line>)
function(dw_write_pc name description requires libs)
  set(DW_PC_NAME "${name}")
  set(DW_PC_DESCRIPTION "${description}")
  set(DW_PC_REQUIRES "${requires}")
  set(DW_PC_LIBS "${libs}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/devwatch.pc.in" "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc" DESTINATION "${DEVWATCH_INSTALL_PKGCONFIGDIR}")
endfunction()

get_property(_dw_libraries GLOBAL PROPERTY DEVWATCH_LIBRARIES)
foreach(_lib IN LISTS _dw_libraries)
  install(TARGETS ${_lib} EXPORT devwatchTargets
          RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
          LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
          ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
          INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  if(WIN32)
    get_target_property(_def ${_lib} DEVWATCH_DEF_FILE)
    install(FILES "${_def}" DESTINATION "${CMAKE_INSTALL_LIBDIR}")
  endif()
  get_target_property(_description ${_lib} DEVWATCH_DESCRIPTION)
  dw_write_pc(${_lib} "${_description}" "" "Libs: -L\${libdir} -l${_lib}")
endforeach()

# Where the simulated machine is the build's own platform, devwatch is the simulator library as
# well: devwatch_sim names it, so that a host's build says what it means on every platform.
get_target_property(_dw_main_is_sim devwatch DEVWATCH_SIMULATOR)
if(NOT TARGET devwatch_sim AND _dw_main_is_sim)
  set(DEVWATCH_MAIN_LIBRARY_IS_SIM TRUE)
  dw_write_pc(devwatch_sim "devwatch on a simulated machine, for testing hosts without hardware"
              "Requires: devwatch = ${PROJECT_VERSION}" "")
else()
  set(DEVWATCH_MAIN_LIBRARY_IS_SIM FALSE)
endif()

install(EXPORT devwatchTargets NAMESPACE devwatch:: DESTINATION "${DEVWATCH_INSTALL_CMAKEDIR}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/devwatchConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/package/devwatchConfig.cmake"
                              INSTALL_DESTINATION "${DEVWATCH_INSTALL_CMAKEDIR}")
# Releases of one major version keep the binary interface (the SONAME carries the major).
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/devwatchConfigVersion.cmake"
                                 VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/devwatchConfig.cmake"
              "${PROJECT_BINARY_DIR}/package/devwatchConfigVersion.cmake"
        DESTINATION "${DEVWATCH_INSTALL_CMAKEDIR}")

# The monitor, which finds the library beside it (Windows) or in ../lib (elsewhere), and on
# Linux its simulator build dwmon-sim, which dwmon runs from its own folder.
foreach(_dwmon dwmon dwmon_sim)
  if(TARGET ${_dwmon})
    if(NOT WIN32)
      file(RELATIVE_PATH _rpath "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
      set_target_properties(${_dwmon} PROPERTIES INSTALL_RPATH "$ORIGIN/${_rpath}")
    endif()
    install(TARGETS ${_dwmon} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  endif()
endforeach()

# The Python package, which finds the library below the prefix it is installed in
# (PYTHONPATH=<prefix>/lib/python3/dist-packages, or a system's own dist-packages).
install(DIRECTORY "${PROJECT_SOURCE_DIR}/bindings/python/src/devwatch" DESTINATION "${DEVWATCH_INSTALL_PYTHONDIR}"
        PATTERN "__pycache__" EXCLUDE)

# The documents, and the examples with their scenario files.
file(GLOB _dw_docs "${PROJECT_SOURCE_DIR}/docs/*.md")
install(FILES "${PROJECT_SOURCE_DIR}/README.md" ${_dw_docs} DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/" DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")
