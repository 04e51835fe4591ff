#include "ScriptedShape.h"

#include <cstring>

namespace {

const uint8_t kPadding = 0xEE;

ScriptedShape Pixels(UINT type, UINT width, UINT height, UINT pitch,
                     const std::function<uint32_t(UINT, UINT)>& pixel) {
  ScriptedShape s;
  s.info.Type = type;
  s.info.Width = width;
  s.info.Height = height;
  s.info.Pitch = pitch;
  s.bytes.assign(static_cast<size_t>(pitch) * height, kPadding);
  for (UINT r = 0; r < height; ++r)
    for (UINT c = 0; c < width; ++c) {
      uint32_t v = pixel(c, r);
      std::memcpy(&s.bytes[static_cast<size_t>(r) * pitch + c * 4], &v, 4);
    }
  return s;
}

}  // namespace

ScriptedShape ColorShape(UINT width, UINT height, UINT pitch,
                         const std::function<uint32_t(UINT, UINT)>& pixel) {
  return Pixels(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, width, height, pitch, pixel);
}

ScriptedShape MaskedColorShape(UINT width, UINT height, UINT pitch,
                               const std::function<uint32_t(UINT, UINT)>& pixel) {
  return Pixels(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR, width, height, pitch, pixel);
}

ScriptedShape MonochromeShape(UINT width, UINT rows, UINT pitch,
                              const std::function<bool(UINT, UINT)>& andBit,
                              const std::function<bool(UINT, UINT)>& xorBit) {
  ScriptedShape s;
  s.info.Type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME;
  s.info.Width = width;
  s.info.Height = 2 * rows;
  s.info.Pitch = pitch;
  s.bytes.assign(static_cast<size_t>(pitch) * 2 * rows, 0xFF);
  auto put = [&](UINT c, UINT r, bool on) {
    uint8_t bit = static_cast<uint8_t>(0x80 >> (c % 8));
    uint8_t& b = s.bytes[static_cast<size_t>(r) * pitch + c / 8];
    b = on ? (b | bit) : (b & ~bit);
  };
  for (UINT r = 0; r < rows; ++r)
    for (UINT c = 0; c < width; ++c) {
      put(c, r, andBit(c, r));
      put(c, rows + r, xorBit(c, r));
    }
  return s;
}
