#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CaptureFixture.h"
#include "CaptureOptions.h"
#include "CaptureRun.h"
#include "ZTMagnifierCapture.h"
#include "simwin/control_magnification.h"

namespace {

const wchar_t kHostClass[] = L"RQ_WindowCapturerWinMagnifierHost";
const wchar_t kHostTitle[] = L"RQ_MagnifierHost";
const wchar_t kMagnifierTitle[] = L"RQ_Magnifier";

// What the host's callable received.
struct Frames {
  int count = 0;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ZTMagnifierCapture::FrameCallback Callable() {
    return [this](void* data, int w, int h) {
      ++count;
      width = w;
      height = h;
      const auto* p = static_cast<const uint32_t*>(data);
      pixels.assign(p, p + static_cast<size_t>(w) * h);
    };
  }
};

std::wstring ClassOf(HWND h) {
  WCHAR name[256] = {};
  GetClassNameW(h, name, 256);
  return name;
}

RECT WindowRectOf(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}

WNDPROC ProcOf(HWND h) { return reinterpret_cast<WNDPROC>(GetWindowLongPtrW(h, GWLP_WNDPROC)); }

class MagnifierCaptureTest : public SimwinTest {
 protected:
  void SetUp() override {
    SimwinTest::SetUp();
    // A small screen keeps every frame cheap.
    simwin::Monitor m;
    m.width = 64;
    m.height = 48;
    simwin::SetMonitors({m});
    capturer->SetCallBackData(frames.Callable());
  }
  void TearDown() override {
    capturer.reset();
    SimwinTest::TearDown();
  }
  // The windows of the newest CreateCapturer.
  static HWND Host() { return FindWindowW(nullptr, kHostTitle); }
  static HWND Magnifier() { return FindWindowW(nullptr, kMagnifierTitle); }
  static void Deliver(simwin::mag::Behaviour b) { simwin::mag::SetBehaviour(b); }
  static void DeliverOn(simwin::mag::Delivery where) {
    simwin::mag::Behaviour b;
    b.delivery = where;
    Deliver(b);
  }
  static void RefuseFilterLists() {
    simwin::mag::Behaviour b;
    b.refuseFilterList = true;
    Deliver(b);
  }
  // What `run` writes to standard output, once the hook thread's start-up
  // lines are out of the way.
  template <class F>
  static std::string StdoutOf(F run) {
    WaitForHookThread();
    ::testing::internal::CaptureStdout();
    run();
    return ::testing::internal::GetCapturedStdout();
  }
  // A CreateWindowExW that makes no window of this class.
  static std::function<decltype(CreateWindowExW)> NoWindowOf(const wchar_t* cls) {
    return [cls](DWORD ex, LPCWSTR c, LPCWSTR t, DWORD s, int x, int y, int w, int h, HWND p,
                 HMENU m, HINSTANCE i, LPVOID l) -> HWND {
      if (std::wstring(c) == cls) return nullptr;
      return simwin::sim::CreateWindowExW(ex, c, t, s, x, y, w, h, p, m, i, l);
    };
  }

