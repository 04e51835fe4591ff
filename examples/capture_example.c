/* The C interface's first capture: a GDI capturer on the top-left of the
 * primary monitor, a few frames, the last one written to a .bmp file. */
#include <stdio.h>
#include <string.h>

#include <zt_capture.h>

/* A top-down 32-bit BMP: the frame's rows as they are. */
static int WriteBmp(const char* path, const zt_frame* frame) {
  BITMAPFILEHEADER file;
  BITMAPINFOHEADER info;
  FILE* out;
  int ok;
  memset(&info, 0, sizeof info);
  info.biSize = sizeof info;
  info.biWidth = frame->width;
  info.biHeight = -frame->height;
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  memset(&file, 0, sizeof file);
  file.bfType = 0x4D42; /* "BM" */
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + frame->size;
  out = fopen(path, "wb");
  if (!out) return 0;
  ok = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&info, sizeof info, 1, out) == 1 &&
       fwrite(frame->data, 1, frame->size, out) == frame->size;
  return fclose(out) == 0 && ok;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "frame_c.bmp";
  zt_capturer* capturer;
  zt_frame frame;
  int status, i, captured = 0, written = 0;
  printf("ZTWinScreenCapture %s\n", zt_version());
  capturer = zt_capturer_create(ZT_BACKEND_GDI);
  if (!capturer) {
    fprintf(stderr, "could not make a capturer\n");
    return 1;
  }
  /* GetDesktopWindow(): a rectangle of the desktop. */
  status = zt_capturer_open(capturer, GetDesktopWindow(), 0, 0, 320, 240);
  if (status != ZT_OK) {
    fprintf(stderr, "could not open the capturer: %s\n", zt_status_string(status));
    zt_capturer_destroy(capturer);
    return 1;
  }
  memset(&frame, 0, sizeof frame);
  for (i = 0; i < 5; ++i)
    if (zt_capturer_capture(capturer, &frame) == ZT_OK) ++captured;
  /* frame.data belongs to the capturer: written before its next call. */
  if (captured > 0) written = WriteBmp(path, &frame);
  zt_capturer_destroy(capturer);
  printf("captured %d of 5 frames of %dx%d; %s %s\n", captured, (int)frame.width,
         (int)frame.height, written ? "wrote" : "could not write", path);
  return written ? 0 : 1;
}
