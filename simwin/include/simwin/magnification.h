// Stand-in Magnification API declarations, and the Kernel32 thread-local
// storage whose only user is the Magnifier capturer's frame hand-off.
#pragma once

#include "com.h"
#include "types.h"
#include "user.h"

SIMWIN_HANDLE(HRGN);

typedef GUID WICPixelFormatGUID;
// The one format the Magnification API hands to image-scaling callbacks.
extern const GUID GUID_WICPixelFormat32bppRGBA;

#define WC_MAGNIFIERW L"Magnifier"
#define MS_SHOWMAGNIFIEDCURSOR 0x0001L
#define MW_FILTERMODE_EXCLUDE 0
#define MW_FILTERMODE_INCLUDE 1

typedef struct tagMAGIMAGEHEADER {
  UINT width;
  UINT height;
  WICPixelFormatGUID format;
  UINT stride;
  UINT offset;
  SIZE_T cbSize;
} MAGIMAGEHEADER, *PMAGIMAGEHEADER;

typedef BOOL(CALLBACK* MagImageScalingCallback)(HWND hwnd, void* srcdata,
                                                MAGIMAGEHEADER srcheader, void* destdata,
                                                MAGIMAGEHEADER destheader, RECT unclipped,
                                                RECT clipped, HRGN dirty);

BOOL WINAPI MagInitialize();
BOOL WINAPI MagUninitialize();
BOOL WINAPI MagSetImageScalingCallback(HWND hwnd, MagImageScalingCallback callback);
BOOL WINAPI MagSetWindowSource(HWND hwnd, RECT rect);
BOOL WINAPI MagSetWindowFilterList(HWND hwnd, DWORD dwFilterMode, int count, HWND* pHWND);

#define TLS_OUT_OF_INDEXES ((DWORD)0xFFFFFFFF)

DWORD WINAPI TlsAlloc();
LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex);
BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);

// The calls of this area that tests can replace (see overrides.h).
#define SIMWIN_MAGNIFICATION_FUNCTIONS(X) \
  X(MagInitialize) \
  X(MagUninitialize) \
  X(MagSetImageScalingCallback) \
  X(MagSetWindowSource) \
  X(MagSetWindowFilterList) \
  X(TlsAlloc) \
  X(TlsGetValue) \
  X(TlsSetValue)
