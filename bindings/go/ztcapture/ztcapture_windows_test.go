package ztcapture_test

import (
	"errors"
	"flag"
	"image"
	"math"
	"regexp"
	"runtime"
	"strconv"
	"strings"
	"syscall"
	"testing"
	"time"
	"unsafe"

	"ztcapture"
)

var wantVersion = flag.String("version", "", "the version the DLL must report")

var (
	user32               = syscall.NewLazyDLL("user32.dll")
	procRegisterClassEx  = user32.NewProc("RegisterClassExW")
	procCreateWindowEx   = user32.NewProc("CreateWindowExW")
	procDestroyWindow    = user32.NewProc("DestroyWindow")
	procShowWindow       = user32.NewProc("ShowWindow")
	procUpdateWindow     = user32.NewProc("UpdateWindow")
	procDefWindowProc    = user32.NewProc("DefWindowProcW")
	procPeekMessage      = user32.NewProc("PeekMessageW")
	procTranslateMessage = user32.NewProc("TranslateMessage")
	procDispatchMessage  = user32.NewProc("DispatchMessageW")
	procBeginPaint       = user32.NewProc("BeginPaint")
	procEndPaint         = user32.NewProc("EndPaint")
	procGetClientRect    = user32.NewProc("GetClientRect")
	procSetDIBits        = syscall.NewLazyDLL("gdi32.dll").NewProc("SetDIBitsToDevice")
	procGetModuleHandle  = syscall.NewLazyDLL("kernel32.dll").NewProc("GetModuleHandleW")
	patternProc          = syscall.NewCallback(windowProc)
)

// The pattern of the C host's window: no two pixels of a window up to
// 1024 pixels square alike, as 0x00RRGGBB.
func patternPixel(x, y int) uint32 {
	const seed = 5
	return uint32(x&0xFF)<<16 | uint32(y&0xFF)<<8 | uint32(seed<<4|(x>>8&3)<<2|(y>>8&3))&0xFF
}

type rect struct{ left, top, right, bottom int32 }

type paintStruct struct {
	hdc                uintptr
	erase              int32
	paint              rect
	restore, incUpdate int32
	reserved           [32]byte
}

type bitmapInfo struct {
	size                         uint32
	width, height                int32
	planes, bitCount             uint16
	compression, sizeImage       uint32
	xPelsPerMeter, yPelsPerMeter int32
	clrUsed, clrImportant        uint32
	colours                      [1]uint32
}

type msg struct {
	hwnd           uintptr
	message        uint32
	wParam, lParam uintptr
	time           uint32
	x, y           int32
	private        uint32
}

func paint(hwnd, dc uintptr) {
	var client rect
	procGetClientRect.Call(hwnd, uintptr(unsafe.Pointer(&client)))
	w, h := int(client.right), int(client.bottom)
	if w <= 0 || h <= 0 {
		return
	}
	pixels := make([]uint32, w*h)
	for y := 0; y < h; y++ {
		for x := 0; x < w; x++ {
			pixels[y*w+x] = patternPixel(x, y)
		}
	}
	info := bitmapInfo{width: int32(w), height: -int32(h), planes: 1, bitCount: 32}
	info.size = uint32(unsafe.Offsetof(info.colours))
	procSetDIBits.Call(dc, 0, 0, uintptr(w), uintptr(h), 0, 0, 0, uintptr(h),
		uintptr(unsafe.Pointer(&pixels[0])), uintptr(unsafe.Pointer(&info)), 0)
}

func windowProc(hwnd, message, wParam, lParam uintptr) uintptr {
	const wmPaint, wmEraseBkgnd, wmPrintClient = 0x000F, 0x0014, 0x0318
	switch uint32(message) { // a UINT: the low 32 bits of its slot
	case wmPaint:
		var ps paintStruct
		dc, _, _ := procBeginPaint.Call(hwnd, uintptr(unsafe.Pointer(&ps)))
		paint(hwnd, dc)
		procEndPaint.Call(hwnd, uintptr(unsafe.Pointer(&ps)))
		return 0
	case wmPrintClient:
		paint(hwnd, wParam)
		return 0
	case wmEraseBkgnd:
		return 1
	}
	r, _, _ := procDefWindowProc.Call(hwnd, message, wParam, lParam)
	return r
}

