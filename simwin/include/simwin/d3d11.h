// Stand-in Direct3D 11 and DXGI 1.2 declarations: device creation, staging
// textures and desktop duplication. Only the members that the library
// calls; the SDK's interfaces have more.
#pragma once

#include <cstdint>

#include "com.h"
#include "types.h"

// ---- Interface ids ---------------------------------------------------------------
// __uuidof(Interface), as MinGW-w64 and MSVC spell it, for the interfaces
// that declare their id with SIMWIN_INTERFACE_ID.
namespace simwin {
template <class Interface>
struct InterfaceId;
}
#ifndef __uuidof
#define __uuidof(type) (::simwin::InterfaceId<type>::value)
#endif
#define SIMWIN_INTERFACE_ID(type, d1, d2, d3, ...)      \
  template <>                                           \
  struct simwin::InterfaceId<type> {                    \
    static constexpr GUID value{d1, d2, d3, {__VA_ARGS__}}; \
  }

#ifndef SIMWIN_HMONITOR_DEFINED
#define SIMWIN_HMONITOR_DEFINED
SIMWIN_HANDLE(HMONITOR);
#endif

// ---- Result codes (winerror.h) -------------------------------------------------------
#define SIMWIN_DXGI_ERROR(code) ((HRESULT)(int32_t)(0x887A0000u | (uint32_t)(code)))
#define DXGI_ERROR_INVALID_CALL SIMWIN_DXGI_ERROR(0x01)
#define DXGI_ERROR_NOT_FOUND SIMWIN_DXGI_ERROR(0x02)
#define DXGI_ERROR_MORE_DATA SIMWIN_DXGI_ERROR(0x03)
#define DXGI_ERROR_UNSUPPORTED SIMWIN_DXGI_ERROR(0x04)
#define DXGI_ERROR_DEVICE_REMOVED SIMWIN_DXGI_ERROR(0x05)
#define DXGI_ERROR_NOT_CURRENTLY_AVAILABLE SIMWIN_DXGI_ERROR(0x22)
#define DXGI_ERROR_ACCESS_LOST SIMWIN_DXGI_ERROR(0x26)
#define DXGI_ERROR_WAIT_TIMEOUT SIMWIN_DXGI_ERROR(0x27)
#ifndef E_ACCESSDENIED
#define E_ACCESSDENIED ((HRESULT)(int32_t)0x80070005u)
#endif

// ---- DXGI types --------------------------------------------------------------------------
typedef enum DXGI_FORMAT {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
} DXGI_FORMAT;

typedef enum DXGI_COLOR_SPACE_TYPE {
  DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 = 0,
  DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709 = 1,
  DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 = 12,
} DXGI_COLOR_SPACE_TYPE;

typedef struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
} DXGI_SAMPLE_DESC;

typedef enum DXGI_MODE_ROTATION {
  DXGI_MODE_ROTATION_UNSPECIFIED = 0,
  DXGI_MODE_ROTATION_IDENTITY = 1,
  DXGI_MODE_ROTATION_ROTATE90 = 2,
  DXGI_MODE_ROTATION_ROTATE180 = 3,
  DXGI_MODE_ROTATION_ROTATE270 = 4,
} DXGI_MODE_ROTATION;

typedef struct DXGI_OUTPUT_DESC {
  WCHAR DeviceName[32];
  RECT DesktopCoordinates;
  BOOL AttachedToDesktop;
  DXGI_MODE_ROTATION Rotation;
  HMONITOR Monitor;
} DXGI_OUTPUT_DESC;

typedef struct DXGI_OUTPUT_DESC1 {
  WCHAR DeviceName[32];
  RECT DesktopCoordinates;
  BOOL AttachedToDesktop;
  DXGI_MODE_ROTATION Rotation;
  HMONITOR Monitor;
  UINT BitsPerColor;
  DXGI_COLOR_SPACE_TYPE ColorSpace;
  FLOAT RedPrimary[2];
  FLOAT GreenPrimary[2];
  FLOAT BluePrimary[2];
  FLOAT WhitePoint[2];
  FLOAT MinLuminance;
  FLOAT MaxLuminance;
  FLOAT MaxFullFrameLuminance;
} DXGI_OUTPUT_DESC1;