  Frames frames;
  BMP scratch{};
  std::unique_ptr<ZTMagnifierCapture> capturer = std::make_unique<ZTMagnifierCapture>();
};

TEST_F(MagnifierCaptureTest, OpensTheSameHiddenWindowsForAnyWindowAndRectangle) {
  struct Case {
    const char* name;
    HWND window;
    RECT rect;
  } cases[] = {
      {"no window, empty rectangle", nullptr, Rect(0, 0, 0, 0)},
      {"desktop", GetDesktopWindow(), Rect(0, 0, 64, 48)},
      {"a window, inverted rectangle", simwin::CreateTestWindow(Rect(5, 5, 25, 25)),
       Rect(50, 40, 10, -3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capturer = std::make_unique<ZTMagnifierCapture>();
    ASSERT_TRUE(capturer->CreateCapturer(c.window, c.rect));
    HWND host = Host(), magnifier = Magnifier();
    ASSERT_NE(host, nullptr);
    ASSERT_NE(magnifier, nullptr);

    EXPECT_EQ(ClassOf(host), kHostClass);
    EXPECT_EQ(GetWindowLongW(host, GWL_EXSTYLE), WS_EX_LAYERED);
    EXPECT_EQ(GetWindowLongW(host, GWL_STYLE), 0) << "hidden, no other style";
    EXPECT_EQ(WindowRectOf(host), Rect(0, 0, 0, 0));
    EXPECT_EQ(GetParent(host), nullptr);
    EXPECT_EQ(GetWindowLongPtrW(host, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(capturer.get()));
    EXPECT_EQ(GetWindowLongPtrW(host, GWLP_HINSTANCE),
              reinterpret_cast<LONG_PTR>(simwin::DefWindowProcModule()));

    EXPECT_EQ(ClassOf(magnifier), L"Magnifier");
    EXPECT_EQ(GetWindowLongW(magnifier, GWL_STYLE), WS_CHILD | WS_VISIBLE);
    EXPECT_EQ(GetWindowLongW(magnifier, GWL_EXSTYLE), 0);
    EXPECT_EQ(GetParent(magnifier), host);
    EXPECT_EQ(WindowRectOf(magnifier), Rect(0, 0, 0, 0));
    EXPECT_EQ(GetWindowLongPtrW(magnifier, GWLP_HINSTANCE),
              reinterpret_cast<LONG_PTR>(simwin::DefWindowProcModule()));
    EXPECT_NE(simwin::mag::CallbackOf(magnifier), nullptr);

    WNDCLASSEXW wc{};
    ASSERT_TRUE(simwin::RegisteredClass(kHostClass, wc));
    EXPECT_EQ(wc.cbSize, sizeof(WNDCLASSEXW));
    EXPECT_EQ(wc.lpfnWndProc, ProcOf(host));
    EXPECT_EQ(wc.hInstance, simwin::DefWindowProcModule());
    EXPECT_EQ(wc.hCursor, simwin::ArrowCursor());
    EXPECT_EQ(wc.style, 0u);
    EXPECT_EQ(wc.cbClsExtra + wc.cbWndExtra, 0);
    EXPECT_EQ(wc.hIcon, nullptr);
    EXPECT_EQ(wc.hIconSm, nullptr);
    EXPECT_EQ(wc.hbrBackground, nullptr);

    auto calls = simwin::mag::GetCalls();
    EXPECT_TRUE(calls.sources.empty()) << "no source before the first frame";
    EXPECT_TRUE(calls.filterLists.empty());
    EXPECT_EQ(simwin::Live().windows, 2);
    EXPECT_EQ(simwin::Live().magnification, 1);
  }
}

TEST_F(MagnifierCaptureTest, FailuresWhoseResultIsIgnoredStillOpen) {
  {
    simwin::Override noModule(&simwin::Overrides::GetModuleHandleExA,
                              [](DWORD, LPCSTR, HMODULE*) -> BOOL { return FALSE; });
    ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
    EXPECT_EQ(GetWindowLongPtrW(Host(), GWLP_HINSTANCE), 0) << "no instance, as it was found";
    EXPECT_EQ(GetWindowLongPtrW(Magnifier(), GWLP_HINSTANCE), 0);
    EXPECT_TRUE(capturer->CaptureImage(scratch));
  }
  simwin::Override noCallback(&simwin::Overrides::MagSetImageScalingCallback,
                              [](HWND, MagImageScalingCallback) -> BOOL { return FALSE; });
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  EXPECT_FALSE(capturer->CaptureImage(scratch)) << "open, but no frame can come";
  EXPECT_EQ(frames.count, 1);
}

TEST_F(MagnifierCaptureTest, SecondOpenReplacesTheWindowsAfterClearingTheHostsUserData) {
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  HWND host = Host(), magnifier = Magnifier();
  std::vector<LONG_PTR> userDataAtDestroy;
  simwin::Override watch(&simwin::Overrides::DestroyWindow, [&](HWND h) {
    userDataAtDestroy.push_back(GetWindowLongPtrW(h, GWLP_USERDATA));
    return simwin::sim::DestroyWindow(h);
  });
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  EXPECT_EQ(userDataAtDestroy, std::vector<LONG_PTR>{0}) << "the host alone, its child goes with it";
  EXPECT_FALSE(IsWindow(host));
  EXPECT_FALSE(IsWindow(magnifier));
  EXPECT_NE(Host(), nullptr);
  EXPECT_NE(Magnifier(), magnifier);
  EXPECT_EQ(simwin::Live().windows, 2);
  EXPECT_EQ(simwin::PendingQuits(), 0);
  auto calls = simwin::mag::GetCalls();
  EXPECT_EQ(calls.initialize, 2);
  EXPECT_EQ(calls.uninitialize, 1);

  ASSERT_TRUE(capturer->CaptureImage(scratch));
  EXPECT_EQ(simwin::mag::GetCalls().sources.back().magnifier, Magnifier());
}

TEST_F(MagnifierCaptureTest, DeletingTheCapturerDestroysItsWindowsWithoutQuittingTheThread) {
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  HWND host = Host(), magnifier = Magnifier();
  capturer.reset();
  EXPECT_FALSE(IsWindow(host));
  EXPECT_FALSE(IsWindow(magnifier));
  EXPECT_EQ(simwin::Live().windows, 0);
  EXPECT_EQ(simwin::PendingQuits(), 0);
}

TEST_F(MagnifierCaptureTest, HostWindowDestroyedByOthersQuitsAndIsLeftAloneAfterwards) {
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  ASSERT_TRUE(DestroyWindow(Host()));
  EXPECT_EQ(simwin::PendingQuits(), 1) << "its window procedure answers WM_DESTROY so";
  MSG msg;
  EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_FALSE(capturer->CaptureImage(scratch));
  capturer.reset();  // a second DestroyWindow would be a breach
}

TEST_F(MagnifierCaptureTest, HostWindowProcedurePassesOtherMessagesOn) {
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  std::vector<UINT> passedOn;
  // Other windows of the process (the mouse hook thread's) pass theirs on too.
  simwin::Override def(&simwin::Overrides::DefWindowProcW,
                       [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                         if (h != Host()) return simwin::sim::DefWindowProcW(h, m, w, l);
                         passedOn.push_back(m);
                         EXPECT_EQ(w, 7u);
                         EXPECT_EQ(l, 9);
                         return 42;
                       });
  WNDPROC proc = ProcOf(Host());
  EXPECT_EQ(proc(Host(), 0x0401, 7, 9), 42);
  EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(proc(Host(), WM_SIZE, 7, 9), 0); }), "0,0 0x0");
  EXPECT_EQ(passedOn, std::vector<UINT>{0x0401u});
}

TEST_F(MagnifierCaptureTest, OperationsThisBackEndLeavesEmptyChangeNothing) {
  auto inert = [&] {
    EXPECT_FALSE(capturer->ChangeWindowRect(Rect(0, 0, 10, 10)));
    EXPECT_FALSE(capturer->DestroyCapturer());
    EXPECT_EQ(capturer->GetInitRotation(), -1);
  };
  inert();
  EXPECT_EQ(simwin::Live().windows, 0);
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  inert();
  EXPECT_EQ(simwin::Live().windows, 2);
  EXPECT_EQ(simwin::mag::GetCalls().uninitialize, 0);
  EXPECT_TRUE(capturer->CaptureImage(scratch));
  inert();
}

// The Magnifier keeps a copy of its last image to compare the next with:
// whole first, nothing for an unchanged screen, the block of a changed
// pixel, and whole again after a frame that did not come.
TEST_F(MagnifierCaptureTest, FramesAreComparedWithACopyOfTheLastImage) {
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  auto paint = [](uint32_t spot) {
    simwin::SetDesktopPixels(
        [spot](LONG x, LONG y) { return x == 40 && y == 5 ? spot : 0xFF000000u; });
  };
  paint(0xFF000000u);
  RECT r[2]{};
  auto frame = [&](bool delivered) {
    EXPECT_EQ(capturer->CaptureImage(scratch), delivered);
    return capturer->GetChangedRects(r, 2);
  };
  ASSERT_EQ(frame(true), 1);
  EXPECT_TRUE(r[0] == Rect(0, 0, 64, 48)) << r[0];
  EXPECT_EQ(frame(true), 0) << "unchanged";
  paint(0xFF00FF00u);
  ASSERT_EQ(frame(true), 1);
  EXPECT_TRUE(r[0] == Rect(32, 0, 64, 32)) << r[0];
  DeliverOn(simwin::mag::Delivery::Never);
  frame(false);
  DeliverOn(simwin::mag::Delivery::OnCallingThread);
  ASSERT_EQ(frame(true), 1);
  EXPECT_TRUE(r[0] == Rect(0, 0, 64, 48)) << "after a frame that did not come: " << r[0];
  capturer->SetChangeDetection(false);
  ASSERT_EQ(frame(true), 1);
  EXPECT_TRUE(r[0] == Rect(0, 0, 64, 48)) << "detection off";
}

TEST_F(MagnifierCaptureTest, CursorStyleIsWrittenOnlyWhenItChanges) {
  int writes = 0;
  simwin::Override count(&simwin::Overrides::SetWindowLongW, [&](HWND h, int i, LONG v) {
    if (i == GWL_STYLE) ++writes;
    return simwin::sim::SetWindowLongW(h, i, v);
  });
  capturer->SetCaptureCursorEnabled(true);
  EXPECT_EQ(writes, 0) << "no magnifier before CreateCapturer";

  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  capturer->SetCaptureCursorEnabled(false);
  EXPECT_EQ(writes, 0) << "a new magnifier has no magnified cursor";
  capturer->SetCaptureCursorEnabled(true);
  capturer->SetCaptureCursorEnabled(true);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(GetWindowLongW(Magnifier(), GWL_STYLE), WS_CHILD | WS_VISIBLE | MS_SHOWMAGNIFIEDCURSOR);
  capturer->SetCaptureCursorEnabled(false);
  capturer->SetCaptureCursorEnabled(false);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(GetWindowLongW(Magnifier(), GWL_STYLE), WS_CHILD | WS_VISIBLE);

  capturer->SetCaptureCursorEnabled(true);
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  EXPECT_EQ(GetWindowLongW(Magnifier(), GWL_STYLE), WS_CHILD | WS_VISIBLE) << "not remembered";
}

TEST_F(MagnifierCaptureTest, FilterListExcludesTheWindowsAndAnEmptyListKeepsIt) {
  HWND a = simwin::CreateTestWindow(Rect(0, 0, 5, 5));
  HWND b = simwin::CreateTestWindow(Rect(5, 5, 9, 9));
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  EXPECT_EQ(capturer->SetWindowFilterList({}), 0);
  EXPECT_TRUE(simwin::mag::GetCalls().filterLists.empty());
  EXPECT_EQ(capturer->SetWindowFilterList({a, b}), 0);
  EXPECT_EQ(capturer->SetWindowFilterList({}), 0);
  auto lists = simwin::mag::GetCalls().filterLists;
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].magnifier, Magnifier());
  EXPECT_EQ(lists[0].mode, static_cast<DWORD>(MW_FILTERMODE_EXCLUDE));
  EXPECT_EQ(lists[0].windows, (std::vector<HWND>{a, b}));
}

