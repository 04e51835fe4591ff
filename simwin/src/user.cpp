// Windows, low-level mouse hooks and thread message queues. A thread gets
// a queue with its first USER call. A message sent to a window of another
// thread runs inside that thread's GetMessageW; the sender waits for it only
// while that thread waits there (a thread doing other work would take it at
// its next call, and the stand-in does not block on it meanwhile). A hook procedure runs on the thread
// that installed the hook, inside that thread's GetMessageW, as on
// Windows; CallNextHookEx runs the next hook directly (one thread is assumed
// to own the whole chain, which is all the library ever makes). A hook
// stays installed until UnhookWindowsHookEx, from any thread, removes it, or
// until the thread that installed it ends, as Windows frees it then; its
// handle is dead afterwards.
#include <algorithm>
#include <chrono>
#include <utility>

#include "state.h"

using namespace simwin::detail;

namespace {

const HWND kDesktopWindow = reinterpret_cast<HWND>(0x10010);

MessageQueue& QueueOfCaller() { return S().queues[simwin::sim::GetCurrentThreadId()]; }

simwin::Window* LiveWindow(HWND h) {
  auto it = S().windows.find(h);
  return it == S().windows.end() || it->second.destroyed ? nullptr : &it->second;
}

RECT PrimaryMonitor() {
  for (auto& m : S().monitors)
    if (m.stateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
      return RECT{m.x, m.y, static_cast<LONG>(m.x + m.width), static_cast<LONG>(m.y + m.height)};
  return RECT{};
}

}  // namespace

namespace simwin::detail {

RECT VirtualScreenLocked() {
  RECT r{};
  bool first = true;
  for (auto& m : S().monitors) {
    RECT mr{m.x, m.y, static_cast<LONG>(m.x + m.width), static_cast<LONG>(m.y + m.height)};
    if (first) {
      r = mr;
      first = false;
    } else {
      r.left = std::min(r.left, mr.left);
      r.top = std::min(r.top, mr.top);
      r.right = std::max(r.right, mr.right);
      r.bottom = std::max(r.bottom, mr.bottom);
    }
  }
  return r;
}

void EndHooksOfThreadLocked(DWORD thread) {
  auto& hooks = S().hooks;
  for (auto it = hooks.begin(); it != hooks.end();) {
    if (it->record.installerThread == thread) {
      S().endedHooks.insert(it->handle);
      it = hooks.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace simwin::detail

namespace {

// Runs the hook chain from index `from` down; the caller does not hold S().mu.
LRESULT RunChain(size_t from, int code, WPARAM w, LPARAM l, HookEvent* ev);
thread_local HookEvent* t_event = nullptr;

LRESULT RunChain(size_t from, int code, WPARAM w, LPARAM l, HookEvent* ev) {
  HOOKPROC proc;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (from >= S().hooks.size()) return 0;
    proc = S().hooks[S().hooks.size() - 1 - from].proc;
  }
  ++ev->procsRun;
  return proc(code, w, l);
}

}  // namespace

SIMWIN_DEFINE(HWND, GetDesktopWindow, (), ()) { return kDesktopWindow; }

namespace {
// Each thread starts DPI unaware, as a host without a manifest does; Reset
// puts the calling thread back there.
thread_local DPI_AWARENESS_CONTEXT t_dpiContext = DPI_AWARENESS_CONTEXT_UNAWARE;
const struct DpiRegistration {
  DpiRegistration() {
    RegisterArea({[] { t_dpiContext = DPI_AWARENESS_CONTEXT_UNAWARE; }, nullptr});
  }
} g_dpiRegistration;
}  // namespace

// Returns the context it replaces; Windows hands out a context handle of
// its own there, which the stand-in takes to be the constant that was set.
SIMWIN_DEFINE(DPI_AWARENESS_CONTEXT, SetThreadDpiAwarenessContext, (DPI_AWARENESS_CONTEXT context),
              (context)) {
  const intptr_t v = reinterpret_cast<intptr_t>(context);
  if (v > -1 || v < -5) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return std::exchange(t_dpiContext, context);
}

DPI_AWARENESS_CONTEXT simwin::ThreadDpiAwareness() { return t_dpiContext; }

// Matches by title only; the newest window with that title wins.
SIMWIN_DEFINE(HWND, FindWindowW, (LPCWSTR className, LPCWSTR title), (className, title)) {
  std::lock_guard<std::mutex> lock(S().mu);
  (void)className;
  for (auto it = S().zOrder.rbegin(); it != S().zOrder.rend(); ++it) {
    auto* w = LiveWindow(*it);
    if (w && title && w->title == title) return *it;
  }
  return nullptr;
}

SIMWIN_DEFINE(BOOL, IsWindow, (HWND h), (h)) {
  std::lock_guard<std::mutex> lock(S().mu);
  return h == kDesktopWindow || LiveWindow(h) ? TRUE : FALSE;
}

// A window shows only when it and every ancestor have WS_VISIBLE.
SIMWIN_DEFINE(BOOL, IsWindowVisible, (HWND h), (h)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (h == kDesktopWindow) return TRUE;
  auto* w = LiveWindow(h);
  if (!w) return FALSE;
  for (; w; w = LiveWindow(w->parent))
    if (!w->visible) return FALSE;
  return TRUE;
}

SIMWIN_DEFINE(BOOL, IsIconic, (HWND h), (h)) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto* w = LiveWindow(h);
  return w && w->iconic ? TRUE : FALSE;
}

SIMWIN_DEFINE(BOOL, GetWindowRect, (HWND h, LPRECT rect), (h, rect)) {
  std::lock_guard<std::mutex> lock(S().mu);
  // The desktop window covers the primary monitor; the virtual screen is
  // what GetSystemMetrics reports.
  if (h == kDesktopWindow) {
    *rect = PrimaryMonitor();
    return TRUE;
  }
  auto* w = LiveWindow(h);
  if (!w) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *rect = w->rect;
  return TRUE;
}

SIMWIN_DEFINE(HHOOK, SetWindowsHookExW, (int id, HOOKPROC proc, HINSTANCE module, DWORD thread),
              (id, proc, module, thread)) {
  std::lock_guard<std::mutex> lock(S().mu);
  QueueOfCaller();
  if (id != WH_MOUSE_LL || thread != 0 || !proc) {
    Breach("SetWindowsHookExW for a hook other than a global low-level mouse hook");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HookRec rec;
  rec.handle = reinterpret_cast<HHOOK>(S().nextHook);
  S().nextHook += 0x10;
  rec.proc = proc;
  rec.record = {id, module, thread, simwin::sim::GetCurrentThreadId()};
  S().hooks.push_back(rec);
  return rec.handle;
}

SIMWIN_DEFINE(LRESULT, CallNextHookEx, (HHOOK hhk, int code, WPARAM w, LPARAM l),
              (hhk, code, w, l)) {
  size_t next;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    ++S().callNextHookCalls;
    auto& hooks = S().hooks;
    auto it = std::find_if(hooks.begin(), hooks.end(),
                           [&](const HookRec& h) { return h.handle == hhk; });
    if (it == hooks.end() || !t_event) return 0;
    next = static_cast<size_t>(hooks.end() - it);  // index from the newest
  }
  return RunChain(next, code, w, l, t_event);
}

SIMWIN_DEFINE(BOOL, UnhookWindowsHookEx, (HHOOK hhk), (hhk)) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto& hooks = S().hooks;
  auto it = std::find_if(hooks.begin(), hooks.end(),
                         [&](const HookRec& h) { return h.handle == hhk; });
  if (it == hooks.end()) {
    bool ended = S().endedHooks.count(hhk) != 0;
    Breach(ended ? "UnhookWindowsHookEx of a hook that ended with its thread"
                 : "UnhookWindowsHookEx of a hook that is not installed");
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
  }
  hooks.erase(it);
  return TRUE;
}

// Hook deliveries are run while waiting; only posted messages return.
SIMWIN_DEFINE(BOOL, GetMessageW, (LPMSG msg, HWND hwnd, UINT min, UINT max),
              (msg, hwnd, min, max)) {
  if (hwnd || min || max) {
    std::lock_guard<std::mutex> lock(S().mu);
    Breach("GetMessageW with a filter the simulation does not apply");
  }
  const DWORD self = simwin::sim::GetCurrentThreadId();
  for (;;) {
    QueueItem item;
    {
      std::unique_lock<std::mutex> lock(S().mu);
      S().queues[self];
      S().pumping.insert(self);
      S().cv.wait(lock, [&] { return !S().queues[self].items.empty(); });
      auto& items = S().queues[self].items;
      item = items.front();
      items.pop_front();
      if (!item.hook && !item.sent) S().pumping.erase(self);
    }
    if (item.sent) {
      const MSG& m = item.sent->msg;
      WNDPROC proc = nullptr;
      {
        std::lock_guard<std::mutex> lock(S().mu);
        if (const simwin::Window* w = LiveWindowLocked(m.hwnd)) proc = w->proc;
      }
      if (proc) proc(m.hwnd, m.message, m.wParam, m.lParam);
      std::lock_guard<std::mutex> lock(S().mu);
      item.sent->done = true;
      S().cv.notify_all();
      continue;
    }
    if (!item.hook) {
      *msg = item.msg;
      return item.msg.message == WM_QUIT ? FALSE : TRUE;
    }
    t_event = item.hook.get();
    RunChain(0, HC_ACTION, item.hook->message, reinterpret_cast<LPARAM>(&item.hook->data),
             item.hook.get());
    t_event = nullptr;
    std::lock_guard<std::mutex> lock(S().mu);
    item.hook->done = true;
    S().cv.notify_all();
  }
}

SIMWIN_DEFINE(BOOL, PostThreadMessageW, (DWORD thread, UINT message, WPARAM w, LPARAM l),
              (thread, message, w, l)) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().queues.find(thread);
  if (it == S().queues.end()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  QueueItem item;
  item.msg.message = message;
  item.msg.wParam = w;
  item.msg.lParam = l;
  it->second.items.push_back(item);
  S().cv.notify_all();
  return TRUE;
}

// A posted message goes to the procedure of its window, which must be one
// of the calling thread's.
SIMWIN_DEFINE(LRESULT, DispatchMessageW, (const MSG* msg), (msg)) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    const simwin::Window* w = msg ? LiveWindowLocked(msg->hwnd) : nullptr;
    if (!w) return 0;
    if (w->thread != simwin::sim::GetCurrentThreadId()) {
      Breach("DispatchMessageW of a message for another thread's window");
      return 0;
    }
    proc = w->proc;
  }
  return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

BOOL WINAPI ImmDisableIME(DWORD) { return TRUE; }

namespace simwin::detail {

void SendToThread(DWORD thread, const MSG& msg) {
  auto sent = std::make_shared<SentMessage>();
  sent->msg = msg;
  std::unique_lock<std::mutex> lock(S().mu);
  // A thread without a queue has ended, or never asked for a message.
  auto queue = S().queues.find(thread);
  if (queue == S().queues.end()) return;
  QueueItem item;
  item.sent = sent;
  queue->second.items.push_back(item);
  S().cv.notify_all();
  // Windows' sender waits until the receiver next asks for a message. A
  // thread that CreateThread made and that has asked before will ask again
  // or end (which releases the sender); any other that is not waiting now
  // may never ask, and a test would hang on it.
  if (!S().pumping.count(thread) && !S().serviceThreads.count(thread)) return;
  if (!S().cv.wait_for(lock, std::chrono::seconds(5), [&] { return sent->done; }))
    Breach("a receiving thread did not take a sent message within 5 s");
}

}  // namespace simwin::detail

namespace simwin {

int InjectMouseEvent(UINT message, LONG x, LONG y) {
  auto ev = std::make_shared<HookEvent>();
  ev->message = message;
  ev->data.pt = {x, y};
  std::unique_lock<std::mutex> lock(S().mu);
  if (S().hooks.empty()) return 0;
  DWORD owner = S().hooks.back().record.installerThread;
  // A hook whose thread has ended, and is not yet removed, sees nothing:
  // that is the moment of a tracker's teardown.
  auto it = S().queues.find(owner);
  if (it == S().queues.end()) return 0;
  QueueItem item;
  item.hook = ev;
  it->second.items.push_back(item);
  S().cv.notify_all();
  if (!S().cv.wait_for(lock, std::chrono::seconds(5), [&] { return ev->done; })) {
    Breach("the hook thread did not take a mouse event within 5 s");
    return 0;
  }
  return ev->procsRun;
}

}  // namespace simwin
