#include "ZTWinScreenCapture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>

#include "DpiMonitorClient.h"
#include "core/DisplayGeneration.h"
#include "core/FrameClock.h"
#include "core/MouseTracker.h"
#include "core/ProcessGlobals.h"
#include "core/Scratch.h"
#include "pixels/BlockDiffer.h"
#include "pixels/RowCopy.h"
#include "platform/win32.h"

namespace {

// A reading of the display is trusted this long without a change heard or
// seen: the safety net for a change that neither showed.
const uint64_t kGeometryMaxAgeMs = 1000;

const uint32_t kOpaque = 0xFF000000u;

// 0 < width < 7680 and 0 < height < 4320, on 64-bit edges: empty and
// inverted rectangles fail, and so does one whose far edge wrapped past the
// coordinate range.
bool PassesSizeTest(const RECT& r) {
  int64_t w = int64_t{r.right} - r.left;
  int64_t h = int64_t{r.bottom} - r.top;
  return w > 0 && w < 7680 && h > 0 && h < 4320;
}

// A failed query leaves the zeroed settings, so the rectangle is empty.
bool SettingsRect(LPCWSTR device, RECT& r) {
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  BOOL ok = EnumDisplaySettingsW(device, ENUM_CURRENT_SETTINGS, &dm);
  r.left = dm.dmPosition.x;
  r.top = dm.dmPosition.y;
  r.right = static_cast<LONG>(static_cast<uint32_t>(dm.dmPosition.x) + dm.dmPelsWidth);
  r.bottom = static_cast<LONG>(static_cast<uint32_t>(dm.dmPosition.y) + dm.dmPelsHeight);
  return ok != FALSE;
}

// In 64 bits: a rectangle may span more than a LONG holds.
int64_t Width(const RECT& r) { return static_cast<int64_t>(r.right) - r.left; }
int64_t Height(const RECT& r) { return static_cast<int64_t>(r.bottom) - r.top; }

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The path in the ANSI code page that WinExec takes, when the conversion
// loses nothing: converted back, it is the same path.
bool AnsiPath(const std::wstring& path, std::string& ansi) {
  int n = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  std::string bytes(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, bytes.data(), n, nullptr, nullptr) != n)
    return false;
  int m = MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, nullptr, 0);
  if (m <= 0) return false;
  std::wstring back(static_cast<size_t>(m), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, back.data(), m) != m) return false;
  back.resize(static_cast<size_t>(m) - 1);
  if (back != path) return false;
  bytes.resize(static_cast<size_t>(n) - 1);
  ansi = std::move(bytes);
  return true;
}

// Quoted full path of the helper beside the module that holds this code,
// so that no helper planted in the current directory or on PATH runs. A
// folder whose name the ANSI code page cannot hold is named by its short
// (8.3) form, which is ASCII.
bool HelperCommandLine(std::string& cmd) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&HelperCommandLine), &module))
    return false;
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  std::wstring folder(path, n);
  size_t slash = folder.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return false;
  folder.resize(slash + 1);
  std::string ansi;
  if (!AnsiPath(folder, ansi)) {
    WCHAR shortPath[MAX_PATH];
    DWORD s = GetShortPathNameW(folder.c_str(), shortPath, MAX_PATH);
    if (s == 0 || s >= MAX_PATH || !AnsiPath(std::wstring(shortPath, s), ansi)) return false;
  }
  cmd = "\"" + ansi + g_dpiMonitorExeName + "\"";
  return true;
}

}  // namespace