TEST_F(MagnifierCaptureTest, RefusedFilterListClosesOnlyThisMagnifierAndItsInitialisation) {
  Frames otherFrames;
  ZTMagnifierCapture other;
  other.SetCallBackData(otherFrames.Callable());
  ASSERT_TRUE(other.CreateCapturer(nullptr, RECT{}));
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  RefuseFilterLists();
  EXPECT_EQ(capturer->SetWindowFilterList({GetDesktopWindow()}), -1);
  EXPECT_EQ(simwin::mag::GetCalls().uninitialize, 1);
  EXPECT_EQ(simwin::Live().magnification, 1) << "the other capturer's";
  EXPECT_EQ(simwin::Live().windows, 2) << "the other capturer's";
  EXPECT_FALSE(capturer->CaptureImage(scratch));
  EXPECT_TRUE(other.CaptureImage(scratch));
  EXPECT_EQ(otherFrames.count, 1);
  capturer.reset();
  EXPECT_EQ(simwin::mag::GetCalls().uninitialize, 1) << "nothing more to give up";
}

TEST_F(MagnifierCaptureTest, InitialisationsAreBalancedOnEveryPath) {
  struct Case {
    const char* name;
    int initialisations;
    std::function<void(ZTMagnifierCapture&)> run;
  } cases[] = {
      {"never opened", 0, [](ZTMagnifierCapture&) {}},
      {"initialisation refused", 0,
       [](ZTMagnifierCapture& c) {
         simwin::mag::Behaviour b;
         b.initializeFails = true;
         Deliver(b);
         EXPECT_FALSE(c.CreateCapturer(nullptr, RECT{}));
         EXPECT_EQ(simwin::Live().windows, 0);
       }},
      {"opened three times", 3,
       [](ZTMagnifierCapture& c) {
         for (int i = 0; i < 3; ++i) {
           EXPECT_TRUE(c.CreateCapturer(nullptr, RECT{}));
           EXPECT_EQ(simwin::Live().magnification, 1);
         }
       }},
      {"no host window", 1,
       [&](ZTMagnifierCapture& c) {
         simwin::Override fail(&simwin::Overrides::CreateWindowExW, NoWindowOf(kHostClass));
         EXPECT_FALSE(c.CreateCapturer(nullptr, RECT{}));
         EXPECT_EQ(simwin::Live().windows, 0);
       }},
      {"no magnifier window", 1,
       [&](ZTMagnifierCapture& c) {
         simwin::Override fail(&simwin::Overrides::CreateWindowExW, NoWindowOf(L"Magnifier"));
         EXPECT_FALSE(c.CreateCapturer(nullptr, RECT{}));
         EXPECT_EQ(simwin::Live().windows, 1) << "the host stays until the capturer goes";
         BMP frame{};
         EXPECT_FALSE(c.CaptureImage(frame));
       }},
      {"filter list refused, then reopened", 2,
       [](ZTMagnifierCapture& c) {
         EXPECT_TRUE(c.CreateCapturer(nullptr, RECT{}));
         RefuseFilterLists();
         EXPECT_EQ(c.SetWindowFilterList({GetDesktopWindow()}), -1);
         EXPECT_TRUE(c.CreateCapturer(nullptr, RECT{}));
       }},
      {"filter list refused before opening", 0,
       [](ZTMagnifierCapture& c) { EXPECT_EQ(c.SetWindowFilterList({GetDesktopWindow()}), -1); }},
  };
  capturer.reset();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simwin::Reset();
    {
      ZTMagnifierCapture subject;
      c.run(subject);
    }
    auto calls = simwin::mag::GetCalls();
    EXPECT_EQ(calls.initialize, c.initialisations);
    EXPECT_EQ(calls.uninitialize, c.initialisations);
    EXPECT_EQ(simwin::Live().magnification, 0);
    EXPECT_EQ(simwin::Live().windows, 0);
    for (const auto& b : simwin::Breaches()) ADD_FAILURE() << "simwin breach: " << b;
  }
  simwin::Reset();
}

