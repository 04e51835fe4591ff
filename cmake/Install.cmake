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
