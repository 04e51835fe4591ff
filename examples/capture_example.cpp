// Opens a GDI capturer on the top-left of the primary monitor, grabs a few
// frames and writes the last one to a .bmp file.
#include <windows.h>

#include <cstdio>
#include <vector>

#include <ZTGDIScreenCapture.h>

namespace {

// A top-down 32-bit BMP: the frame's rows as they are.
bool WriteBmp(const char* path, const BMP& frame) {
  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = frame.width;
  info.biHeight = -frame.height;
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + frame.size;
  std::FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  bool ok = std::fwrite(&file, sizeof(file), 1, out) == 1 &&
            std::fwrite(&info, sizeof(info), 1, out) == 1 &&
            std::fwrite(frame.data, 1, frame.size, out) == frame.size;
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "frame.bmp";
  ZTGDIScreenCapture capturer;
  RECT area{0, 0, 320, 240};
  if (!capturer.CreateCapturer(GetDesktopWindow(), area)) {
    std::fprintf(stderr, "could not open the capturer\n");
    return 1;
  }
  BMP frame{};
  BMP last{};
  std::vector<unsigned char> pixels;
  int captured = 0;
  for (int i = 0; i < 5; ++i) {
    if (!capturer.CaptureImage(frame)) continue;
    ++captured;
    // frame.data belongs to the capturer and is valid only until its next
    // call (a failed one may free it): keep a copy of what is needed.
    pixels.assign(frame.data, frame.data + frame.size);
    last = frame;
    last.data = pixels.data();
  }
  bool written = captured > 0 && WriteBmp(path, last);
  capturer.DestroyCapturer();
  std::printf("captured %d of 5 frames of %dx%d; %s %s\n", captured, last.width, last.height,
              written ? "wrote" : "could not write", path);
  return written ? 0 : 1;
}