// flush dispatches this thread's messages for a while.
func flush(d time.Duration) {
	var m msg
	for end := time.Now().Add(d); time.Now().Before(end); time.Sleep(10 * time.Millisecond) {
		for {
			r, _, _ := procPeekMessage.Call(uintptr(unsafe.Pointer(&m)), 0, 0, 0, 1) // PM_REMOVE
			if r == 0 {
				break
			}
			procTranslateMessage.Call(uintptr(unsafe.Pointer(&m)))
			procDispatchMessage.Call(uintptr(unsafe.Pointer(&m)))
		}
	}
}

// patternWindow shows a topmost, frameless window of the pattern on this
// thread, which the caller has locked.
func patternWindow(t *testing.T, r image.Rectangle) syscall.Handle {
	class, _ := syscall.UTF16PtrFromString("ZTGoTestPattern")
	instance, _, _ := procGetModuleHandle.Call(0)
	wc := struct {
		size, style                      uint32
		proc                             uintptr
		clsExtra, wndExtra               int32
		instance, icon, cursor, backgrnd uintptr
		menu, class                      *uint16
		iconSmall                        uintptr
	}{proc: patternProc, instance: instance, class: class}
	wc.size = uint32(unsafe.Sizeof(wc))
	procRegisterClassEx.Call(uintptr(unsafe.Pointer(&wc))) // fails harmlessly once registered
	const wsExTopmost, wsPopup, swShowNA = 0x8, 0x80000000, 8
	hwnd, _, err := procCreateWindowEx.Call(wsExTopmost, uintptr(unsafe.Pointer(class)), 0,
		wsPopup, uintptr(r.Min.X), uintptr(r.Min.Y), uintptr(r.Dx()), uintptr(r.Dy()), 0, 0, instance, 0)
	if hwnd == 0 {
		t.Fatalf("CreateWindowExW: %v", err)
	}
	t.Cleanup(func() { procDestroyWindow.Call(hwnd) })
	procShowWindow.Call(hwnd, swShowNA) // not activated, as the C host's window
	procUpdateWindow.Call(hwnd)
	flush(200 * time.Millisecond)
	return syscall.Handle(hwnd)
}

// differing counts the frame's pixels that are not the pattern's; first
// describes the first of them.
func differing(f ztcapture.Frame) (n int, first string) {
	for y := 0; y < f.Height; y++ {
		for x := 0; x < f.Width; x++ {
			i := y*f.Stride + x*4
			got := uint32(f.Pix[i+2])<<16 | uint32(f.Pix[i+1])<<8 | uint32(f.Pix[i])
			if got != patternPixel(x, y) {
				if n == 0 {
					first = "(" + strconv.Itoa(x) + ", " + strconv.Itoa(y) + "): " +
						strconv.FormatUint(uint64(got), 16)
				}
				n++
			}
		}
	}
	return n, first
}