TEST_F(MagnifierCaptureTest, SizeLineIsWrittenOnlyOnceTheHostNamesItsCapturer) {
  EXPECT_EQ(StdoutOf([&] { ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{})); }), "")
      << "the WM_SIZE of creation comes before the user data";
  EXPECT_EQ(StdoutOf([] { ASSERT_TRUE(SetWindowPos(Host(), nullptr, 0, 0, 640, 480, 0)); }),
            "0,0 640x480");
  EXPECT_EQ(WindowRectOf(Magnifier()), Rect(0, 0, 640, 480)) << "fills the client area";

  SetWindowLongPtrW(Host(), GWLP_USERDATA, 0);
  EXPECT_EQ(StdoutOf([] {
              EXPECT_EQ(ProcOf(Host())(Host(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(20, 10)), 0);
              ASSERT_TRUE(SetWindowPos(Host(), nullptr, 0, 0, 20, 10, 0));
            }),
            "");
  EXPECT_EQ(WindowRectOf(Magnifier()), Rect(0, 0, 640, 480));

  // A host whose magnifier could not be made.
  simwin::Override noMagnifier(&simwin::Overrides::CreateWindowExW, NoWindowOf(L"Magnifier"));
  ASSERT_FALSE(capturer->CreateCapturer(nullptr, RECT{}));
  EXPECT_EQ(StdoutOf([] { ASSERT_TRUE(SetWindowPos(Host(), nullptr, 0, 0, 20, 10, 0)); }), "");
}

