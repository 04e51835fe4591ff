// Desktop duplication for Wine, which has none: while a script lives,
// IDXGIOutput1::DuplicateOutput of every output returns a ScriptedDuplication
// that delivers frames on the caller's own Direct3D 11 device, as the
// script says. Everything but the duplication stays Wine's.
//
// The script also keeps the books: duplications and textures alive, frames
// acquired and released, breaches of the duplication's rules, and the
// references left on each duplicated device once its user let go.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DuplicateOutputPatch.h"
#include "ScriptedShape.h"
#include "pixels/ToneMap.h"

// Pixel (x, y) of delivered frame number `frame` (0, 1, ...), 0xAARRGGBB:
// within 1280 x 1024 no two pixels of a frame are alike, and consecutive
// frames differ everywhere.
inline uint32_t DuplicatedPixel(int x, int y, int frame) {
  uint32_t r = static_cast<uint32_t>(x) & 0xFF;
  uint32_t g = static_cast<uint32_t>(y) & 0xFF;
  uint32_t b = (static_cast<uint32_t>(x) >> 8 & 7) << 2 | (static_cast<uint32_t>(y) >> 8 & 3) |
               (static_cast<uint32_t>(frame) & 7) << 5;
  uint32_t a = 0x80 | (static_cast<uint32_t>(frame) & 0x7F);
  return a << 24 | r << 16 | g << 8 | b;
}

// Pixel (x, y) of frame `frame` as a half-float desktop composes it: the
// 8-bit pattern's colours linear, SDR white at 1.0 (the 80 nits Wine's
// white level stands for), alpha 1.0; red, green, blue, alpha halves from
// the low bits up.
inline uint64_t DuplicatedHalves(int x, int y, int frame) {
  const uint32_t argb = DuplicatedPixel(x, y, frame);
  auto channel = [&](int shift) {
    return static_cast<uint64_t>(
        FloatToHalf(static_cast<float>(SrgbDecode((argb >> shift & 0xFF) / 255.0))));
  };
  return channel(16) | channel(8) << 16 | channel(0) << 32 | uint64_t{ToneMap::kHalfOne} << 48;
}

// What one AcquireNextFrame does: S_OK delivers the next pattern frame
// with this pointer information; any other code is returned instead.
// DXGI_ERROR_ACCESS_LOST stays: every later acquisition on that
// duplication fails the same way, as on Windows.
struct ScriptedFrame {
  HRESULT result = S_OK;
  // Reported with the frame (LastMouseUpdateTime not zero).
  bool pointerMoved = false;
  POINT pointer{};
  bool pointerVisible = true;
  // A new shape comes with the frame.
  std::optional<ScriptedShape> shape;

  // Unset: the pattern frame of the next number, with no metadata
  // (TotalMetadataBufferSize 0). Set: this desktop image, the output's
  // width x height pixels, which the duplication's texture takes only where
  // the rectangles say (all of it in a new texture).
  std::shared_ptr<const std::vector<uint32_t>> desktop;
  std::vector<DXGI_OUTDUPL_MOVE_RECT> moveRects;
  std::vector<RECT> dirtyRects;
  // False: a pointer-only update, LastPresentTime and AccumulatedFrames 0,
  // no rectangles and no new image.
  bool presented = true;
  UINT accumulatedFrames = 1;
  // LastPresentTime, a performance-counter reading; 0: the counter at the
  // acquisition.
  LONGLONG presentTime = 0;
  // Non-zero: the TotalMetadataBufferSize reported instead of the true one.
  UINT announcedMetadataSize = 0;
  // Not S_OK: what GetFrameMoveRects and GetFrameDirtyRects return.
  HRESULT metadataResult = S_OK;
};

class DuplicationScript {
 public:
  struct Counts {
    int duplications = 0;      // made (refusals not counted)
    int liveDuplications = 0;
    int liveTextures = 0;      // frame textures not yet destroyed
    int acquisitions = 0;      // AcquireNextFrame calls
    int frames = 0;            // frames delivered
    int releases = 0;          // successful ReleaseFrame calls
    int shapeCalls = 0;        // GetFramePointerShape calls
    int metadataCalls = 0;     // GetFrameMoveRects and GetFrameDirtyRects calls
    int duplicate1Calls = 0;   // DuplicateOutput1 calls, refused ones too
    HRESULT duplicate1Result = S_OK;  // of the last
    // The calling thread was per-monitor aware at the last one.
    bool duplicate1PerMonitorAware = false;
    DXGI_FORMAT duplicatedFormat = DXGI_FORMAT_UNKNOWN;  // of the last duplication made
    int halfFloatDuplications = 0;  // made in R16G16B16A16_FLOAT
  };

