# clang for the MSVC ABI, linking through lld-link, with no Windows SDK or C
# runtime at hand: ZT_MSVC_TRIPLE is i686-pc-windows-msvc or
# x86_64-pc-windows-msvc.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${ZT_MSVC_TRIPLE})
set(CMAKE_AR llvm-ar)
set(CMAKE_RC_COMPILER llvm-rc)
set(CMAKE_MT llvm-mt)
# The host names its system libraries itself.
set(CMAKE_C_STANDARD_LIBRARIES "")
# No runtime to link a test program with.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZT_MSVC_TRIPLE)