ZTWinScreenCapture::ZTWinScreenCapture()
    : m_ready(false),
      m_hWnd(nullptr),
      m_captureRect{},
      m_frameBuffer(nullptr),
      m_extendScreen(false),
      m_requestedRect{},
      m_monitorRect{},
      m_imageWidth(0),
      m_imageHeight(0),
      m_startTime(0),
      m_cursorVisible(true),
      m_dpiServerConnected(false),
      m_systemDpi(0.0),
      m_monitorDpi(0),
      m_monitorTargetId(0),
      m_mouseTracker(nullptr),
      m_cursorFromCursorInfo(false),
      m_reopenable(false),
      m_stopsDpiServer(true),
      m_geometryRead(false),
      m_cursorIconRect{},
      m_frameInfo{},
      m_reopening(false),
      m_unixOffset100ns(FrameClock::UnixOffset100ns()),
      m_maskBits(nullptr),
      m_maskBitsSize(0),
      m_colorBits(nullptr),
      m_colorBitsSize(0),
      m_configPaths(nullptr),
      m_configPathCount(0),
      m_configModes(nullptr),
      m_configModeCount(0),
      m_geometryGeneration(0),
      m_geometryTick(0),
      m_geometryTaken(false),
      m_spareFrame(nullptr),
      m_differ(nullptr),
      m_changeDetection(true),
      m_comparing(false),
      m_lastFrameKept(false),
      m_changedByDiffer(false),
      m_cursorBefore{},
      m_cursorPatch(nullptr),
      m_cursorPatchSize(0),
      m_changedRects(nullptr),
      m_changedCount(0),
      m_changedCapacity(0),
      m_changedWhole(false),
      m_changedWidth(0),
      m_changedHeight(0),
      m_systemCursor{},
      m_systemCursorRead(true),
      m_pointerLayerAsked(false),
      m_systemCursorAt{},
      m_pointerImageCursor(nullptr),
      m_pointerHotSpot{},
      m_pointerImageWidth(0),
      m_pointerImageHeight(0),
      m_pointerShapeId(0),
      m_pointerImage(nullptr),
      m_pointerImageSize(0) {
  m_systemDpi = GetSystemDpi();
  m_dpiClient = std::make_unique<DpiMonitorClient>();
  m_dpiClient->SetCallBack([this](unsigned int value) { DpiClientCallBack(value); });
  m_mouseTracker = MouseTracker::Acquire();
}

ZTWinScreenCapture::~ZTWinScreenCapture() {
  MouseTracker::Release();
  if (m_stopsDpiServer) StopDpiMonitorServer();
  // A back end that never closed must not leak its frame.
  ReleaseFrames();
  delete m_differ;
  delete[] m_cursorPatch;
  delete[] m_maskBits;
  delete[] m_colorBits;
  delete[] m_configPaths;
  delete[] m_configModes;
  delete[] m_changedRects;
  delete[] m_pointerImage;
  m_monitorName.clear();
  m_monitorName.shrink_to_fit();
  m_dpiClient.reset();
}

void ZTWinScreenCapture::SetCursorVisible(bool visible) { m_cursorVisible.store(visible); }

void ZTWinScreenCapture::SetExtendScreen(bool on) { m_extendScreen = on; }

void ZTWinScreenCapture::SetMonitorName(const std::wstring& name) {
  if (&name != &m_monitorName) m_monitorName = name;
}

void ZTWinScreenCapture::SetMonitorTargetId(unsigned int id) { m_monitorTargetId = id; }

// The wall clock is read when the start time is set, so that the first
// timestamps count from it as the host's own clock does; from then on only
// the counter moves them. The same value again (the automatic capturer
// hands it on before every frame) reads nothing.
void ZTWinScreenCapture::SetStartTime(int64_t ms) {
  if (ms != m_startTime) m_unixOffset100ns = FrameClock::UnixOffset100ns();
  m_startTime = ms;
}

bool ZTWinScreenCapture::BeginOpen(HWND hWnd) {
  m_hWnd = hWnd;
  m_reopenable = false;
  if (!m_reopening) m_frameInfo = ZTFrameInfo{};
  return hWnd && IsWindow(hWnd);
}

bool ZTWinScreenCapture::ReopenTarget(RECT rect) {
  m_reopening = true;
  const bool opened = CreateCapturer(m_hWnd, rect);
  m_reopening = false;
  if (opened) return true;
  m_reopenable = true;
  return false;
}