TEST_F(MagnifierCaptureTest, HostClassLeftByAnEarlierLoadIsReplaced) {
  // An earlier load of the library registered the class with a window
  // procedure that is gone now.
  WNDPROC stale = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    return DefWindowProcW(h, m, w, l);
  };
  HMODULE system = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&DefWindowProcW), &system));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = stale;
  wc.hInstance = system;
  wc.lpszClassName = kHostClass;
  ASSERT_NE(RegisterClassExW(&wc), 0);
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  EXPECT_NE(ProcOf(Host()), stale);
  EXPECT_EQ(StdoutOf([] { ASSERT_TRUE(SetWindowPos(Host(), nullptr, 0, 0, 64, 48, 0)); }),
            "0,0 64x48");
}

TEST_F(MagnifierCaptureTest, SourceIsTheWholeVirtualScreenWhereverItsOriginLies) {
  struct Case {
    const char* name;
    LONG x, y;  // of a second 32x24 monitor
  } cases[] = {{"right of the primary", 64, 0},
               {"left of the primary", -32, 0},
               {"above the primary", 10, -24},
               {"left of and above it", -32, -24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simwin::Monitor primary, second;
    primary.width = 64;
    primary.height = 48;
    second.deviceName = L"\\\\.\\DISPLAY2";
    second.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    second.x = c.x;
    second.y = c.y;
    second.width = 32;
    second.height = 24;
    simwin::SetMonitors({primary, second});
    RECT screen{std::min<LONG>(0, c.x), std::min<LONG>(0, c.y), std::max<LONG>(64, c.x + 32),
                std::max<LONG>(48, c.y + 24)};
    LONG w = screen.right - screen.left, h = screen.bottom - screen.top;

    ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
    ASSERT_TRUE(capturer->CaptureImage(scratch));
    EXPECT_EQ(simwin::mag::GetCalls().sources.back().rect, screen);
    EXPECT_EQ(WindowRectOf(Magnifier()), Rect(0, 0, w, h)) << "at the origin of its host";
    EXPECT_EQ(frames.width, w);
    EXPECT_EQ(frames.height, h);
    BMP view{0, frames.width, frames.height, 0, reinterpret_cast<uint8_t*>(frames.pixels.data())};
    EXPECT_TRUE(FrameShows(view, [&](int x, int y) {
      return simwin::ScreenPixel(screen.left + x, screen.top + y);
    }));
  }
}

TEST_F(MagnifierCaptureTest, OnlyTheRgbaFormatReachesTheCallableComparedOverAllSixteenBytes) {
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  ASSERT_TRUE(capturer->CaptureImage(scratch));
  for (size_t i = 0; i < sizeof(GUID); ++i) {
    SCOPED_TRACE(i);
    simwin::mag::Behaviour b;
    reinterpret_cast<uint8_t*>(&b.format)[i] ^= 0x01;
    Deliver(b);
    EXPECT_FALSE(capturer->CaptureImage(scratch));
  }
  EXPECT_EQ(frames.count, 1);
}

TEST_F(MagnifierCaptureTest, CallableGetsTheHeadersSizeAndTheSourcePointer) {
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  simwin::mag::Behaviour b;
  b.width = 5;
  b.height = 3;
  Deliver(b);
  ASSERT_TRUE(capturer->CaptureImage(scratch));
  EXPECT_EQ(frames.width, 5);
  EXPECT_EQ(frames.height, 3);
  EXPECT_EQ(frames.pixels[2 * 5 + 4], simwin::ScreenPixel(4, 2));
}

TEST_F(MagnifierCaptureTest, FrameIsDeliveredOnlyForAWindowOfClassMagnifierOrBelowOne) {
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  auto window = [](const wchar_t* cls, HWND parent) {
    HWND w = simwin::CreateTestWindow(Rect(0, 0, 4, 4));
    simwin::WindowOf(w).className = cls;
    simwin::WindowOf(w).parent = parent;
    return w;
  };
  HWND grandParent = window(L"Magnifier", nullptr);
  struct Case {
    const char* name;
    HWND target;
    bool delivered;
  } cases[] = {
      {"the magnifier itself", nullptr, true},
      {"a child of the magnifier", window(L"Child", Magnifier()), true},
      {"two levels below a Magnifier", window(L"Child", window(L"Mid", grandParent)), true},
      {"the host window", Host(), false},
      {"lower case", window(L"magnifier", nullptr), false},
      {"longer name", window(L"MagnifierX", nullptr), false},
      {"shorter name", window(L"Magnifie", nullptr), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simwin::mag::Behaviour b;
    b.callbackWindow = c.target;
    Deliver(b);
    int before = frames.count;
    EXPECT_EQ(capturer->CaptureImage(scratch), c.delivered);
    EXPECT_EQ(frames.count - before, c.delivered ? 1 : 0);
  }
  EXPECT_EQ(simwin::mag::GetCalls().callbacksRun, 7);
}

TEST_F(MagnifierCaptureTest, TwoCapturersOnOneThreadEachGetOnlyTheirOwnFrames) {
  Frames otherFrames;
  ZTMagnifierCapture other;
  other.SetCallBackData(otherFrames.Callable());
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  HWND mine = Magnifier();
  ASSERT_TRUE(other.CreateCapturer(nullptr, RECT{}));
  HWND theirs = Magnifier();
  EXPECT_TRUE(capturer->CaptureImage(scratch));
  EXPECT_EQ(simwin::mag::GetCalls().sources.back().magnifier, mine);
  EXPECT_EQ(frames.count, 1);
  EXPECT_EQ(otherFrames.count, 0);
  EXPECT_TRUE(other.CaptureImage(scratch));
  EXPECT_EQ(simwin::mag::GetCalls().sources.back().magnifier, theirs);
  EXPECT_EQ(frames.count, 1);
  EXPECT_EQ(otherFrames.count, 1);
}

TEST_F(MagnifierCaptureTest, CapturersOnSeveralThreadsEachGetTheirOwnFrames) {
  capturer.reset();
  const int kThreads = 4, kFrames = 5;
  std::vector<int> counts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &counts] {
      ZTMagnifierCapture own;
      own.SetCallBackData([&counts, t](void*, int, int) { ++counts[t]; });
      if (!own.CreateCapturer(nullptr, RECT{})) return;
      BMP frame{};
      for (int i = 0; i < kFrames; ++i) own.CaptureImage(frame);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counts, std::vector<int>(kThreads, kFrames));
  WNDCLASSEXW wc{};
  EXPECT_TRUE(simwin::RegisteredClass(kHostClass, wc)) << "registered once, by whichever came first";
}

TEST_F(MagnifierCaptureTest, CallbackOnAnotherThreadDeliversNothing) {
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  DeliverOn(simwin::mag::Delivery::OnOtherThread);
  EXPECT_FALSE(capturer->CaptureImage(scratch));
  EXPECT_EQ(simwin::mag::GetCalls().callbacksRun, 1);
  EXPECT_EQ(frames.count, 0);
  Deliver({});
  EXPECT_TRUE(capturer->CaptureImage(scratch));
}

TEST_F(MagnifierCaptureTest, FramesGoToTheNewestCallableAndCountOnlyWhenItReturns) {
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  Frames next;
  capturer->SetCallBackData(next.Callable());
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frames.count, 1);
  EXPECT_EQ(next.count, 1);

  capturer->SetCallBackData(nullptr);
  EXPECT_FALSE(capturer->CaptureImage(frame)) << "no callable, no frame";
  int thrown = 0;
  capturer->SetCallBackData([&](void*, int, int) {
    ++thrown;
    throw std::runtime_error("host failure");
  });
  EXPECT_NO_THROW(EXPECT_FALSE(capturer->CaptureImage(frame)));
  EXPECT_EQ(thrown, 1);
  capturer->SetCallBackData(next.Callable());
  EXPECT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(next.count, 2);
}

