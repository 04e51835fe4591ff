// Whether a frame that an encoder and decoder have been through shows
// ztcapture's test scene: reads WIDTH x HEIGHT rgb24 pixels and fits the
// scene's red and green ramps to them, which a lossy H.264 in yuv420p
// keeps (the blue channel's fine checks it does not). Rows of the wrong
// length, channels in the wrong order or no picture at all fit nowhere.
//
//   scene_frame_check FILE WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "TestScene.h"

namespace {

// Channel values within this of the pattern count as equal (the codec's
// error away from the ramps' wrap-arounds is a few levels).
const int kTolerance = 16;
// Of the pixels below the top border: room for the wrap-arounds' ringing,
// the window's side borders and the cursor.
const double kMinShare = 0.85;

int Distance(int a, int b) {
  int d = std::abs(a - b) & 0xFF;
  return d > 128 ? 256 - d : d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: scene_frame_check FILE WIDTH HEIGHT\n");
    return 2;
  }
  int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  std::vector<unsigned char> rgb(static_cast<size_t>(width > 0 ? width : 0) *
                                 (height > 0 ? height : 0) * 3);
  std::FILE* in = std::fopen(argv[1], "rb");
  if (rgb.empty() || !in || std::fread(rgb.data(), 1, rgb.size(), in) != rgb.size()) {
    std::fprintf(stderr, "scene_frame_check: cannot read %dx%d pixels from %s\n", width, height,
                 argv[1]);
    if (in) std::fclose(in);
    return 1;
  }
  std::fclose(in);
  auto at = [&](int x, int y, int channel) { return rgb[(static_cast<size_t>(y) * width + x) * 3 + channel]; };
  // The client area's top is found from the green ramp (2y), the red one's
  // phase (x + 4t, less the left border) from the middle row; both over a
  // sample, then every pixel below that top is compared.
  int bestTop = 0, bestTopScore = -1;
  for (int top = 0; top < 64 && top < height; ++top) {
    int score = 0;
    for (int y = top; y < height; y += 5)
      for (int x = 0; x < width; x += 7)
        score += Distance(at(x, y, 1), (ScenePixel(x, y - top, 0) >> 8) & 0xFF) <= kTolerance;
    if (score > bestTopScore) bestTop = top, bestTopScore = score;
  }
  int bestPhase = 0, bestPhaseScore = -1;
  for (int phase = 0; phase < 256; ++phase) {
    int score = 0;
    for (int x = 0; x < width; ++x)
      score += Distance(at(x, (bestTop + height) / 2, 0), (x + phase) & 0xFF) <= kTolerance;
    if (score > bestPhaseScore) bestPhase = phase, bestPhaseScore = score;
  }
  long matching = 0, compared = 0;
  for (int y = bestTop; y < height; ++y) {
    for (int x = 0; x < width; ++x, ++compared) {
      uint32_t expected = ScenePixel(x + bestPhase, y - bestTop, 0);
      matching += Distance(at(x, y, 0), (expected >> 16) & 0xFF) <= kTolerance &&
                  Distance(at(x, y, 1), (expected >> 8) & 0xFF) <= kTolerance;
    }
  }
  double share = compared ? static_cast<double>(matching) / compared : 0;
  std::printf("scene_frame_check: %.1f %% of the pixels below row %d match the scene's pattern\n",
              100 * share, bestTop);
  return share >= kMinShare ? 0 : 1;
}