bool ZTWinScreenCapture::ReopenIfClosed() {
  if (m_ready) return true;
  if (!m_reopenable) return false;
  // On the monitor as it is now, not as it was when it closed.
  m_geometryTaken = false;
  WinSizeChanged();
  return ReopenTarget(m_captureRect) && m_ready;
}

bool ZTWinScreenCapture::InitParam(HWND hWnd, RECT rect) {
  // The frame's byte count must fit the record's 32-bit size, or the buffer
  // would be smaller than the rows copied into it.
  int64_t width = static_cast<int64_t>(rect.right) - rect.left;
  int64_t height = static_cast<int64_t>(rect.bottom) - rect.top;
  // Each side must fit the record's signed width or height too. Divided,
  // not multiplied: two sides of up to 2^32 overflow 64 bits.
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX ||
      (height != 0 && width > static_cast<int64_t>(UINT32_MAX) / 4 / height))
    return false;
  const uint64_t now = GetTickCount64();
  TakeGeometryReading(DisplayGeneration::Current(now), now);
  m_monitorRect = GetMonitorRect();
  m_hWnd = hWnd;
  m_captureRect = rect;
  ClearChangedRects(0, 0);
  m_lastFrameKept = false;
  m_imageWidth = static_cast<int32_t>(width);
  m_imageHeight = static_cast<int32_t>(height);
  m_requestedRect = rect;
  if (!m_frameBuffer) {
    // Not thrown: each module of the self-contained build unwinds with its
    // own runtime, so an exception leaving the DLL would end the host. A
    // frame this process cannot hold is a failed open instead.
    const uint64_t bytes = static_cast<uint64_t>(width * height) * 4u;
    if (bytes > static_cast<uint64_t>(PTRDIFF_MAX)) return false;
    // Zeroed: a first frame whose pixel read fails or falls short must not
    // hand the host stale heap bytes.
    m_frameBuffer = new (std::nothrow) uint32_t[static_cast<size_t>(width * height)]();
    if (!m_frameBuffer) return false;
  }
  return true;
}

bool ZTWinScreenCapture::WinSizeChanged() {
  RECT current = GeometryReadDue() ? GetMonitorRect() : m_monitorRect;
  // No display could be queried: that is no new geometry, and an empty
  // rectangle must not become the capture rectangle.
  if (current.right <= current.left || current.bottom <= current.top) current = m_monitorRect;
  HWND desktop = GetDesktopWindow();
  if (SameRect(current, m_monitorRect)) {
    if (m_hWnd == desktop) return false;
    if (!IsWindow(m_hWnd) || !IsWindowVisible(m_hWnd) || IsIconic(m_hWnd)) return true;
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    return Width(window) != Width(m_captureRect) || Height(window) != Height(m_captureRect);
  }
  m_monitorRect = current;
  if (!m_extendScreen && m_hWnd == desktop) m_captureRect = current;
  return true;
}

// Watched is read before the generation: the watch window moves the
// generation before it counts as watching.
bool ZTWinScreenCapture::GeometryReadDue() {
  const uint64_t now = GetTickCount64();
  const bool watched = DisplayGeneration::Watched();
  if (!watched) DisplayGeneration::NoteUnwatchedCheck();
  const uint32_t generation = DisplayGeneration::Current(now);
  if (watched && m_geometryTaken && generation == m_geometryGeneration &&
      now - m_geometryTick < kGeometryMaxAgeMs)
    return false;
  TakeGeometryReading(generation, now);
  return true;
}

// Taken before the read itself: a change during the read moves the
// generation past this one.
void ZTWinScreenCapture::TakeGeometryReading(uint32_t generation, uint64_t now) {
  m_geometryGeneration = generation;
  m_geometryTick = now;
  m_geometryTaken = true;
  m_geometryRead = true;
}

void ZTWinScreenCapture::SaveImageInfo(BMP& frame) {
  frame.width = m_imageWidth;
  frame.height = m_imageHeight;
  frame.size = static_cast<uint32_t>(m_imageHeight) * static_cast<uint32_t>(m_imageWidth) * 4u;
  frame.data = reinterpret_cast<uint8_t*>(m_frameBuffer);
  NoteNewImage();
  frame.timestamp = TimeStampAt(m_frameInfo.captureTime100ns);
  SetWholeFrameChanged(m_imageWidth, m_imageHeight);
  NoteSystemPointer();
}

