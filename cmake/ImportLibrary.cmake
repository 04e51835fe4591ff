# Writes the DLL's module-definition file from zt_capture.h and makes the
# MSVC-format import library from it with llvm-dlltool. Unlike the GNU
# import library, its members link under /SAFESEH in a 32-bit image.
#   cmake -DHEADER=zt_capture.h -DDEF=out.def -DLIB=out.lib -DDLLTOOL=llvm-dlltool
#         -DMACHINE=i386|i386:x86-64 -P ImportLibrary.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/CInterface.cmake)

zt_c_interface_functions(${HEADER} functions)
if(NOT zt_capturer_create IN_LIST functions)
  message(FATAL_ERROR "no function declarations found in ${HEADER}")
endif()
# The names are undecorated: __cdecl, whose 32-bit symbols (_zt_...) the
# tools derive from them.
list(JOIN functions "\n  " exports)
file(WRITE ${DEF} "LIBRARY ZTWinScreenCapture.dll\nEXPORTS\n  ${exports}\n")
execute_process(COMMAND ${DLLTOOL} -m ${MACHINE} -d ${DEF} -l ${LIB} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} -m ${MACHINE} -d ${DEF} failed")
endif()