func TestCapturesTheWindowsPixels(t *testing.T) {
	runtime.LockOSThread()
	defer runtime.UnlockOSThread()
	r := image.Rect(130, 100, 130+300, 100+200)
	window := patternWindow(t, r)
	for _, tc := range []struct {
		name    string
		backend ztcapture.Backend
		window  syscall.Handle
		active  ztcapture.Backend
	}{
		{"gdi, the window", ztcapture.GDI, window, ztcapture.GDI},
		// Wine: no duplication, a black front buffer; the desktop comes through GDI.
		{"auto, the desktop under it", ztcapture.Auto, ztcapture.DesktopWindow(), ztcapture.GDI},
	} {
		t.Run(tc.name, func(t *testing.T) {
			c, err := ztcapture.New(tc.backend)
			if err != nil {
				t.Fatal(err)
			}
			defer c.Close()
			if err := c.SetCursorVisible(false); err != nil {
				t.Fatal(err)
			}
			// Past the 32 bits of a word: on 386 the two halves must arrive low first.
			start := time.Now().Add(-time.Hour)
			if err := c.SetStartTime(start); err != nil {
				t.Fatal(err)
			}
			if err := c.Open(tc.window, r); err != nil {
				t.Fatal(err)
			}
			var f ztcapture.Frame
			n, first := -1, ""
			for end := time.Now().Add(5 * time.Second); n != 0 && time.Now().Before(end); {
				flush(20 * time.Millisecond)
				if f, err = c.Capture(); err != nil {
					t.Fatal(err)
				}
				n, first = differing(f)
			}
			if f.Width != r.Dx() || f.Height != r.Dy() || f.Stride != f.Width*4 ||
				len(f.Pix) != f.Stride*f.Height {
				t.Fatalf("a %dx%d frame, stride %d, %d bytes", f.Width, f.Height, f.Stride, len(f.Pix))
			}
			if n != 0 {
				t.Fatalf("%d pixels differ from the pattern, the first at %s", n, first)
			}
			for i := 3; i < len(f.Pix); i += 4 {
				if f.Pix[i] != 255 {
					t.Fatalf("pixel %d has alpha %d: frames are opaque", i/4, f.Pix[i])
				}
			}
			if age := time.Duration(f.Timestamp) * time.Millisecond; age < time.Hour ||
				age > time.Hour+time.Minute {
				t.Errorf("the frame's timestamp is %v after a start time an hour ago", age)
			}
			if got := c.ActiveBackend(); got != tc.active {
				t.Errorf("captured through back end %d, want %d", got, tc.active)
			}
			before, err := c.FrameInfo()
			if err != nil {
				t.Fatal(err)
			}
			next, err := c.Capture()
			if err != nil {
				t.Fatal(err)
			}
			// Every frame of these back ends is a new image, presented when taken.
			info, err := c.FrameInfo()
			if err != nil {
				t.Fatal(err)
			}
			if info.FrameID != before.FrameID+1 || info.FrameID < 2 || info.Repeated ||
				info.AccumulatedFrames != 1 || info.CaptureTime100ns <= before.CaptureTime100ns ||
				info.PresentTime100ns != info.CaptureTime100ns {
				t.Errorf("frame info %+v after %+v", info, before)
			}
			if &next.Pix[0] != &f.Pix[0] {
				t.Error("the next frame is not in the capturer's buffer")
			}
			// Both compare frames: the window did not change.
			if rects, err := c.ChangedRects(); err != nil || len(rects) != 0 {
				t.Errorf("changed rectangles %v (%v) of an unchanged window, want none", rects, err)
			}
			if err := c.SetChangeDetection(false); err != nil {
				t.Fatal(err)
			}
			if _, err := c.Capture(); err != nil {
				t.Fatal(err)
			}
			rects, err := c.ChangedRects()
			if whole := image.Rect(0, 0, f.Width, f.Height); err != nil || len(rects) != 1 ||
				rects[0] != whole {
				t.Errorf("changed rectangles %v (%v) with detection off, want [%v]", rects, err, whole)
			}
			// Wine gives a window that is not active no cursor: the pointer is
			// unknown here, and only the call itself is tried.
			if _, err := c.Pointer(); err != nil {
				t.Fatal(err)
			}
		})
	}
}

func TestBadArgumentsAreErrorsOfTheirStatus(t *testing.T) {
	c, err := ztcapture.New(ztcapture.GDI)
	if err != nil {
		t.Fatal(err)
	}
	defer c.Close()
	cases := []struct {
		name string
		call func() error
		fn   string
		want ztcapture.Status
	}{
		{"an unknown back end", func() error { _, err := ztcapture.New(99); return err },
			"zt_capturer_create", ztcapture.InvalidArgument},
		{"a null window", func() error { return c.Open(0, image.Rect(0, 0, 8, 8)) },
			"zt_capturer_open", ztcapture.Failed},
		{"a row wider than the stride's int32", func() error {
			return c.Open(ztcapture.DesktopWindow(), image.Rect(0, 0, 1<<30, 8))
		}, "zt_capturer_open", ztcapture.InvalidArgument},
		{"a capture never opened", func() error { _, err := c.Capture(); return err },
			"zt_capturer_capture", ztcapture.Failed},
		{"a frame callback on GDI", func() error {
			return c.SetFrameCallback(func([]byte, int, int) {})
		}, "zt_capturer_set_frame_callback", ztcapture.Unsupported},
		{"a monitor name with a NUL", func() error { return c.SetMonitorName("a\x00b") },
			"zt_capturer_set_monitor_name", ztcapture.InvalidArgument},
		{"GPU frames on GDI", func() error { return c.SetGpuFrames(true) },
			"zt_capturer_set_gpu_frames", ztcapture.Unsupported},
		{"a GPU frame of GDI", func() error { _, err := c.GpuFrame(); return err },
			"zt_capturer_gpu_frame", ztcapture.Unsupported},
	}
	if strconv.IntSize == 64 {
		var widest int64 = math.MaxInt32
		beyond := int(widest + 1)
		cases = append(cases, struct {
			name string
			call func() error
			fn   string
			want ztcapture.Status
		}{"a coordinate beyond a C int", func() error {
			return c.Open(ztcapture.DesktopWindow(), image.Rect(0, 0, beyond, 8))
		}, "zt_capturer_open", ztcapture.InvalidArgument})
	}
	for _, tc := range cases {
		err := tc.call()
		var e *ztcapture.Error
		if !errors.As(err, &e) || e.Func != tc.fn || !errors.Is(err, tc.want) {
			t.Errorf("%s: %v, want %s's status %d", tc.name, err, tc.fn, tc.want)
			continue
		}
		if !strings.HasPrefix(err.Error(), "ztcapture: "+tc.fn+": ") ||
			len(err.Error()) <= len("ztcapture: "+tc.fn+": ") {
			t.Errorf("%s: the message %q", tc.name, err.Error())
		}
	}
	// An int result of -1, which amd64 leaves zero-extended in its register.
	if got := c.InitRotation(); got != -1 {
		t.Errorf("GDI's rotation is %d, want -1", got)
	}
}

