# Version resources, and the install layout with a package configuration so
# that a host's CMake can say find_package(ZTWinScreenCapture CONFIG).
enable_language(RC)
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

# Adds a version resource describing `target` (built as `file`).
function(zt_version_resource target file type description)
  set(ZT_RC_FILE ${file})
  set(ZT_RC_TYPE ${type})
  set(ZT_RC_DESCRIPTION ${description})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/version-${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

zt_version_resource(ZTWinScreenCapture ZTWinScreenCapture.dll VFT_DLL "Screen capture library")
zt_version_resource(ScaleSentry ScaleSentry.dll VFT_DLL "DPI monitor client")
zt_version_resource(ZTMonitorDpi ZTMonitorDpi.exe VFT_APP "DPI monitor helper")

set_target_properties(ZTWinScreenCapture PROPERTIES EXPORT_NAME capture)
set_target_properties(ZTWinScreenCapture_c PROPERTIES EXPORT_NAME c)
set_target_properties(ScaleSentry PROPERTIES EXPORT_NAME ScaleSentry)
install(TARGETS ZTWinScreenCapture ZTWinScreenCapture_c ScaleSentry ZTMonitorDpi
  EXPORT ZTWinScreenCaptureTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# For MSVC-ABI hosts (MSVC, clang-cl, lld-link) a .def and an MSVC-format
# import library of the C interface; MSVC's own build makes its .lib itself.
# ScaleSentry.dll has none: its interface is C++ of this toolchain.
set(ZT_MSVC_FORMAT_IMPORT_LIBRARY FALSE)
if(NOT MSVC)
  set(ZT_MSVC_FORMAT_IMPORT_LIBRARY TRUE)
  find_program(LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  set(zt_def ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/ZTWinScreenCapture.def)
  set(zt_lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/ZTWinScreenCapture.lib)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(zt_machine i386:x86-64)
  else()
    set(zt_machine i386)
  endif()
  set(zt_header ${PROJECT_SOURCE_DIR}/capture/include/zt_capture.h)
  add_custom_command(OUTPUT ${zt_def} ${zt_lib}
    COMMAND ${CMAKE_COMMAND} -DHEADER=${zt_header} -DDEF=${zt_def} -DLIB=${zt_lib}
            -DDLLTOOL=${LLVM_DLLTOOL} -DMACHINE=${zt_machine}
            -P ${PROJECT_SOURCE_DIR}/cmake/ImportLibrary.cmake
    DEPENDS ${zt_header} ${PROJECT_SOURCE_DIR}/cmake/ImportLibrary.cmake
            ${PROJECT_SOURCE_DIR}/cmake/CInterface.cmake
    COMMENT "Generating ZTWinScreenCapture.def and ZTWinScreenCapture.lib")
  add_custom_target(ZTWinScreenCapture_msvc_lib ALL DEPENDS ${zt_def} ${zt_lib})
  install(FILES ${zt_def} ${zt_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/capture/include/ ${PROJECT_SOURCE_DIR}/scalesentry/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ZTWinScreenCapture)
install(EXPORT ZTWinScreenCaptureTargets NAMESPACE ZTWinScreenCapture:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZTWinScreenCaptureConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ZTWinScreenCaptureConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ZTWinScreenCaptureConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ZTWinScreenCaptureConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ZTWinScreenCaptureConfigVersion.cmake DESTINATION ${config_dir})
