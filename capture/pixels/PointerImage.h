// Pointer pixels as straight-alpha BGRA, for hosts that draw the pointer
// themselves. A pixel that inverts what lies under it has no such form and
// is given as opaque black, where it shows best over light content.
#pragma once

#include <cstdint>

inline constexpr uint32_t kPointerTransparent = 0;
inline constexpr uint32_t kPointerBlack = 0xFF000000u;
inline constexpr uint32_t kPointerWhite = 0xFFFFFFFFu;

inline uint32_t MonochromePointerPixel(bool andBit, bool xorBit) {
  if (!andBit) return xorBit ? kPointerWhite : kPointerBlack;
  return xorBit ? kPointerBlack : kPointerTransparent;
}

// A masked-colour pixel, its top byte the mask: 0 replaces, 0xFF XORs
// (nothing with colour 0), any other mask leaves the destination.
inline uint32_t MaskedColorPointerPixel(uint32_t pixel) {
  const uint32_t mask = pixel >> 24, colour = pixel & 0x00FFFFFFu;
  if (mask == 0) return kPointerBlack | colour;
  if (mask == 0xFF && colour != 0) return kPointerBlack;
  return kPointerTransparent;
}