typedef enum DXGI_ADAPTER_FLAG {
  DXGI_ADAPTER_FLAG_NONE = 0,
  DXGI_ADAPTER_FLAG_REMOTE = 1,
  DXGI_ADAPTER_FLAG_SOFTWARE = 2,
} DXGI_ADAPTER_FLAG;

typedef struct DXGI_ADAPTER_DESC {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
} DXGI_ADAPTER_DESC;

typedef struct DXGI_ADAPTER_DESC1 {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  UINT Flags;
} DXGI_ADAPTER_DESC1;

#define DXGI_MAP_READ 0x1u

typedef struct DXGI_MAPPED_RECT {
  INT Pitch;
  BYTE* pBits;
} DXGI_MAPPED_RECT;

typedef enum DXGI_OUTDUPL_POINTER_SHAPE_TYPE {
  DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME = 1,
  DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR = 2,
  DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR = 4,
} DXGI_OUTDUPL_POINTER_SHAPE_TYPE;

typedef struct DXGI_OUTDUPL_POINTER_SHAPE_INFO {
  UINT Type;
  UINT Width;
  UINT Height;
  UINT Pitch;
  POINT HotSpot;
} DXGI_OUTDUPL_POINTER_SHAPE_INFO;

typedef struct DXGI_OUTDUPL_POINTER_POSITION {
  POINT Position;
  BOOL Visible;
} DXGI_OUTDUPL_POINTER_POSITION;

typedef struct DXGI_OUTDUPL_MOVE_RECT {
  POINT SourcePoint;
  RECT DestinationRect;
} DXGI_OUTDUPL_MOVE_RECT;

typedef struct DXGI_OUTDUPL_FRAME_INFO {
  LARGE_INTEGER LastPresentTime;
  LARGE_INTEGER LastMouseUpdateTime;
  UINT AccumulatedFrames;
  BOOL RectsCoalesced;
  BOOL ProtectedContentMaskedOut;
  DXGI_OUTDUPL_POINTER_POSITION PointerPosition;
  UINT TotalMetadataBufferSize;
  UINT PointerShapeBufferSize;
} DXGI_OUTDUPL_FRAME_INFO;

// ---- Direct3D 11 types ---------------------------------------------------------------------
typedef enum D3D_DRIVER_TYPE {
  D3D_DRIVER_TYPE_UNKNOWN = 0,
  D3D_DRIVER_TYPE_HARDWARE = 1,
  D3D_DRIVER_TYPE_REFERENCE = 2,
  D3D_DRIVER_TYPE_NULL = 3,
  D3D_DRIVER_TYPE_SOFTWARE = 4,
  D3D_DRIVER_TYPE_WARP = 5,
} D3D_DRIVER_TYPE;

typedef enum D3D_FEATURE_LEVEL {
  D3D_FEATURE_LEVEL_9_1 = 0x9100,
  D3D_FEATURE_LEVEL_9_2 = 0x9200,
  D3D_FEATURE_LEVEL_9_3 = 0x9300,
  D3D_FEATURE_LEVEL_10_0 = 0xa000,
  D3D_FEATURE_LEVEL_10_1 = 0xa100,
  D3D_FEATURE_LEVEL_11_0 = 0xb000,
} D3D_FEATURE_LEVEL;

#define D3D11_SDK_VERSION 7

typedef enum D3D11_USAGE {
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3,
} D3D11_USAGE;

typedef enum D3D11_BIND_FLAG {
  D3D11_BIND_SHADER_RESOURCE = 0x8,
  D3D11_BIND_RENDER_TARGET = 0x20,
} D3D11_BIND_FLAG;

typedef enum D3D11_CPU_ACCESS_FLAG {
  D3D11_CPU_ACCESS_WRITE = 0x10000,
  D3D11_CPU_ACCESS_READ = 0x20000,
} D3D11_CPU_ACCESS_FLAG;

typedef struct D3D11_TEXTURE2D_DESC {
  UINT Width;
  UINT Height;
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
} D3D11_TEXTURE2D_DESC;

typedef struct D3D11_BOX {
  UINT left;
  UINT top;
  UINT front;
  UINT right;
  UINT bottom;
  UINT back;
} D3D11_BOX;

typedef struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem;
  UINT SysMemPitch;
  UINT SysMemSlicePitch;
} D3D11_SUBRESOURCE_DATA;

// ---- Interfaces ------------------------------------------------------------------------------
struct IDXGIObject : public IUnknown {};
struct IDXGIDeviceSubObject : public IDXGIObject {};
struct IDXGIResource : public IDXGIDeviceSubObject {};

