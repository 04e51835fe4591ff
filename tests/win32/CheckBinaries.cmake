# What the Windows build ships: the files in bin/, the operations their
# export tables offer, each of the build's architecture (PE32 for i686,
# PE32+ for x86-64) and no MinGW runtime DLL needed beside them.
# The .def beside the import libraries names exactly the DLL's C exports.
#   cmake -DBIN_DIR=<build>/bin -DLIB_DIR=<build>/lib -DOBJDUMP=<objdump>
#         -DPE_FORMAT=PE32|PE32+ -P CheckBinaries.cmake
cmake_minimum_required(VERSION 3.20)
set(failures "")

function(objdump_of file out)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The names in a binary's export table.
function(exports_of file out)
  objdump_of(${BIN_DIR}/${file} text)
  string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" rows "${text}")
  set(names "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\t\\[ *[0-9]+\\] " "" name "${row}")
    # The export address table's rows ("+base[ 1] d600 Export RVA") name nothing.
    if(NOT name MATCHES "^\\+base\\[")
      list(APPEND names "${name}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Appends to `failures` "<name> <text>" for each name of the list variable
# `each_var` that the list variable `within_var` lacks.
function(expect_within each_var within_var text)
  foreach(name IN LISTS ${each_var})
    if(NOT name IN_LIST ${within_var})
      list(APPEND failures "${name} ${text}")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Appends to `failures` each name in ARGN that the file does not export.
function(expect_exports file)
  exports_of(${file} exported)
  set(expected ${ARGN})
  expect_within(expected exported "is not exported by ${file}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(file ZTWinScreenCapture.dll ScaleSentry.dll ZTMonitorDpi.exe)
  if(NOT EXISTS ${BIN_DIR}/${file})
    list(APPEND failures "${BIN_DIR} has no ${file}")
  endif()
endforeach()

if(failures STREQUAL "")
  set(base _ZN18ZTWinScreenCapture)
  expect_exports(ZTWinScreenCapture.dll
    ${base}C1Ev ${base}C2Ev ${base}D0Ev ${base}D1Ev ${base}D2Ev
    ${base}16SetCursorVisibleEb
    ${base}15SetExtendScreenEb
    ${base}14SetMonitorNameERKNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEE
    ${base}18SetMonitorTargetIdEj
    ${base}12SetStartTimeEx
    ${base}19RunDpiMonitorServerEv
    # Protected: back ends built outside the DLL derive from the base.
    ${base}9InitParamEP6HWND__7tagRECT
    ${base}14WinSizeChangedEv
    ${base}13SaveImageInfoER3BMP
    ${base}13GetImageWidthEv
    ${base}14GetImageHeightEv
    ${base}14GetDisplayNameB5cxx11Ev
    ${base}16GetMonitorOriginEv)
  # Every function the C header declares, under its own name: no leading
  # underscore, no @bytes of a stdcall, in the 32-bit DLL as in the 64-bit.
  include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CInterface.cmake)
  zt_c_interface_functions(${CMAKE_CURRENT_LIST_DIR}/../../capture/include/zt_capture.h declared)
  if(NOT zt_capturer_open IN_LIST declared)
    list(APPEND failures "the declarations of zt_capture.h could not be read")
  endif()
  expect_exports(ZTWinScreenCapture.dll ${declared})
  # The C exports (every name that is not C++'s) are the header's, and the
  # .def of the MSVC import library names exactly them.
  exports_of(ZTWinScreenCapture.dll names)
  list(FILTER names EXCLUDE REGEX "^_Z")
  expect_within(names declared "is exported by ZTWinScreenCapture.dll, not declared by zt_capture.h")
  set(def ${LIB_DIR}/ZTWinScreenCapture.def)
  if(NOT EXISTS ${def} OR NOT EXISTS ${LIB_DIR}/ZTWinScreenCapture.lib)
    list(APPEND failures "${LIB_DIR} has no ZTWinScreenCapture.def and .lib")
  else()
    zt_def_exports(${def} in_def)
    expect_within(names in_def "is exported by ZTWinScreenCapture.dll, missing in its .def")
    expect_within(in_def names "is in ZTWinScreenCapture.def, not exported by the DLL")
  endif()
  set(client _ZN16DpiMonitorClient)
  expect_exports(ScaleSentry.dll
    ${client}C1Ev ${client}D1Ev
    ${client}10AccessLinkEv
    ${client}11SetCallBackESt8functionIFvjEE)

  objdump_of(${BIN_DIR}/ZTMonitorDpi.exe helper)
  if(NOT helper MATCHES "Subsystem\t+00000002")
    list(APPEND failures "ZTMonitorDpi.exe is not a GUI-subsystem program")
  endif()
endif()

file(GLOB binaries ${BIN_DIR}/*.dll ${BIN_DIR}/*.exe)
foreach(binary IN LISTS binaries)
  objdump_of(${binary} text)
  get_filename_component(name ${binary} NAME)
  string(REGEX MATCH "\nMagic\t+[0-9a-f]+\t\\(([^)]+)\\)" magic "${text}")
  if(NOT CMAKE_MATCH_1 STREQUAL PE_FORMAT)
    list(APPEND failures "${name} is not ${PE_FORMAT} but ${CMAKE_MATCH_1}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${text}")
  foreach(import IN LISTS imports)
    string(TOLOWER "${import}" lower)
    if(lower MATCHES "libgcc|libstdc\\+\\+|libwinpthread")
      list(APPEND failures "${name} needs a MinGW runtime DLL: ${import}")
    endif()
  endforeach()
endforeach()

if(NOT failures STREQUAL "")
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The Windows binaries are not as shipped:\n  ${text}")
endif()
list(LENGTH binaries count)
message(STATUS "bin/ holds the shipped binaries; ${count} checked: ${PE_FORMAT}, no runtime DLLs")
