# What a newcomer does with the README: install the build, build the example
# host against the installed package, run it and find its frame on disk.
# TOOLCHAIN is the build's own toolchain file, so the host is of the build's
# architecture; OTHER_TOOLCHAIN, the other architecture's, must not take it.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWINE_RUN=... -DTOOLCHAIN=...
#         -DOTHER_TOOLCHAIN=... -P ExampleHost.cmake
set(prefix ${BUILD_DIR}/install)
set(example ${BUILD_DIR}/example)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${prefix} ${example})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f bin/ZTWinScreenCapture.dll bin/ScaleSentry.dll bin/ZTMonitorDpi.exe
          lib/ZTWinScreenCapture.dll.a lib/ZTWinScreenCapture.lib lib/ZTWinScreenCapture.def
          include/ZTWinScreenCapture.h include/ZTGDIScreenCapture.h
          include/zt_capture.h
          lib/cmake/ZTWinScreenCapture/ZTWinScreenCaptureConfig.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "the install lacks ${f}")
  endif()
endforeach()
run("configuring the example" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${example}
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${prefix})
run("building the example" ${CMAKE_COMMAND} --build ${example})
if(NOT EXISTS ${example}/ZTMonitorDpi.exe)
  message(FATAL_ERROR "the example's build folder lacks ZTMonitorDpi.exe")
endif()
# The C++ host and the C host each write one 320 x 240 frame.
math(EXPR expected "14 + 40 + 320 * 240 * 4")
foreach(host capture_example capture_example_c)
  run("running ${host}" ${WINE_RUN} ${example}/${host}.exe Z:${example}/${host}.bmp)
  message("${last_output}")
  file(SIZE ${example}/${host}.bmp size)
  if(NOT size EQUAL expected)
    message(FATAL_ERROR "${host}.bmp has ${size} bytes, expected ${expected}")
  endif()
endforeach()

# A host of the other architecture could not load these DLLs: its
# find_package passes the package over.
file(REMOVE_RECURSE ${example}-other)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${example}-other
                -DCMAKE_TOOLCHAIN_FILE=${OTHER_TOOLCHAIN} -DCMAKE_PREFIX_PATH=${prefix}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result EQUAL 0 OR NOT out MATCHES "version: [0-9.]+ \\((32|64)bit\\)")
  message(FATAL_ERROR "the other architecture's toolchain took the package:\n${out}")
endif()