func TestAClosedCapturerRefusesEveryCall(t *testing.T) {
	c, err := ztcapture.New(ztcapture.GDI)
	if err != nil {
		t.Fatal(err)
	}
	if err := c.Open(ztcapture.DesktopWindow(), image.Rect(0, 0, 64, 64)); err != nil {
		t.Fatal(err)
	}
	if err := c.Close(); err != nil {
		t.Fatal(err)
	}
	for name, call := range map[string]func() error{
		"Open":               func() error { return c.Open(ztcapture.DesktopWindow(), image.Rect(0, 0, 8, 8)) },
		"Capture":            func() error { _, err := c.Capture(); return err },
		"Reset":              c.Reset,
		"SetStartTime":       func() error { return c.SetStartTime(time.Now()) },
		"SetMonitorName":     func() error { return c.SetMonitorName(`\\.\DISPLAY1`) },
		"RunDpiMonitor":      c.RunDpiMonitor,
		"ChangedRects":       func() error { _, err := c.ChangedRects(); return err },
		"Pointer":            func() error { _, err := c.Pointer(); return err },
		"SetGpuFrames":       func() error { return c.SetGpuFrames(true) },
		"GpuFrame":           func() error { _, err := c.GpuFrame(); return err },
		"FrameInfo":          func() error { _, err := c.FrameInfo(); return err },
		"SetChangeDetection": func() error { return c.SetChangeDetection(false) },
	} {
		if err := call(); !errors.Is(err, ztcapture.InvalidArgument) {
			t.Errorf("%s after Close: %v, want status InvalidArgument", name, err)
		}
	}
	if c.InitRotation() != -1 || c.ActiveBackend() != 0 {
		t.Errorf("after Close: rotation %d, back end %d", c.InitRotation(), c.ActiveBackend())
	}
	if err := c.Close(); err != nil {
		t.Errorf("a second Close: %v", err)
	}
}

// DXGI takes GPU frames; before any frame there is none to give. (Wine has
// no desktop duplication: the frames themselves are tested in the C++
// suites, over a scripted one.)
func TestGpuFramesAreDxgis(t *testing.T) {
	c, err := ztcapture.New(ztcapture.DXGI)
	if err != nil {
		t.Fatal(err)
	}
	defer c.Close()
	if err := c.SetGpuFrames(true); err != nil {
		t.Fatalf("SetGpuFrames(true) on DXGI: %v", err)
	}
	if g, err := c.GpuFrame(); !errors.Is(err, ztcapture.Failed) || g != (ztcapture.GpuFrame{}) {
		t.Errorf("GpuFrame before any frame: %+v, %v; want status Failed", g, err)
	}
	if err := c.SetGpuFrames(false); err != nil {
		t.Errorf("SetGpuFrames(false): %v", err)
	}
}

func TestVersion(t *testing.T) {
	v, err := ztcapture.Version()
	if err != nil {
		t.Fatal(err)
	}
	if *wantVersion != "" && v != *wantVersion {
		t.Errorf("version %q, want %q", v, *wantVersion)
	}
	if !regexp.MustCompile(`^[0-9]+\.[0-9]+\.[0-9]+$`).MatchString(v) {
		t.Errorf("version %q is not major.minor.patch", v)
	}
}