TEST_F(MagnifierCaptureTest, FrameRecordIsLeftUntouched) {
  BMP frame = SentinelFrame();
  EXPECT_FALSE(capturer->CaptureImage(frame)) << "never opened";
  EXPECT_TRUE(Untouched(frame));
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  EXPECT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(Untouched(frame));
}

TEST_F(MagnifierCaptureTest, UnopenedCapturerSetsNoSourceAndCallsNothing) {
  EXPECT_FALSE(capturer->CaptureImage(scratch));
  EXPECT_TRUE(simwin::mag::GetCalls().sources.empty());
  EXPECT_EQ(frames.count, 0);
}

TEST_F(MagnifierCaptureTest, MagnifiersUserDataIsClearedAfterEveryFrame) {
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  SetWindowLongPtrW(Magnifier(), GWLP_USERDATA, 0x1234);
  EXPECT_TRUE(capturer->CaptureImage(scratch));
  EXPECT_EQ(GetWindowLongPtrW(Magnifier(), GWLP_USERDATA), 0);

  SetWindowLongPtrW(Magnifier(), GWLP_USERDATA, 0x1234);
  simwin::Override fail(&simwin::Overrides::SetWindowPos,
                        [](HWND, HWND, int, int, int, int, UINT) -> BOOL { return FALSE; });
  EXPECT_FALSE(capturer->CaptureImage(scratch)) << "not resized";
  EXPECT_EQ(GetWindowLongPtrW(Magnifier(), GWLP_USERDATA), 0);
  EXPECT_EQ(simwin::mag::GetCalls().sources.size(), 1u);
}