void ZTWinScreenCapture::NoteNewImage() {
  const int64_t now = FrameClock::Now100ns();
  m_frameInfo.presentTime100ns = now;
  m_frameInfo.captureTime100ns = now;
  ++m_frameInfo.frameId;
  m_frameInfo.accumulatedFrames = 1;
  m_frameInfo.repeated = false;
}

void ZTWinScreenCapture::NoteRepeatedImage() {
  m_frameInfo.captureTime100ns = FrameClock::Now100ns();
  m_frameInfo.accumulatedFrames = 0;
  m_frameInfo.repeated = true;
}

ZTFrameInfo ZTWinScreenCapture::GetFrameInfo() { return m_frameInfo; }

void ZTWinScreenCapture::ClearChangedRects(int width, int height) {
  m_changedByDiffer = false;
  m_changedCount = 0;
  m_changedWhole = false;
  m_changedWidth = width;
  m_changedHeight = height;
}

void ZTWinScreenCapture::SetWholeFrameChanged(int width, int height) {
  ClearChangedRects(width, height);
  m_changedWhole = width > 0 && height > 0;
}

void ZTWinScreenCapture::AddChangedRect(const RECT& rect) {
  if (m_changedWhole || rect.right <= rect.left || rect.bottom <= rect.top) return;
  if (m_changedCount == m_changedCapacity) {
    const int32_t want = m_changedCapacity < 16 ? 16 : m_changedCapacity * 2;
    RECT* grown = want > m_changedCapacity ? new (std::nothrow) RECT[static_cast<size_t>(want)]
                                           : nullptr;
    // Too many to keep: the whole frame says no less.
    if (!grown) {
      m_changedWhole = true;
      return;
    }
    if (m_changedCount > 0)
      std::memcpy(grown, m_changedRects, sizeof(RECT) * static_cast<size_t>(m_changedCount));
    delete[] m_changedRects;
    m_changedRects = grown;
    m_changedCapacity = want;
  }
  m_changedRects[m_changedCount++] = rect;
}

int ZTWinScreenCapture::GetChangedRects(RECT* rects, int capacity) {
  if (m_changedByDiffer) {
    const int count = m_differ->Count();
    if (rects)
      for (int i = 0; i < count && i < capacity; ++i) rects[i] = m_differ->Rects()[i];
    return count;
  }
  if (m_changedWhole) {
    if (rects && capacity > 0) rects[0] = RECT{0, 0, m_changedWidth, m_changedHeight};
    return 1;
  }
  if (rects)
    for (int i = 0; i < m_changedCount && i < capacity; ++i) rects[i] = m_changedRects[i];
  return m_changedCount;
}

void ZTWinScreenCapture::SetChangeDetection(bool on) {
  m_changeDetection = on;
  if (on) return;
  m_lastFrameKept = false;
  delete[] m_spareFrame;
  m_spareFrame = nullptr;
}

// The second buffer and the differ come with the first frame after an open,
// so that the second one can be compared with it.
bool ZTWinScreenCapture::HistoryReady(int width, int height) {
  if (width <= 0 || height <= 0) return false;
  if (!m_differ) m_differ = new (std::nothrow) BlockDiffer;
  if (!m_differ) return false;
  if (m_differ->Width() == width && m_differ->Height() == height) return true;
  return m_differ->Resize(width, height, 4);
}

