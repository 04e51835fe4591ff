// System-cursor compositing with any cursor bitmaps (sizes, row padding,
// bit depths, contents), hotspot, position, rotation and frame size.
// Properties besides memory safety: the cursor's bitmaps are always given
// back, nothing is drawn for an unknown rotation, and no rotation draws
// into row 0 or column 0 of the frame.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "FuzzSupport.h"
#include "core/ProcessGlobals.h"
#include "simwin/control.h"

namespace {

const uint32_t kBackground = 0x5A5A5A5Au;

// GDI describes a bitmap with sizes of its own; any of them may be odd.
void Bitmap(FuzzedDataProvider& in, LONG& w, LONG& h, LONG& rowBytes,
            std::vector<uint8_t>& bits) {
  w = in.ConsumeIntegralInRange<LONG>(0, 96);
  h = in.ConsumeIntegralInRange<LONG>(0, 192);
  rowBytes = in.ConsumeBool() ? (w + 15) / 16 * 2 : in.ConsumeIntegralInRange<LONG>(0, 64);
  bits = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestCapturer& capturer = RunCapturer();
  FuzzedDataProvider in(data, size);

  simwin::CursorState cursor;
  cursor.flags = in.ConsumeBool() ? CURSOR_SHOWING : in.ConsumeIntegral<DWORD>();
  cursor.hasHandle = in.ConsumeProbability<float>() > 0.05f;
  cursor.position = {in.ConsumeIntegral<LONG>(), in.ConsumeIntegral<LONG>()};
  simwin::CursorImage& img = cursor.image;
  img.xHotspot = in.ConsumeBool() ? in.ConsumeIntegralInRange<DWORD>(0, 64) : in.ConsumeIntegral<DWORD>();
  img.yHotspot = in.ConsumeBool() ? in.ConsumeIntegralInRange<DWORD>(0, 64) : in.ConsumeIntegral<DWORD>();
  Bitmap(in, img.maskWidth, img.maskHeight, img.maskWidthBytes, img.maskBits);
  img.hasColor = in.ConsumeBool();
  if (img.hasColor) {
    Bitmap(in, img.colorWidth, img.colorHeight, img.colorWidthBytes, img.colorBits);
    const WORD depths[] = {1, 4, 8, 16, 24, 32};
    img.colorBitsPixel = in.PickValueInArray(depths);
  }
  simwin::SetCursor(cursor);

  const int width = in.ConsumeIntegralInRange<int>(1, 160);
  const int height = in.ConsumeIntegralInRange<int>(1, 160);
  const unsigned long rotation = in.ConsumeIntegralInRange<unsigned long>(0, 5);
  capturer.DrawCursorIconType(in.ConsumeBool());
  capturer.m_requestedRect.left = in.ConsumeIntegral<LONG>();
  capturer.m_requestedRect.top = in.ConsumeIntegral<LONG>();
  g_mouseX = in.ConsumeIntegral<int32_t>();
  g_mouseY = in.ConsumeIntegral<int32_t>();
  capturer.SetCursorVisible(in.ConsumeProbability<float>() > 0.05f);

  std::vector<uint32_t> frame(static_cast<size_t>(width) * height, kBackground);
  capturer.DrawCursorIcon(frame.data(), width, height, rotation);

  FUZZ_CHECK(simwin::Live().gdiObjects == 0);
  FUZZ_CHECK(simwin::Breaches().empty());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (rotation > 3 || x == 0 || y == 0) FUZZ_CHECK(frame[y * width + x] == kBackground);
  return 0;
}
