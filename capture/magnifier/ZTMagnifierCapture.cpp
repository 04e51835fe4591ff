#include "ZTMagnifierCapture.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "core/DisplayGeneration.h"
#include "platform/MagnificationApi.h"

namespace {

const wchar_t kHostClass[] = L"RQ_WindowCapturerWinMagnifierHost";
const wchar_t kHostTitle[] = L"RQ_MagnifierHost";
const wchar_t kMagnifierTitle[] = L"RQ_Magnifier";
// IDC_ARROW, spelt out: the SDK's macro is narrow unless UNICODE is set.
const LPCWSTR kArrowCursor = MAKEINTRESOURCEW(32512);
const int kClassNameChars = 200;

#ifdef _WIN32
static_assert(sizeof(WNDCLASSEXW) == (sizeof(void*) == 4 ? 48 : 80), "the class record");
#endif

// The class belongs to the process and is shared by every capturer, so it
// is registered only where it is missing: registering it again would fail.
// Without an instance the lookup cannot find it and the registration is
// tried again, which Windows refuses without harm.
void RegisterHostClass(HINSTANCE instance, WNDPROC proc) {
  static std::mutex registration;
  std::lock_guard<std::mutex> lock(registration);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(instance, kHostClass, &existing)) {
    if (existing.lpfnWndProc == proc) return;
    // Registered by an earlier load of this library, whose window procedure
    // is gone: windows of that class would call into unloaded code.
    UnregisterClassW(kHostClass, instance);
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, kArrowCursor);
  wc.lpszClassName = kHostClass;
  RegisterClassExW(&wc);
}

// One index for the process, never freed; its value on a thread is the
// capturer whose CaptureImage runs there.
DWORD HandOffSlot() {
  static const DWORD slot = TlsAlloc();
  return slot;
}

}  // namespace

ZTMagnifierCapture::ZTMagnifierCapture()
    : m_hostWnd(nullptr), m_magnifierWnd(nullptr), m_captured(false) {}

// The windows go before the initialisation that their magnifier control
// needs; m_frameCallback and then m_magInitOwner are destroyed after this.
ZTMagnifierCapture::~ZTMagnifierCapture() { DestroyWindows(); }

bool ZTMagnifierCapture::CreateCapturer(HWND, RECT) {
  m_frameInfo = ZTFrameInfo{};
  if (!MagInitialize()) return false;
  // Its deleter runs at once, should the handle itself fail to allocate.
  std::shared_ptr<void> owner(nullptr, [](void*) { MagUninitialize(); });
  // The earlier windows go while this capturer still holds an
  // initialisation, the new one; the earlier one ends with the assignment.
  DestroyWindows();
  m_magInitOwner = std::move(owner);

  HMODULE instance = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&DefWindowProcW), &instance);
  RegisterHostClass(instance, &HostWndProc);
  m_hostWnd = CreateWindowExW(WS_EX_LAYERED, kHostClass, kHostTitle, 0, 0, 0, 0, 0, nullptr,
                              nullptr, instance, nullptr);
  if (!m_hostWnd) return false;
  SetWindowLongPtrW(m_hostWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_magnifierWnd = CreateWindowExW(0, WC_MAGNIFIERW, kMagnifierTitle, WS_CHILD | WS_VISIBLE, 0, 0,
                                   0, 0, m_hostWnd, nullptr, instance, nullptr);
  if (!m_magnifierWnd) return false;
  ShowWindow(m_hostWnd, SW_HIDE);
  MagSetImageScalingCallback(m_magnifierWnd, &OnMagImageScalingCallback);
  return true;
}

bool ZTMagnifierCapture::ChangeWindowRect(RECT) { return false; }

bool ZTMagnifierCapture::CaptureImage(BMP&) {
  // Read as the other back ends' checks read it, so that a change this
  // frame sees moves their display generation too.
  const DisplayMetrics screen = DisplayGeneration::VirtualScreen();
  const int x = screen.x, y = screen.y, cx = screen.cx, cy = screen.cy;
  BOOL resized = SetWindowPos(m_magnifierWnd, nullptr, 0, 0, cx, cy, 0);
  std::shared_ptr<void> userDataGuard(
      nullptr, [this](void*) { SetWindowLongPtrW(m_magnifierWnd, GWLP_USERDATA, 0); });
  if (!resized) return false;
  m_captured = false;
  // The frame's origin, which the pointer's place is relative to.
  m_requestedRect = RECT{x, y, x + cx, y + cy};
  DWORD slot = HandOffSlot();
  TlsSetValue(slot, this);
  MagSetWindowSource(m_magnifierWnd, RECT{x, y, x + cx, y + cy});
  // A callback that did not run must not find this capturer later, when it
  // may be gone.
  TlsSetValue(slot, nullptr);
  if (!m_captured) ForgetLastFrame();
  return m_captured;
}

