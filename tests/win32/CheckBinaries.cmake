# What the Windows build ships: the files in bin/, the operations their
# export tables offer, each of the build's architecture (PE32 for i686,
# PE32+ for x86-64) and no MinGW runtime DLL needed beside them.
#   cmake -DBIN_DIR=<build>/bin -DOBJDUMP=<objdump> -DPE_FORMAT=PE32|PE32+
#         -P CheckBinaries.cmake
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
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Appends to `failures` each name in ARGN that the file does not export.
function(expect_exports file)
  exports_of(${file} names)
  foreach(name IN LISTS ARGN)
    if(NOT name IN_LIST names)
      list(APPEND failures "${file} does not export ${name}")
    endif()
  endforeach()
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
  file(READ ${CMAKE_CURRENT_LIST_DIR}/../../capture/include/zt_capture.h header)
  string(REGEX MATCHALL "ZT_CALL (zt_[a-z_]+)\\(" declared "${header}")
  list(TRANSFORM declared REPLACE "ZT_CALL (zt_[a-z_]+)\\(" "\\1")
  if(NOT zt_capturer_open IN_LIST declared)
    list(APPEND failures "the declarations of zt_capture.h could not be read")
  endif()
  expect_exports(ZTWinScreenCapture.dll ${declared})
  exports_of(ZTWinScreenCapture.dll names)
  foreach(name IN LISTS names)
    if(name MATCHES "zt_" AND NOT name IN_LIST declared)
      list(APPEND failures "ZTWinScreenCapture.dll exports ${name}, which zt_capture.h does not declare")
    endif()
  endforeach()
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