TEST_F(MagnifierCaptureTest, HandOffSlotIsOneForTheProcessAndEmptyAfterEveryFrame) {
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  DeliverOn(simwin::mag::Delivery::Never);
  EXPECT_FALSE(capturer->CaptureImage(scratch));
  ZTMagnifierCapture other;
  ASSERT_TRUE(other.CreateCapturer(nullptr, RECT{}));
  EXPECT_FALSE(other.CaptureImage(scratch));
  auto slots = simwin::mag::TlsIndices();
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(TlsGetValue(slots[0]), nullptr);
  std::thread([&] { EXPECT_EQ(TlsGetValue(slots[0]), nullptr); }).join();
}

TEST_F(MagnifierCaptureTest, LaterRenderingReachesNoCapturer) {
  DeliverOn(simwin::mag::Delivery::Never);
  ASSERT_TRUE(capturer->CreateCapturer(nullptr, RECT{}));
  EXPECT_FALSE(capturer->CaptureImage(scratch));
  capturer.reset();  // its CaptureImage was the last to run on this thread
  Frames otherFrames;
  ZTMagnifierCapture other;
  other.SetCallBackData(otherFrames.Callable());
  ASSERT_TRUE(other.CreateCapturer(nullptr, RECT{}));
  EXPECT_FALSE(other.CaptureImage(scratch));
  Deliver({});
  EXPECT_TRUE(simwin::mag::Render(Magnifier()));
  EXPECT_EQ(frames.count, 0);
  EXPECT_EQ(otherFrames.count, 0);
}

TEST_F(MagnifierCaptureTest, ZtcaptureWritesTheCallablesFrames) {
  auto run = [](std::vector<const char*> args, std::FILE* raw, std::ostream& log) {
    args.insert(args.begin(), "ztcapture");
    CaptureOptions options;
    std::string message;
    int code = 0;
    if (!ParseOptions(static_cast<int>(args.size()), args.data(), options, message, code))
      return code;
    return RunCapture(options, raw, log, log);
  };
  std::vector<LONG> styles;
  simwin::Override record(&simwin::Overrides::SetWindowLongW, [&](HWND h, int i, LONG v) {
    if (i == GWL_STYLE) styles.push_back(v);
    return simwin::sim::SetWindowLongW(h, i, v);
  });
  std::FILE* raw = std::tmpfile();
  ASSERT_NE(raw, nullptr);
  std::ostringstream log;
  EXPECT_EQ(run({"magnifier", "--desktop", "--frames", "2", "--raw"}, raw, log), kRunOk);
  EXPECT_NE(log.str().find("opened=yes frames=2 failures=0"), std::string::npos) << log.str();
  EXPECT_EQ(styles, std::vector<LONG>{WS_CHILD | WS_VISIBLE | MS_SHOWMAGNIFIEDCURSOR})
      << "the cursor is on unless --cursor off";
  EXPECT_EQ(run({"magnifier", "--desktop", "--frames", "1", "--cursor", "off"}, nullptr, log),
            kRunOk);
  EXPECT_EQ(styles.size(), 1u);
  std::vector<uint32_t> pixels(2 * 64 * 48);
  std::rewind(raw);
  ASSERT_EQ(std::fread(pixels.data(), 4, pixels.size() + 1, raw), pixels.size());
  std::fclose(raw);
  for (size_t i = 0; i < pixels.size(); ++i) {
    LONG x = static_cast<LONG>(i % 64), y = static_cast<LONG>(i / 64 % 48);
    ASSERT_EQ(pixels[i], simwin::ScreenPixel(x, y)) << i;
  }

  simwin::mag::Behaviour refuse;
  refuse.initializeFails = true;
  Deliver(refuse);
  log.str("");
  EXPECT_EQ(run({"magnifier", "--desktop"}, nullptr, log), kRunNotOpened);
  EXPECT_NE(log.str().find("magnifier could not open"), std::string::npos) << log.str();
}