  // DuplicateOutput1 as Wine has it (E_NOTIMPL), watched; or played, handing
  // the desktop over as half floats when they are asked for, as Windows
  // does for an HDR desktop.
  enum class Duplicate1 { Wine, HalfFloats };

  // One script at a time.
  explicit DuplicationScript(Duplicate1 duplicate1 = Duplicate1::Wine);
  ~DuplicationScript();
  DuplicationScript(const DuplicationScript&) = delete;
  DuplicationScript& operator=(const DuplicationScript&) = delete;

  // DuplicateOutput was replaced.
  bool ok() const { return patch_.ok(); }
  // With HalfFloats, only the output named `device` (such as \\.\DISPLAY2)
  // is handed over as half floats, any other in BGRA, as Windows hands over a
  // desktop of an HDR and an SDR monitor. Empty (as made): every output.
  void HalfFloatsOnly(std::wstring device) { halfFloatsOnly_ = std::move(device); }
  // With the queue empty, every acquisition delivers a frame without
  // pointer information.
  void Queue(ScriptedFrame frame) { queue_.push_back(std::move(frame)); }
  void QueueResult(HRESULT hr) {
    ScriptedFrame f;
    f.result = hr;
    queue_.push_back(std::move(f));
  }
  // A frame for the duplication of one output alone (by its device name,
  // such as \\.\DISPLAY2), taken before those of the queue that every
  // output shares: each output keeps its own script, whichever order a
  // capturer acquires the outputs in.
  void QueueFor(const std::wstring& device, ScriptedFrame frame) {
    outputQueues_[device].push_back(std::move(frame));
  }

  // The next DuplicateOutput fails with hr, as Windows' does on the secure
  // desktop (E_ACCESSDENIED) or for an output of another GPU
  // (DXGI_ERROR_UNSUPPORTED).
  void RefuseDuplication(HRESULT hr) { refusals_.push_back(hr); }

  // The duplicated image's size, in place of the output's (0: the
  // output's), for a benchmark that needs a larger image than the display.
  void SetImageSize(UINT width, UINT height) {
    imageWidth_ = width;
    imageHeight_ = height;
  }
  UINT imageWidth() const { return imageWidth_; }
  // Off: no acquisition asks whether the output's mode changed, for a
  // benchmark on a steady desktop. Wine's IDXGIOutput::GetDesc takes a
  // fraction of a millisecond, more for some outputs than for others, so
  // the check would weigh unevenly on the sides of a comparison.
  void WatchModes(bool on) { watchModes_ = on; }
  bool watchesModes() const { return watchModes_; }
  // Live duplications at once (of any output): 1 as on Windows, more for a
  // benchmark that compares two capturers of the same frames.
  void AllowDuplications(int n) { allowed_ = n; }
  UINT imageHeight() const { return imageHeight_; }

  const Counts& counts() const { return counts_; }
  const std::vector<std::string>& breaches() const { return breaches_; }
  // References beyond the script's own on the devices duplicated since the
  // last call; call it once the capturers have closed.
  long StrayDeviceReferences();

  // For the duplication of the output named `device`.
  ScriptedFrame Next(const std::wstring& device);
  Counts& books() { return counts_; }
  void Breach(std::string what) { breaches_.push_back(std::move(what)); }

 private:
  static HRESULT STDMETHODCALLTYPE Duplicate(IDXGIOutput1* output, IUnknown* device,
                                             IDXGIOutputDuplication** duplication);
  static HRESULT STDMETHODCALLTYPE DuplicateWithFormats(IDXGIOutput5* output, IUnknown* device,
                                                        UINT flags, UINT count,
                                                        const DXGI_FORMAT* formats,
                                                        IDXGIOutputDuplication** duplication);
  HRESULT Make(IDXGIOutput1* output, IUnknown* device, DXGI_FORMAT format,
               IDXGIOutputDuplication** duplication);
  // Keeps a reference on `device` until the books are settled.
  void Witness(ID3D11Device* device);
  void Settle();

  Duplicate1 duplicate1_;
  std::wstring halfFloatsOnly_;
  DuplicateOutputPatch patch_;
  std::deque<ScriptedFrame> queue_;
  std::map<std::wstring, std::deque<ScriptedFrame>> outputQueues_;
  std::deque<HRESULT> refusals_;
  Counts counts_;
  std::vector<std::string> breaches_;
  std::vector<ID3D11Device*> witnesses_;
  long stray_ = 0;
  UINT imageWidth_ = 0, imageHeight_ = 0;
  int allowed_ = 1;
  bool watchModes_ = true;
};