struct IDXGISurface : public IDXGIDeviceSubObject {
  STDMETHOD(Map)(DXGI_MAPPED_RECT* pLockedRect, UINT MapFlags) = 0;
  STDMETHOD(Unmap)() = 0;
};

struct IDXGIOutputDuplication : public IDXGIObject {
  STDMETHOD(AcquireNextFrame)(UINT TimeoutInMilliseconds, DXGI_OUTDUPL_FRAME_INFO* pFrameInfo,
                              IDXGIResource** ppDesktopResource) = 0;
  STDMETHOD(GetFrameDirtyRects)(UINT DirtyRectsBufferSize, RECT* pDirtyRectsBuffer,
                                UINT* pDirtyRectsBufferSizeRequired) = 0;
  STDMETHOD(GetFrameMoveRects)(UINT MoveRectsBufferSize, DXGI_OUTDUPL_MOVE_RECT* pMoveRectBuffer,
                               UINT* pMoveRectsBufferSizeRequired) = 0;
  STDMETHOD(GetFramePointerShape)(UINT PointerShapeBufferSize, void* pPointerShapeBuffer,
                                  UINT* pPointerShapeBufferSizeRequired,
                                  DXGI_OUTDUPL_POINTER_SHAPE_INFO* pPointerShapeInfo) = 0;
  STDMETHOD(ReleaseFrame)() = 0;
};

struct IDXGIOutput : public IDXGIObject {
  STDMETHOD(GetDesc)(DXGI_OUTPUT_DESC* pDesc) = 0;
};

struct IDXGIOutput1 : public IDXGIOutput {
  STDMETHOD(DuplicateOutput)(IUnknown* pDevice, IDXGIOutputDuplication** ppOutputDuplication) = 0;
};

// The SDK's IDXGIOutput5 derives from IDXGIOutput4, 3 and 2, whose members
// the library does not call.
struct IDXGIOutput5 : public IDXGIOutput1 {
  STDMETHOD(DuplicateOutput1)(IUnknown* pDevice, UINT Flags, UINT SupportedFormatsCount,
                              const DXGI_FORMAT* pSupportedFormats,
                              IDXGIOutputDuplication** ppOutputDuplication) = 0;
};

struct IDXGIOutput6 : public IDXGIOutput5 {
  STDMETHOD(GetDesc1)(DXGI_OUTPUT_DESC1* pDesc) = 0;
};

struct IDXGIAdapter : public IDXGIObject {
  STDMETHOD(EnumOutputs)(UINT Output, IDXGIOutput** ppOutput) = 0;
  STDMETHOD(GetDesc)(DXGI_ADAPTER_DESC* pDesc) = 0;
};

struct IDXGIAdapter1 : public IDXGIAdapter {
  STDMETHOD(GetDesc1)(DXGI_ADAPTER_DESC1* pDesc) = 0;
};

struct IDXGIFactory : public IDXGIObject {};

struct IDXGIFactory1 : public IDXGIFactory {
  STDMETHOD(EnumAdapters1)(UINT Adapter, IDXGIAdapter1** ppAdapter) = 0;
};

struct IDXGIDevice : public IDXGIObject {
  STDMETHOD(GetParent)(REFIID riid, void** ppParent) = 0;
};

struct ID3D11DeviceChild : public IUnknown {};
struct ID3D11Resource : public ID3D11DeviceChild {};

struct ID3D11Texture2D : public ID3D11Resource {
  STDMETHOD_(void, GetDesc)(D3D11_TEXTURE2D_DESC* pDesc) = 0;
};

struct ID3D11DeviceContext : public ID3D11DeviceChild {
  STDMETHOD_(void, CopySubresourceRegion)(ID3D11Resource* pDstResource, UINT DstSubresource,
                                          UINT DstX, UINT DstY, UINT DstZ,
                                          ID3D11Resource* pSrcResource, UINT SrcSubresource,
                                          const D3D11_BOX* pSrcBox) = 0;
  STDMETHOD_(void, CopyResource)(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) = 0;
  STDMETHOD_(void, UpdateSubresource)(ID3D11Resource* pDstResource, UINT DstSubresource,
                                      const D3D11_BOX* pDstBox, const void* pSrcData,
                                      UINT SrcRowPitch, UINT SrcDepthPitch) = 0;
};