// The stand-in for windows and the Magnification API must be as strict as
// Windows, or the tests above prove nothing.
class SimwinWindowingTest : public SimwinTest {
 protected:
  static LRESULT CALLBACK Record(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_NCCREATE) log.push_back({h, m});
    return DefWindowProcW(h, m, w, l);
  }
  static HWND Make(DWORD style, HWND parent) {
    return CreateWindowExW(0, L"SimwinTestClass", L"", style, 1, 2, 30, 20, parent, nullptr,
                           nullptr, nullptr);
  }
  void SetUp() override {
    SimwinTest::SetUp();
    log.clear();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &Record;
    wc.lpszClassName = L"SimwinTestClass";
    ASSERT_NE(RegisterClassExW(&wc), 0);
  }
  struct Sent {
    HWND window;
    UINT message;
    bool operator==(const Sent&) const = default;
  };
  static inline std::vector<Sent> log;
};

TEST_F(SimwinWindowingTest, MessagesArriveAsWindowsSendsThem) {
  HWND parent = Make(0, nullptr);
  ASSERT_NE(parent, nullptr);
  HWND child = Make(WS_CHILD | WS_VISIBLE, parent);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(log, (std::vector<Sent>{{parent, WM_CREATE}, {parent, WM_SIZE}, {child, WM_CREATE},
                                     {child, WM_SIZE}}));
  EXPECT_EQ(WindowRectOf(child), Rect(2, 4, 32, 24)) << "placed in its parent";
  EXPECT_EQ(simwin::Live().windows, 2);

  log.clear();
  EXPECT_TRUE(SetWindowPos(child, nullptr, 5, 5, 30, 20, 0)) << "moved, not resized";
  EXPECT_TRUE(SetWindowPos(child, nullptr, 0, 0, 8, 9, SWP_NOMOVE));
  EXPECT_EQ(log, (std::vector<Sent>{{child, WM_SIZE}}));

  log.clear();
  EXPECT_TRUE(DestroyWindow(parent));
  EXPECT_EQ(log, (std::vector<Sent>{{parent, WM_DESTROY}, {child, WM_DESTROY},
                                     {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}}));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(simwin::Live().windows, 0);
}

TEST_F(SimwinWindowingTest, MisuseIsRecordedAsABreach) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
  } cases[] = {
      {"DestroyWindow twice",
       [] {
         HWND w = Make(0, nullptr);
         DestroyWindow(w);
         EXPECT_FALSE(DestroyWindow(w));
       }},
      {"SetWindowLongPtrW on a destroyed window",
       [] {
         HWND w = Make(0, nullptr);
         DestroyWindow(w);
         EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 1), 0);
       }},
      {"SetWindowPos on a destroyed window",
       [] {
         HWND w = Make(0, nullptr);
         DestroyWindow(w);
         EXPECT_FALSE(SetWindowPos(w, nullptr, 0, 0, 1, 1, 0));
       }},
      {"a class registered twice",
       [] {
         WNDCLASSEXW wc{};
         wc.cbSize = sizeof(wc);
         wc.lpfnWndProc = &Record;
         wc.lpszClassName = L"simwintestclass";
         EXPECT_EQ(RegisterClassExW(&wc), 0);
       }},
      {"DestroyWindow from another thread",
       [] {
         HWND w = Make(0, nullptr);
         std::thread([w] { EXPECT_FALSE(DestroyWindow(w)); }).join();
         DestroyWindow(w);
       }},
      {"MagUninitialize without MagInitialize", [] { EXPECT_FALSE(MagUninitialize()); }},
      {"the runtime ended under a magnifier control",
       [] {
         ASSERT_TRUE(MagInitialize());
         HWND host = Make(0, nullptr);
         HWND magnifier = CreateWindowExW(0, WC_MAGNIFIERW, L"", WS_CHILD, 0, 0, 1, 1, host,
                                          nullptr, nullptr, nullptr);
         ASSERT_NE(magnifier, nullptr);
         MagUninitialize();
         DestroyWindow(host);
       }},
      {"TlsSetValue of an index never allocated",
       [] { EXPECT_FALSE(TlsSetValue(TLS_OUT_OF_INDEXES, nullptr)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.misuse();
    EXPECT_EQ(simwin::Breaches().size(), 1u);
    SetUp();
  }
}

TEST_F(SimwinWindowingTest, MagnifierClassExistsOnlyWhileTheRuntimeIsInitialised) {
  HWND host = Make(0, nullptr);
  auto magnifier = [&] {
    return CreateWindowExW(0, WC_MAGNIFIERW, L"", WS_CHILD, 0, 0, 1, 1, host, nullptr, nullptr,
                           nullptr);
  };
  EXPECT_EQ(magnifier(), nullptr);
  ASSERT_TRUE(MagInitialize());
  HWND m = magnifier();
  EXPECT_NE(m, nullptr);
  DestroyWindow(host);
  EXPECT_FALSE(MagSetWindowSource(m, Rect(0, 0, 1, 1))) << "a destroyed control";
  EXPECT_TRUE(MagUninitialize());
}

}  // namespace
