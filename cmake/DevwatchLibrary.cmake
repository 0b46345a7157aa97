# dw_shared_library(<target> BACKEND <backend library> [PLATFORM <platform library>]
#                   DESCRIPTION <text> [SIMULATOR])
# One shared library of the C interface: the api layer over the given backend (api/backend.h:
# dw_backend_windows, with the platform behind the Win32 seam given as PLATFORM, or
# dw_linux_system, the Linux backend with its system part), with the portable subsystems (the static
# libraries that devwatch_core lists, but for this build's dw_platform and backend). The exports
# (DW_ and DWSIM_ functions) and nothing else are visible. Each library made
# here is installed and exported by cmake/DevwatchInstall.cmake, with a pkg-config file of its
# own (the global property DEVWATCH_LIBRARIES lists them), so that a second platform's library
# is one more call. SIMULATOR marks a library on the simulated machine, which exports the DWSIM_
# functions of devwatch_sim.h as well (target property DEVWATCH_SIMULATOR).

function(dw_shared_library target)
  cmake_parse_arguments(ARG "SIMULATOR" "BACKEND;PLATFORM;DESCRIPTION" "" ${ARGN})
  if(NOT ARG_BACKEND OR NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "dw_shared_library(${target}): BACKEND and DESCRIPTION are needed")
  endif()

  # The library's code comes whole from the static subsystem libraries; the one source file is
  # empty (and, on Windows, the version resource).
  set(_empty "${CMAKE_CURRENT_BINARY_DIR}/${target}_shared.cpp")
  file(WRITE "${_empty}" "// The shared library's code comes from the static subsystem libraries.\n")
  set(_sources "${_empty}")
  if(WIN32)
    set(DW_RC_DESCRIPTION "${ARG_DESCRIPTION}")
    set(DW_RC_INTERNAL_NAME "${target}")
    set(DW_RC_FILE_NAME "${target}.dll")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/version_resource.rc.in"
                   "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc" @ONLY)
    list(APPEND _sources "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  endif()

  add_library(${target} SHARED ${_sources})
  target_compile_definitions(${target} PRIVATE DEVWATCH_BUILDING_LIBRARY)
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
                                              "$<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>")

  # The exports, the backend and the platform are taken whole: nothing inside the library
  # refers to the exports, and the backend and platform are this library's choice. The other
  # subsystems follow as archives (by file, so that the platform and backend of the build's
  # own subsystem libraries do not come along; a subsystem the backend does not use adds
  # nothing); the platform target brings the system libraries it needs.
  foreach(_lib dw_api ${ARG_BACKEND} ${ARG_PLATFORM})
    get_target_property(_type ${_lib} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY")
      # One SHELL: group per library: separate LINKER: items would be de-duplicated by CMake,
      # leaving the second library outside --whole-archive.
      target_link_options(${target} PRIVATE "SHELL:-Wl,--whole-archive $<TARGET_FILE:${_lib}> -Wl,--no-whole-archive")
      # Named once more as a file, which adds nothing to the link but has the library linked
      # again whenever the archive changes.
      target_link_libraries(${target} PRIVATE "$<TARGET_FILE:${_lib}>")
      add_dependencies(${target} ${_lib})
    endif()
  endforeach()
  get_target_property(_core devwatch_core INTERFACE_LINK_LIBRARIES)
  foreach(_lib IN LISTS _core)
    if(NOT TARGET ${_lib} OR _lib STREQUAL "dw_platform" OR _lib MATCHES "^dw_backend_")
      continue()
    endif()
    get_target_property(_type ${_lib} TYPE)
    get_target_property(_imported ${_lib} IMPORTED)
    if(_type STREQUAL "STATIC_LIBRARY" AND NOT _imported)
      target_link_libraries(${target} PRIVATE "$<TARGET_FILE:${_lib}>")
      add_dependencies(${target} ${_lib})
    endif()
  endforeach()
  if(ARG_PLATFORM)
    target_link_libraries(${target} PRIVATE ${ARG_PLATFORM} Threads::Threads)
  else()
    # A backend that holds its own system part (Linux) brings the system libraries it needs.
    target_link_libraries(${target} PRIVATE ${ARG_BACKEND} Threads::Threads)
  endif()

  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
    # A module-definition file beside the DLL, from which other toolchains make their own
    # import library (lib /def:<name>.def /machine:x64).
    target_link_options(${target} PRIVATE "LINKER:--output-def,${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
    set_target_properties(${target} PROPERTIES DEVWATCH_DEF_FILE "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
  else()
    # The SONAME carries the major version: lib<name>.so.<major>, with the links
    # lib<name>.so -> lib<name>.so.<major> -> lib<name>.so.<version>.
    set_target_properties(${target} PROPERTIES VERSION "${PROJECT_VERSION}" SOVERSION "${PROJECT_VERSION_MAJOR}")
    set(_map "${PROJECT_SOURCE_DIR}/cmake/devwatch_exports.map")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${_map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_map}")
  endif()
  set_target_properties(${target} PROPERTIES DEVWATCH_DESCRIPTION "${ARG_DESCRIPTION}"
                                             DEVWATCH_SIMULATOR ${ARG_SIMULATOR})
  set_property(GLOBAL APPEND PROPERTY DEVWATCH_LIBRARIES ${target})
endfunction()