// The last frame's pixels under its cursor are kept aside before the new
// frame overwrites them: the history beside the frame has no cursor.
void ZTWinScreenCapture::BeginFrameCopy() {
  m_comparing = false;
  m_cursorBefore = RECT{};
  const bool kept = m_lastFrameKept;
  // Kept again only by a frame that is given.
  m_lastFrameKept = false;
  if (!m_changeDetection || !m_frameBuffer || !HistoryReady(m_imageWidth, m_imageHeight)) return;
  const size_t pixels = static_cast<size_t>(m_imageWidth) * static_cast<size_t>(m_imageHeight);
  if (!m_spareFrame) {
    m_spareFrame = new (std::nothrow) uint32_t[pixels];
    // A cursor of up to 64 x 64 pixels fits the first reservation.
    Reserve(m_cursorPatch, m_cursorPatchSize, size_t{64 * 64});
  }
  if (!m_spareFrame) return;
  m_comparing = kept;
  if (!kept) return;
  const RECT drawn = m_cursorIconRect;
  const LONG left = std::max<LONG>(drawn.left, 0), top = std::max<LONG>(drawn.top, 0);
  const LONG right = std::min<LONG>(drawn.right, m_imageWidth),
             bottom = std::min<LONG>(drawn.bottom, m_imageHeight);
  if (left < right && top < bottom) {
    const size_t width = static_cast<size_t>(right - left);
    const size_t height = static_cast<size_t>(bottom - top);
    const size_t want = std::max<size_t>(width * height, 64 * 64);
    if (Reserve(m_cursorPatch, m_cursorPatchSize, want)) {
      for (size_t y = 0; y < height; ++y)
        std::memcpy(m_cursorPatch + y * width,
                    m_frameBuffer + (static_cast<size_t>(top) + y) * m_imageWidth + left,
                    width * 4);
      m_cursorBefore = RECT{left, top, right, bottom};
    } else {
      // Nothing to compare its old place with: it counts as changed.
      m_comparing = false;
    }
  }
  m_differ->BeginFrame();
}

// Each new pixel is read once: made opaque, written, compared with the
// history and, where its block changed, written there too, in one pass.
void ZTWinScreenCapture::TakeFrameRows(const uint8_t* src, ptrdiff_t pitch) {
  const size_t rowBytes = static_cast<size_t>(m_imageWidth) * 4;
  uint8_t* frame = reinterpret_cast<uint8_t*>(m_frameBuffer);
  if (!m_comparing) {
    CopyRowsOpaque(frame, src, pitch, rowBytes, m_imageHeight);
    // The history for the next frame.
    if (m_spareFrame && m_changeDetection)
      std::memcpy(m_spareFrame, frame, rowBytes * static_cast<size_t>(m_imageHeight));
    return;
  }
  uint8_t* history = reinterpret_cast<uint8_t*>(m_spareFrame);
  for (int32_t y = 0; y < m_imageHeight; ++y)
    m_differ->Row(y, src + y * pitch, history + y * rowBytes, frame + y * rowBytes, kOpaque, true);
}

// The cursor was drawn after the rows were compared: the blocks under its
// old and new places are compared again with the last frame as it was
// given, the history with the old cursor's pixels over it.
void ZTWinScreenCapture::ReportFrameChanges() {
  if (m_comparing) {
    const auto* now = reinterpret_cast<const uint8_t*>(m_frameBuffer);
    const auto* history = reinterpret_cast<const uint8_t*>(m_spareFrame);
    const auto* patch = reinterpret_cast<const uint8_t*>(m_cursorPatch);
    const size_t stride = static_cast<size_t>(m_imageWidth) * 4;
    m_differ->Recheck(m_cursorBefore, now, history, stride, m_cursorBefore, patch);
    m_differ->Recheck(m_cursorIconRect, now, history, stride, m_cursorBefore, patch);
    m_differ->Collect();
    ClearChangedRects(m_imageWidth, m_imageHeight);
    m_changedByDiffer = true;
  }
  m_comparing = false;
  m_lastFrameKept = m_changeDetection && m_spareFrame;
}