// A Direct3D 11 device's lock around its immediate context (d3d10.h).
struct ID3D10Multithread : public IUnknown {
  STDMETHOD_(void, Enter)() = 0;
  STDMETHOD_(void, Leave)() = 0;
  STDMETHOD_(BOOL, SetMultithreadProtected)(BOOL bMTProtect) = 0;
  STDMETHOD_(BOOL, GetMultithreadProtected)() = 0;
};

struct ID3D11Device : public IUnknown {
  STDMETHOD(CreateTexture2D)(const D3D11_TEXTURE2D_DESC* pDesc,
                             const D3D11_SUBRESOURCE_DATA* pInitialData,
                             ID3D11Texture2D** ppTexture2D) = 0;
};

SIMWIN_INTERFACE_ID(IDXGIDevice, 0x54ec77fa, 0x1377, 0x44e6, 0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44,
                    0xc8, 0x4c);
SIMWIN_INTERFACE_ID(IDXGIAdapter, 0x2411e7e1, 0x12ac, 0x4ccf, 0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53,
                    0x4d, 0xc0);
SIMWIN_INTERFACE_ID(IDXGIAdapter1, 0x29038f61, 0x3839, 0x4626, 0x91, 0xfd, 0x08, 0x68, 0x79, 0x01,
                    0x1a, 0x05);
SIMWIN_INTERFACE_ID(IDXGIFactory1, 0x770aae78, 0xf26f, 0x4dba, 0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1,
                    0xb3, 0x87);
SIMWIN_INTERFACE_ID(IDXGIOutput, 0xae02eedb, 0xc735, 0x4690, 0x8d, 0x52, 0x5a, 0x8d, 0xc2, 0x02,
                    0x13, 0xaa);
SIMWIN_INTERFACE_ID(IDXGIOutput1, 0x00cddea8, 0x939b, 0x4b83, 0xa3, 0x40, 0xa6, 0x85, 0x22, 0x66,
                    0x66, 0xcc);
SIMWIN_INTERFACE_ID(IDXGIOutput5, 0x80a07424, 0xab52, 0x42eb, 0x83, 0x3c, 0x0c, 0x42, 0xfd, 0x28,
                    0x2d, 0x98);
SIMWIN_INTERFACE_ID(IDXGIOutput6, 0x068346e8, 0xaaec, 0x4b84, 0xad, 0xd7, 0x13, 0x7f, 0x51, 0x3f,
                    0x77, 0xa1);
SIMWIN_INTERFACE_ID(IDXGIResource, 0x035f3ab4, 0x482e, 0x4e50, 0xb4, 0x1f, 0x8a, 0x7f, 0x8b, 0xd8,
                    0x96, 0x0b);
SIMWIN_INTERFACE_ID(IDXGISurface, 0xcafcb56c, 0x6ac3, 0x4889, 0xbf, 0x47, 0x9e, 0x23, 0xbb, 0xd2,
                    0x60, 0xec);
SIMWIN_INTERFACE_ID(IDXGIOutputDuplication, 0x191cfac3, 0xa341, 0x470d, 0xb2, 0x6e, 0xa8, 0x64,
                    0xf4, 0x28, 0x31, 0x9c);
SIMWIN_INTERFACE_ID(ID3D11Texture2D, 0x6f15aaf2, 0xd208, 0x4e89, 0x9a, 0xb4, 0x48, 0x95, 0x35,
                    0xd3, 0x4f, 0x9c);
SIMWIN_INTERFACE_ID(ID3D10Multithread, 0x9b7e4e00, 0x342c, 0x4106, 0xa1, 0x9f, 0x4f, 0x27, 0x04,
                    0xf6, 0x89, 0xf0);
SIMWIN_INTERFACE_ID(ID3D11Device, 0xdb6f6ddb, 0xac77, 0x4e88, 0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb,
                    0xf1, 0x40);

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType,
                                 HMODULE Software, UINT Flags,
                                 const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels,
                                 UINT SDKVersion, ID3D11Device** ppDevice,
                                 D3D_FEATURE_LEVEL* pFeatureLevel,
                                 ID3D11DeviceContext** ppImmediateContext);

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory);

// The calls of this area that tests can replace (see overrides.h); the
// interface methods have their own switches in control_dxgi.h.
#define SIMWIN_DXGI_FUNCTIONS(X) X(D3D11CreateDevice) X(CreateDXGIFactory1)
