// A desktop duplication of one output, played from a DuplicationScript on
// the device it was made for: each delivered frame is the script's
// pattern in a real Direct3D 11 texture of that device (one texture, made
// at the first frame and refilled for each). Strict as Windows is: no
// acquisition while a frame is held, no release without one, and no frame
// once the output's mode changed.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

#include <optional>
#include <vector>

#include "DuplicationScript.h"

class ScriptedDuplication final : public IDXGIOutputDuplication {
 public:
  // Holds references on output and device until it dies. Its frames are
  // BGRA, or half floats (DXGI_FORMAT_R16G16B16A16_FLOAT, DuplicatedHalves).
  ScriptedDuplication(DuplicationScript& script, IDXGIOutput1* output, ID3D11Device* device,
                      DXGI_FORMAT format);
  ScriptedDuplication(const ScriptedDuplication&) = delete;
  ScriptedDuplication& operator=(const ScriptedDuplication&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override;
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override;
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override;
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;

  void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override;
  // A time-out returns at once: the script does not wait.
  HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* info,
                                             IDXGIResource** resource) override;
  HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT size, RECT* rects, UINT* required) override;
  HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT size, DXGI_OUTDUPL_MOVE_RECT* rects,
                                              UINT* required) override;
  // The latest shape the duplication reported, whichever frame brought it.
  HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT size, void* buffer, UINT* required,
                                                 DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) override;
  // The image lives in video memory, as it does on Windows with a GPU.
  HRESULT STDMETHODCALLTYPE MapDesktopSurface(DXGI_MAPPED_RECT* rect) override;
  HRESULT STDMETHODCALLTYPE UnMapDesktopSurface() override;
  HRESULT STDMETHODCALLTYPE ReleaseFrame() override;

 private:
  ~ScriptedDuplication();
  // Fills the texture (made at the first frame) with frame number n, or
  // with what changed of the frame's desktop.
  bool Paint(int n, const ScriptedFrame& f);
  template <class T>
  HRESULT Metadata(const std::vector<T>& rects, UINT size, T* buffer, UINT* required);

  LONG references_ = 1;
  DuplicationScript& script_;
  IDXGIOutput1* output_;
  ID3D11Device* device_;
  DXGI_FORMAT format_;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11Texture2D* texture_ = nullptr;
  DXGI_OUTPUT_DESC outputDesc_{};
  bool held_ = false;
  bool lost_ = false;
  std::optional<ScriptedShape> shape_;
  // The held frame's rectangles.
  std::vector<DXGI_OUTDUPL_MOVE_RECT> moves_;
  std::vector<RECT> dirty_;
  HRESULT metadataResult_ = S_OK;
  // The frame's pixels on their way into the texture.
  std::vector<uint32_t> pixels_;
  std::vector<uint64_t> halves_;
};
