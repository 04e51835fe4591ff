// Package ztcapture captures a monitor, a desktop rectangle or one window
// through ZTWinScreenCapture.dll's C interface (zt_capture.h), with package
// syscall and no cgo, for 32-bit (windows/386) and 64-bit (windows/amd64)
// programs.
//
// The DLL of the program's architecture, with ScaleSentry.dll and
// ZTMonitorDpi.exe beside it, is loaded by name at the first New: Windows
// looks in the program's folder first.
//
// A Capturer is driven from one goroutine at a time. Windows are owned by
// the thread that makes them, so a goroutine that opens a window capture, or
// any Magnifier capturer, calls runtime.LockOSThread first and pumps that
// thread's messages as a Windows program does.
//
// The library's mouse hook thread, started with the first capturer,
// prints two lines on the process's standard output.
package ztcapture
