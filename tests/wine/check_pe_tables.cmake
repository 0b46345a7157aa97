# Checks a built program's or DLL's import and export tables, as objdump -p shows them:
#   - every imported DLL is one of the system's own (the runtimes are linked in), or one named
#     in ALSO_IMPORTS (a program may import devwatch.dll);
#   - with DW_EXPORTS set, the exports are exactly the documented functions (the DW_ and the
#     devwatch_ ones), under their undecorated names; with DWSIM_EXPORTS set as well, the
#     simulator's functions of devwatch_sim.h beside them (devwatch_sim.dll).
# Usage: cmake -DOBJDUMP=<objdump> -DFILE=<file> [-DALSO_IMPORTS=<dll>] [-DDW_EXPORTS=ON]
#        [-DDWSIM_EXPORTS=ON] -P check_pe_tables.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT OBJDUMP OR NOT FILE)
  message(FATAL_ERROR "OBJDUMP and FILE must be given")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${FILE}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed (${status})")
endif()
string(REPLACE "\r" "" dump "${dump}")
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(allowed_imports KERNEL32.DLL USER32.DLL SETUPAPI.DLL CFGMGR32.DLL MSVCRT.DLL)
foreach(name IN LISTS ALSO_IMPORTS)
  string(TOUPPER "${name}" upper)
  list(APPEND allowed_imports "${upper}")
endforeach()
set(expected_exports DW_Init DW_RegisterNotification DW_RegisterNotificationObject DW_Uninit
                     DW_UnregisterNotification DW_UnregisterNotificationObject DW_UsbInfoList DW_UsbInfos
                     devwatch_close devwatch_get_details devwatch_list devwatch_open devwatch_status_name
                     devwatch_subscribe devwatch_unsubscribe devwatch_version)
if(DWSIM_EXPORTS)
  list(APPEND expected_exports DWSIM_AnsiCodePage DWSIM_CallCount DWSIM_LoadScenarioFile DWSIM_LoadScenarioText
                               DWSIM_Plug DWSIM_Reset DWSIM_ResetCallCounts DWSIM_RewindTimeline DWSIM_RunTimeline
                               DWSIM_Step DWSIM_StopTimeline DWSIM_TimelineLength DWSIM_TimelinePosition DWSIM_Unplug)
endif()

set(imports)
set(exports)
set(in_names FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" name)
    list(APPEND imports "${name}")
  endif()
  # The export names follow the "[Ordinal/Name Pointer] Table" heading, one "[ n] Name" a line,
  # up to the first line of another shape.
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names TRUE)
  elseif(in_names)
    if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      string(STRIP "${CMAKE_MATCH_1}" name)
      list(APPEND exports "${name}")
    else()
      set(in_names FALSE)
    endif()
  endif()
endforeach()

set(failures)
if(NOT imports)
  list(APPEND failures "no import table found")
endif()
foreach(name IN LISTS imports)
  string(TOUPPER "${name}" upper)
  if(NOT upper IN_LIST allowed_imports AND NOT upper MATCHES "^API-MS-WIN-")
    list(APPEND failures "imports ${name}, which is not a system DLL")
  endif()
endforeach()

if(DW_EXPORTS)
  list(SORT exports)
  list(SORT expected_exports)
  if(NOT exports STREQUAL expected_exports)
    string(REPLACE ";" " " got "${exports}")
    string(REPLACE ";" " " want "${expected_exports}")
    list(APPEND failures "exports are [${got}], expected [${want}]")
  endif()
endif()

if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "${FILE}:\n  ${text}")
endif()
string(REPLACE ";" " " text "${imports}")
message(STATUS "imports: ${text}")
