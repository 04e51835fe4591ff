// Pointer shapes as GetFramePointerShape hands them out: rows of `Pitch`
// bytes, top row first; a monochrome shape's AND rows come before its XOR
// rows, so its Height counts both.
#pragma once

#include <dxgi1_2.h>

#include <cstdint>
#include <functional>
#include <vector>

struct ScriptedShape {
  DXGI_OUTDUPL_POINTER_SHAPE_INFO info{};
  std::vector<uint8_t> bytes;
};

// pixel(column, row) as 0xAARRGGBB (masked colour: the top byte is the
// mask); each row padded to `pitch` bytes with 0xEE.
ScriptedShape ColorShape(UINT width, UINT height, UINT pitch,
                         const std::function<uint32_t(UINT, UINT)>& pixel);
ScriptedShape MaskedColorShape(UINT width, UINT height, UINT pitch,
                               const std::function<uint32_t(UINT, UINT)>& pixel);
// `rows` rows in each mask; padding bits are set.
ScriptedShape MonochromeShape(UINT width, UINT rows, UINT pitch,
                              const std::function<bool(UINT, UINT)>& andBit,
                              const std::function<bool(UINT, UINT)>& xorBit);