void ZTWinScreenCapture::CompareUncopiedFrame(const uint8_t* pixels, ptrdiff_t pitch, int width,
                                              int height) {
  SetWholeFrameChanged(width, height);
  const bool kept = m_lastFrameKept;
  m_lastFrameKept = false;
  if (!m_changeDetection || !pixels) return;
  const bool sameSize = m_differ && m_differ->Width() == width && m_differ->Height() == height;
  if (!sameSize || !m_frameBuffer) {
    delete[] m_frameBuffer;
    m_frameBuffer = nullptr;
    if (!HistoryReady(width, height)) return;
    m_frameBuffer =
        new (std::nothrow) uint32_t[static_cast<size_t>(width) * static_cast<size_t>(height)];
    if (!m_frameBuffer) return;
  }
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  uint8_t* copy = reinterpret_cast<uint8_t*>(m_frameBuffer);
  if (!sameSize || !kept) {
    CopyRows(copy, pixels, pitch, rowBytes, height);
  } else {
    m_differ->BeginFrame();
    for (int y = 0; y < height; ++y)
      m_differ->Row(y, pixels + y * pitch, copy + y * rowBytes, nullptr, 0, true);
    m_differ->Collect();
    ClearChangedRects(width, height);
    m_changedByDiffer = true;
  }
  m_lastFrameKept = true;
}

void ZTWinScreenCapture::ForgetLastFrame() { m_lastFrameKept = false; }

void ZTWinScreenCapture::ReleaseFrames() {
  delete[] m_frameBuffer;
  m_frameBuffer = nullptr;
  delete[] m_spareFrame;
  m_spareFrame = nullptr;
  m_lastFrameKept = false;
}

bool ZTWinScreenCapture::SetPixelFormat(ZTPixelFormat format) {
  return format == ZTPixelFormat::BGRA8;
}

ZTColorInfo ZTWinScreenCapture::GetColorInfo() {
  return ZTColorInfo{false, ZTPixelFormat::BGRA8, 80.0f, 0.0f};
}

bool ZTWinScreenCapture::SetGpuFrames(bool on) { return !on; }

bool ZTWinScreenCapture::GetGpuFrame(ZTGpuFrame&) { return false; }

int ZTWinScreenCapture::GetImageWidth() { return m_imageWidth; }

int ZTWinScreenCapture::GetImageHeight() { return m_imageHeight; }

std::wstring ZTWinScreenCapture::GetDisplayName() { return m_monitorName; }

int ZTWinScreenCapture::GetMonitorOrigin() {
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  EnumDisplaySettingsW(m_monitorName.empty() ? nullptr : m_monitorName.c_str(),
                       ENUM_CURRENT_SETTINGS, &dm);
  return static_cast<int>(dm.dmDisplayOrientation);
}

uint32_t ZTWinScreenCapture::GetTimeStamp() { return TimeStampAt(FrameClock::Now100ns()); }

uint32_t ZTWinScreenCapture::TimeStampAt(int64_t time100ns) const {
  const int64_t unix100ns = time100ns + m_unixOffset100ns;
  // Floored, so that the milliseconds never step back across zero.
  const int64_t unixMs = unix100ns >= 0 ? unix100ns / 10'000 : -((-unix100ns + 9'999) / 10'000);
  // Unsigned arithmetic: any start time wraps instead of overflowing.
  return static_cast<uint32_t>(static_cast<uint64_t>(unixMs) - static_cast<uint64_t>(m_startTime));
}

RECT ZTWinScreenCapture::GetMonitorRect() {
  RECT r{};
  if (!m_monitorName.empty()) {
    if (SettingsRect(m_monitorName.c_str(), r) && PassesSizeTest(r)) return r;
  } else if (m_monitorTargetId != 0) {
    r = TargetIdRect();
    if (PassesSizeTest(r)) return r;
  }
  SettingsRect(nullptr, r);
  return r;
}

