// The Magnification API as the Magnifier capturer calls it. On Windows the
// functions are this library's own, forwarding to Magnification.dll loaded
// at run time from the system directory, so that the library loads where
// the API is missing; elsewhere they are the simulated ones.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#include <magnification.h>

// What the MinGW-w64 header leaves out.
#ifndef WC_MAGNIFIERW
#define WC_MAGNIFIERW L"Magnifier"
#endif
#ifndef MS_SHOWMAGNIFIEDCURSOR
#define MS_SHOWMAGNIFIEDCURSOR 0x0001L
typedef BOOL(CALLBACK* MagImageScalingCallback)(HWND hwnd, void* srcdata,
                                                MAGIMAGEHEADER srcheader, void* destdata,
                                                MAGIMAGEHEADER destheader, RECT unclipped,
                                                RECT clipped, HRGN dirty);
#endif

// Each fails, with ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND as the last
// error, where Magnification.dll or any one of these functions is missing.
BOOL WINAPI MagInitialize();
BOOL WINAPI MagUninitialize();
BOOL WINAPI MagSetImageScalingCallback(HWND hwnd, MagImageScalingCallback callback);
BOOL WINAPI MagSetWindowSource(HWND hwnd, RECT rect);
BOOL WINAPI MagSetWindowFilterList(HWND hwnd, DWORD dwFilterMode, int count, HWND* pHWND);
#endif
