// Shared by the DXGI capturer's tests: a small desktop, the capturer, and
// a way into its private pointer state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CaptureFixture.h"
#include "ZTDXGIScreenCapture.h"
#include "dxgi/SharedDuplication.h"
#include "simwin/control_dxgi.h"

struct ZTDXGITestPeer {
  static HRESULT GetPointer(ZTDXGIScreenCapture& c, DXGI_OUTDUPL_FRAME_INFO* info) {
    return c.GetPointer(info);
  }
  static bool& Closing(ZTDXGIScreenCapture& c) { return c.m_closing; }
  static bool& CursorDrawn(ZTDXGIScreenCapture& c) { return c.m_cursorDrawn; }
  static bool PointerShapeValid(ZTDXGIScreenCapture& c) { return c.m_pointerShapeValid; }
  // The receive buffer is the output's, shared by its capturers.
  static uint32_t ShapeBufferSize(ZTDXGIScreenCapture& c) {
    return c.m_shared ? c.m_shared->ShapeBufferSize() : 0;
  }
  static const uint8_t* ShapeBuffer(ZTDXGIScreenCapture& c) {
    return c.m_shared ? c.m_shared->ShapeBuffer() : nullptr;
  }
  static uint32_t CursorShapeSize(ZTDXGIScreenCapture& c) { return c.m_cursorShapeSize; }
  static const uint32_t* FrameBuffer(ZTDXGIScreenCapture& c) { return c.m_frameBuffer; }
  static DXGI_OUTDUPL_POINTER_POSITION Position(ZTDXGIScreenCapture& c) {
    return c.m_pointerPosition;
  }
};

namespace dxgi_test {

inline const std::wstring kDisplay1 = L"\\\\.\\DISPLAY1";
inline const std::wstring kDisplay2 = L"\\\\.\\DISPLAY2";
const LONG kWidth = 50, kHeight = 30;

// A frame that reports the pointer at (x, y), with a new shape if given.
inline simwin::dxgi::Frame PointerFrame(LONG x, LONG y,
                                        std::optional<simwin::dxgi::PointerShape> shape = {},
                                        bool visible = true) {
  simwin::dxgi::Frame f;
  f.lastMouseUpdateTime = 1;
  f.pointerPosition = {x, y};
  f.pointerVisible = visible;
  f.shape = std::move(shape);
  return f;
}

inline simwin::dxgi::PointerShape SolidShape(UINT w, UINT h, uint32_t pixel) {
  return simwin::dxgi::ColorShape(w, h, [=](UINT, UINT) { return pixel; });
}

inline std::vector<RECT> ChangedRects(ZTWinScreenCapture& c) {
  std::vector<RECT> rects(static_cast<size_t>(c.GetChangedRects(nullptr, 0)));
  EXPECT_EQ(c.GetChangedRects(rects.data(), static_cast<int>(rects.size())),
            static_cast<int>(rects.size()));
  return rects;
}

inline uint32_t PixelAt(const BMP& frame, int x, int y) {
  return reinterpret_cast<const uint32_t*>(frame.data)[y * frame.width + x];
}

// One 50x30 primary monitor named \\.\DISPLAY1, and a capturer set to it.
class DXGITest : public SimwinTest {
 protected:
  void SetUp() override {
    SimwinTest::SetUp();
    simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, kWidth, kHeight)});
    capturer->SetMonitorName(kDisplay1);
  }
  void TearDown() override {
    capturer.reset();
    EXPECT_EQ(simwin::dxgi::LiveDuplications(), 0);
    SimwinTest::TearDown();
  }

  static simwin::Monitor MonitorOf(const std::wstring& name, LONG x, LONG y, DWORD w, DWORD h,
                                   DWORD orientation = DMDO_DEFAULT) {
    simwin::Monitor m;
    m.deviceName = name;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.orientation = orientation;
    m.desktopHorzRes = m.horzRes = static_cast<int>(w);
    if (x != 0 || y != 0) m.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    return m;
  }

  bool Open(RECT rect = Rect(0, 0, kWidth, kHeight)) {
    return capturer->CreateCapturer(GetDesktopWindow(), rect);
  }

  std::unique_ptr<ZTDXGIScreenCapture> capturer = std::make_unique<ZTDXGIScreenCapture>();
};

}  // namespace dxgi_test