// The source mode of the last path whose target id has every bit of the
// configured one.
RECT ZTWinScreenCapture::TargetIdRect() {
  RECT candidate{};
  UINT32 numPaths = 0, numModes = 0;
  if (GetDisplayConfigBufferSizes(QDC_ALL_PATHS, &numPaths, &numModes) != ERROR_SUCCESS)
    return candidate;
  DISPLAYCONFIG_PATH_INFO* paths = Reserve(m_configPaths, m_configPathCount, numPaths);
  DISPLAYCONFIG_MODE_INFO* modes = Reserve(m_configModes, m_configModeCount, numModes);
  if (!paths || !modes) return candidate;
  std::memset(paths, 0, sizeof(*paths) * numPaths);
  std::memset(modes, 0, sizeof(*modes) * numModes);
  DISPLAYCONFIG_TOPOLOGY_ID topology{};
  if (QueryDisplayConfig(QDC_DATABASE_CURRENT, &numPaths, paths, &numModes, modes, &topology) !=
      ERROR_SUCCESS)
    return candidate;
  const uint32_t id = m_monitorTargetId;
  for (UINT32 i = 0; i < numPaths; ++i) {
    if ((paths[i].targetInfo.id & id) != id) continue;
    UINT32 index = paths[i].sourceInfo.modeInfoIdx;
    if (index >= numModes) continue;
    const DISPLAYCONFIG_SOURCE_MODE& m = modes[index].sourceMode;
    candidate.left = m.position.x;
    candidate.top = m.position.y;
    candidate.right = static_cast<LONG>(static_cast<uint32_t>(m.position.x) + m.width);
    candidate.bottom = static_cast<LONG>(static_cast<uint32_t>(m.position.y) + m.height);
  }
  return candidate;
}

bool ZTWinScreenCapture::RunDpiMonitorServer() {
  StopDpiMonitorServer();
  std::string cmd;
  if (!HelperCommandLine(cmd)) return false;
  return WinExec(cmd.c_str(), SW_HIDE) > 32;
}

void ZTWinScreenCapture::StopDpiMonitorServer() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  WCHAR taskkill[MAX_PATH];
  UINT n = GetSystemDirectoryW(taskkill, MAX_PATH);
  const WCHAR kName[] = L"\\taskkill.exe";
  bool haveTaskkill = n > 0 && n + sizeof(kName) / sizeof(WCHAR) <= MAX_PATH;
  if (haveTaskkill) std::wcscpy(taskkill + n, kName);
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more && haveTaskkill;
       entry.dwSize = sizeof(entry), more = Process32NextW(snapshot, &entry)) {
    if (lstrcmpW(entry.szExeFile, g_dpiMonitorExeNameW.c_str()) != 0) continue;
    WCHAR command[512] = {};
    wsprintfW(command, L"TASKKILL /PID %d /F", static_cast<int>(entry.th32ProcessID));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION info{};
    // The system's own taskkill, inheriting none of the host's handles, and
    // with no console, so its report cannot land in the host's output.
    if (CreateProcessW(taskkill, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &info)) {
      WaitForSingleObject(info.hProcess, INFINITE);
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    }
  }
  CloseHandle(snapshot);
}

void ZTWinScreenCapture::ConnectToServer() {
  if (m_dpiClient) m_dpiServerConnected = m_dpiClient->AccessLink();
}

void ZTWinScreenCapture::DpiClientCallBack(unsigned int value) { m_monitorDpi.store(value); }

double ZTWinScreenCapture::GetSystemDpi() {
  double dpi = g_cachedSystemDpi.load();
  if (dpi == 0.0) {
    HDC dc = GetDC(nullptr);
    if (dc) {
      dpi = static_cast<double>(GetDeviceCaps(dc, LOGPIXELSX));
      g_cachedSystemDpi.store(dpi);
      ReleaseDC(nullptr, dc);
    }
  }
  return dpi;
}

double ZTWinScreenCapture::GetEnumDisplayDevices() {
  float ratio = 0.0f;
  DISPLAY_DEVICEW device{};
  device.cb = sizeof(device);
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) {
    if (device.StateFlags != DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) continue;
    HDC dc = CreateDCW(device.DeviceName, nullptr, nullptr, nullptr);
    if (!dc) continue;
    ratio = static_cast<float>(GetDeviceCaps(dc, DESKTOPHORZRES)) /
            static_cast<float>(GetDeviceCaps(dc, HORZRES));
    DeleteDC(dc);
  }
  return ratio;
}
