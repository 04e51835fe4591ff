# An MSVC-ABI host of the installed package: MsvcHostTest.c compiled by clang
# for TRIPLE, linked by lld-link with its defaults against
# lib/ZTWinScreenCapture.lib (no C runtime, import libraries of kernel32 and
# user32 made here); then the same source as a CMake project builds it,
# through find_package and ZTWinScreenCapture::c. Both run under Wine beside
# the installed DLLs. Fails when a link does: a 32-bit import library
# without SAFESEH-compatible members is refused here.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWINE_RUN=... -DTRIPLE=... -DCLANG=...
#         -DLLD_LINK=... -DDLLTOOL=... -DVERSION=... -P MsvcHost.cmake
set(prefix ${BUILD_DIR}/install-msvc-host)
set(out ${BUILD_DIR}/msvc-host)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  message("${output}")
endfunction()

file(REMOVE_RECURSE ${prefix} ${out})
file(MAKE_DIRECTORY ${out})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What the host calls of Windows, with the argument bytes of each __stdcall
# function (wsprintf's family aside) that a 32-bit import names.
set(kernel32 ExitProcess@4 GetModuleHandleW@4 GetStdHandle@4 GetTickCount@0 Sleep@4
    WriteFile@20 lstrcmpA@8 lstrlenA@4)
set(user32 BeginPaint@8 CreateWindowExW@48 DefWindowProcW@16 DestroyWindow@4
    DispatchMessageW@4 EndPaint@8 FillRect@12 GetClientRect@8 GetDesktopWindow@0
    GetSysColor@4 GetSysColorBrush@4 PeekMessageW@20 RegisterClassExW@4 ShowWindow@8
    TranslateMessage@4 UpdateWindow@4 wvsprintfA@12)
if(TRIPLE MATCHES "^i686")
  set(machine i386)
  set(kill_at -k)  # the DLLs export the names without @bytes
  set(arch_define _X86_=1)
  set(define_flags -D_X86_=1)
else()
  set(machine i386:x86-64)
  list(TRANSFORM kernel32 REPLACE "@[0-9]+$" "")
  list(TRANSFORM user32 REPLACE "@[0-9]+$" "")
endif()
foreach(dll kernel32 user32)
  list(JOIN ${dll} "\n  " exports)
  file(WRITE ${out}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n  ${exports}\n")
  run("the import library of ${dll}" ${DLLTOOL} -m ${machine} ${kill_at} -d ${out}/${dll}.def
      -l ${out}/${dll}.lib)
endforeach()

# The MinGW-w64 headers stand in for the Windows SDK's: -fgnuc-version makes
# them take clang for the compiler they know, _X86_ is what the SDK's
# windows.h derives from _M_IX86.
run("compiling the host" ${CLANG} --target=${TRIPLE} -O1 -Wall -Wextra -Werror
    -fno-stack-protector -fgnuc-version=4.2.1 ${define_flags}
    -DZT_EXPECTED_VERSION="${VERSION}" -isystem ${prefix}/include
    -isystem /usr/share/mingw-w64/include
    -c ${SOURCE_DIR}/tests/win32/MsvcHostTest.c -o ${out}/msvc_host.obj)
run("linking the host against lib/ZTWinScreenCapture.lib" ${LLD_LINK} /nologo /nodefaultlib
    /entry:HostMain /subsystem:console /out:${out}/msvc_host.exe ${out}/msvc_host.obj
    ${prefix}/lib/ZTWinScreenCapture.lib ${out}/kernel32.lib ${out}/user32.lib)

# The same host as a CMake project of the MSVC ABI builds it, through the
# package's ZTWinScreenCapture::c.
run("configuring the CMake host" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/win32/msvc-host
    -B ${out}/cmake -DCMAKE_BUILD_TYPE=Release -DZT_MSVC_TRIPLE=${TRIPLE} -DCMAKE_C_COMPILER=${CLANG}
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/tests/win32/msvc-host/clang-msvc.cmake
    -DCMAKE_PREFIX_PATH=${prefix} -DHOST_SOURCE=${SOURCE_DIR}/tests/win32/MsvcHostTest.c
    -DSYSTEM_LIB_DIR=${out} "-DDEFINES=${arch_define}"
    -DVERSION=${VERSION})
run("building the CMake host" ${CMAKE_COMMAND} --build ${out}/cmake)
file(COPY ${out}/cmake/msvc_host_cmake.exe DESTINATION ${out})

file(GLOB shipped ${prefix}/bin/*)
file(COPY ${shipped} DESTINATION ${out})
foreach(host msvc_host msvc_host_cmake)
  run("running ${host}" ${WINE_RUN} ${out}/${host}.exe)
endforeach()