bool ZTMagnifierCapture::DestroyCapturer() { return false; }

int ZTMagnifierCapture::GetInitRotation() { return -1; }

void ZTMagnifierCapture::SetCallBackData(FrameCallback callback) {
  m_frameCallback = std::move(callback);
}

void ZTMagnifierCapture::SetCaptureCursorEnabled(bool enabled) {
  LONG style = GetWindowLongW(m_magnifierWnd, GWL_STYLE);
  if (style == 0) return;
  LONG wanted = enabled ? (style | MS_SHOWMAGNIFIEDCURSOR) : (style & ~MS_SHOWMAGNIFIEDCURSOR);
  if (wanted != style) SetWindowLongW(m_magnifierWnd, GWL_STYLE, wanted);
}

int ZTMagnifierCapture::SetWindowFilterList(std::vector<HWND> windows) {
  if (windows.empty()) return 0;
  if (!MagSetWindowFilterList(m_magnifierWnd, MW_FILTERMODE_EXCLUDE,
                              static_cast<int>(windows.size()), windows.data())) {
    // Gives up this capturer's own initialisation only, never another's;
    // its windows go first, as their control needs it.
    DestroyWindows();
    m_magInitOwner.reset();
    return -1;
  }
  return 0;
}

LRESULT CALLBACK ZTMagnifierCapture::HostWndProc(HWND hWnd, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
  auto* self = reinterpret_cast<ZTMagnifierCapture*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
  switch (message) {
    case WM_DESTROY:
      // Someone else destroys the windows: their handles must not be used
      // again. The capturer's own teardown has cleared the user data.
      if (self) {
        self->m_hostWnd = nullptr;
        self->m_magnifierWnd = nullptr;
      }
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      if (self && self->m_magnifierWnd) {
        RECT client{};
        GetClientRect(hWnd, &client);
        int width = client.right - client.left;
        int height = client.bottom - client.top;
        std::printf("%d,%d %dx%d", 0, 0, width, height);
        std::fflush(stdout);
        SetWindowPos(self->m_magnifierWnd, nullptr, 0, 0, width, height, 0);
      }
      return 0;
    default:
      return DefWindowProcW(hWnd, message, wParam, lParam);
  }
}

BOOL CALLBACK ZTMagnifierCapture::OnMagImageScalingCallback(HWND hwnd, void* srcdata,
                                                            MAGIMAGEHEADER srcheader, void*,
                                                            MAGIMAGEHEADER, RECT, RECT, HRGN) {
  DWORD slot = HandOffSlot();
  auto* self = static_cast<ZTMagnifierCapture*>(TlsGetValue(slot));
  TlsSetValue(slot, nullptr);
  for (HWND window = hwnd; window; window = GetParent(window)) {
    WCHAR name[kClassNameChars] = {};
    GetClassNameW(window, name, kClassNameChars);
    if (std::wcscmp(name, WC_MAGNIFIERW) != 0) continue;
    // Nothing the host's callable throws may cross the Magnification API.
    try {
      if (self) self->OnCaptured(srcdata, srcheader);
    } catch (...) {
    }
    break;
  }
  return TRUE;
}

void ZTMagnifierCapture::OnCaptured(void* data, const MAGIMAGEHEADER& header) {
  if (std::memcmp(&header.format, &GUID_WICPixelFormat32bppRGBA, sizeof(GUID)) != 0) return;
  if (!m_frameCallback) return;
  // Known to the callable, which may ask.
  NoteNewImage();
  m_frameCallback(data, static_cast<int>(header.width), static_cast<int>(header.height));
  m_captured = true;
  const int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
  const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(width) * 4;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(header.stride);
  const ptrdiff_t pitch = stride >= rowBytes ? stride : rowBytes;
  CompareUncopiedFrame(static_cast<const uint8_t*>(data), pitch, width, height);
  NoteSystemPointer();
}

// The host window's user data is cleared and its procedure replaced first,
// so that no message of the teardown reaches this capturer or posts WM_QUIT
// into the host's thread. Destroying the host destroys the magnifier, its
// child. A window destroyed by someone else is left alone; a window of
// another thread cannot be destroyed from this one and stays, inert, until
// its thread ends.
void ZTMagnifierCapture::DestroyWindows() {
  if (m_hostWnd && IsWindow(m_hostWnd)) {
    SetWindowLongPtrW(m_hostWnd, GWLP_USERDATA, 0);
    SetWindowLongPtrW(m_hostWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW));
    DestroyWindow(m_hostWnd);
  }
  m_hostWnd = nullptr;
  m_magnifierWnd = nullptr;
}
