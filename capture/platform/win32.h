// The one place the capture code meets the platform: the SDK on Windows,
// the simulated desktop elsewhere.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <imm.h>
#include <tlhelp32.h>
#else
#include <simwin/win32.h>
#endif
