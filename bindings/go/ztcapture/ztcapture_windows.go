package ztcapture

import (
	"fmt"
	"image"
	"sync"
	"sync/atomic"
	"syscall"
	"time"
	"unsafe"
)

// Backend is a back end, as zt_capture.h's ZT_BACKEND_* values.
type Backend int

const (
	GDI         Backend = 1 // GDI BitBlt
	PrintWindow Backend = 2 // PrintWindow
	D3D9        Backend = 3 // the Direct3D 9 front buffer
	DXGI        Backend = 4 // DXGI desktop duplication
	Magnifier   Backend = 5 // the Magnification API; frames go to the frame callback
	Auto        Backend = 6 // the first of DXGI, D3D9 and GDI (a window: PrintWindow, GDI) that works
)

// Status is what a function of the C interface returned, ZT_OK to
// ZT_INTERNAL. Every Error carries one, so errors.Is(err, ztcapture.Failed)
// asks for it.
type Status int32

const (
	OK              Status = 0
	Failed          Status = 1 // the operation returned false
	InvalidArgument Status = 2 // a closed capturer, a null pointer, an unknown back end, a rectangle too wide
	Unsupported     Status = 3 // the back end does not have the operation
	OutOfMemory     Status = 4
	Internal        Status = 5
)

// Error is the library's text for the status (zt_status_string).
func (s Status) Error() string {
	if load() != nil {
		return fmt.Sprintf("status %d", int32(s))
	}
	r, _, _ := procStatusString.Call(uintptr(s))
	return cString(r)
}

// Error is a call that did not succeed: the C function and its status.
type Error struct {
	Func   string
	Status Status
}

func (e *Error) Error() string { return "ztcapture: " + e.Func + ": " + e.Status.Error() }

// Unwrap gives the status, for errors.Is and errors.As.
func (e *Error) Unwrap() error { return e.Status }

var (
	dll                     = syscall.NewLazyDLL("ZTWinScreenCapture.dll")
	procCreate              = dll.NewProc("zt_capturer_create")
	procDestroy             = dll.NewProc("zt_capturer_destroy")
	procOpen                = dll.NewProc("zt_capturer_open")
	procChangeRect          = dll.NewProc("zt_capturer_change_rect")
	procCapture             = dll.NewProc("zt_capturer_capture")
	procClose               = dll.NewProc("zt_capturer_close")
	procInitRotation        = dll.NewProc("zt_capturer_init_rotation")
	procActiveBackend       = dll.NewProc("zt_capturer_active_backend")
	procSetCursorVisible    = dll.NewProc("zt_capturer_set_cursor_visible")
	procSetExtendScreen     = dll.NewProc("zt_capturer_set_extend_screen")
	procSetMonitorName      = dll.NewProc("zt_capturer_set_monitor_name")
	procSetMonitorTargetID  = dll.NewProc("zt_capturer_set_monitor_target_id")
	procSetStartTime        = dll.NewProc("zt_capturer_set_start_time")
	procRunDpiMonitor       = dll.NewProc("zt_capturer_run_dpi_monitor")
	procSetFrameCallback    = dll.NewProc("zt_capturer_set_frame_callback")
	procChangedRects        = dll.NewProc("zt_capturer_changed_rects")
	procSetChangeDetection  = dll.NewProc("zt_capturer_set_change_detection")
	procPointer             = dll.NewProc("zt_capturer_pointer")
	procSetGpuFrames        = dll.NewProc("zt_capturer_set_gpu_frames")
	procGpuFrame            = dll.NewProc("zt_capturer_gpu_frame")
	procFrameInfo           = dll.NewProc("zt_capturer_frame_info")
	procVersion             = dll.NewProc("zt_version")
	procStatusString        = dll.NewProc("zt_status_string")
	procGetDesktopWindow    = syscall.NewLazyDLL("user32.dll").NewProc("GetDesktopWindow")
	loadOnce                sync.Once
	loadErr                 error
	frameCallbackOnce       sync.Once
	frameCallbackTrampoline uintptr
	frameCallbacks          sync.Map // capturer id -> func([]byte, int, int)
	lastCapturerID          uintptr
)

// load finds every function once: a DLL that lacks one is an error of
// New, not a panic of a later call.
func load() error {
	loadOnce.Do(func() {
		for _, p := range []*syscall.LazyProc{procCreate, procDestroy, procOpen, procChangeRect,
			procCapture, procClose, procInitRotation, procActiveBackend, procSetCursorVisible,
			procSetExtendScreen, procSetMonitorName, procSetMonitorTargetID, procSetStartTime,
			procRunDpiMonitor, procSetFrameCallback, procChangedRects, procSetChangeDetection,
			procPointer, procSetGpuFrames, procGpuFrame, procFrameInfo, procVersion,
			procStatusString} {
			if loadErr = p.Find(); loadErr != nil {
				return
			}
		}
	})
	return loadErr
}

// intResult is a C int result: the low 32 bits of the register, which a
// 64-bit callee leaves undefined above them.
func intResult(r uintptr) int32 { return int32(r) }

func check(p *syscall.LazyProc, r uintptr) error {
	if s := Status(intResult(r)); s != OK {
		return &Error{Func: p.Name, Status: s}
	}
	return nil
}

// cString reads a NUL-terminated string of the library's static storage.
func cString(r uintptr) string {
	p := *(**byte)(unsafe.Pointer(&r))
	if p == nil {
		return ""
	}
	n := 0
	for *(*byte)(unsafe.Add(unsafe.Pointer(p), n)) != 0 {
		n++
	}
	return string(unsafe.Slice(p, n))
}

// Version is the library's version, "major.minor.patch".
func Version() (string, error) {
	if err := load(); err != nil {
		return "", err
	}
	r, _, _ := procVersion.Call()
	return cString(r), nil
}

// DesktopWindow is GetDesktopWindow(): the window Open takes for a monitor
// or a desktop rectangle.
func DesktopWindow() syscall.Handle {
	r, _, _ := procGetDesktopWindow.Call()
	return syscall.Handle(r)
}

// record is zt_frame, field for field.
type record struct {
	width, height, stride int32
	size, timestamp       uint32
	data                  *byte
}

// Frame is one capture: Height rows of Width BGRA pixels, top down, Stride
// bytes apart. Pix is the capturer's own buffer, valid until the next call
// on the capturer: copy what you keep.
type Frame struct {
	Width, Height, Stride int
	Timestamp             uint32 // milliseconds since the start time, wrapping
	Pix                   []byte
}

// Capturer is one capturer of one back end. Its zero value is a closed
// capturer: every call is an error of status InvalidArgument.
type Capturer struct {
	handle uintptr // zt_capturer*; 0 once closed
	id     uintptr // the frame callback's key
	record record
}

// New makes a capturer of the back end. The first capturer of the process
// starts the library's mouse hook thread. Close it when done.
func New(backend Backend) (*Capturer, error) {
	if err := load(); err != nil {
		return nil, err
	}
	r, _, _ := procCreate.Call(uintptr(backend))
	if r == 0 {
		// Null for an unknown back end, or when memory ran out.
		status := OutOfMemory
		if backend < GDI || backend > Auto {
			status = InvalidArgument
		}
		return nil, &Error{Func: procCreate.Name, Status: status}
	}
	return &Capturer{handle: r, id: atomic.AddUintptr(&lastCapturerID, 1)}, nil
}

// Close destroys the capturer (closing what is open); later calls are
// errors of status InvalidArgument. Closing again does nothing.
func (c *Capturer) Close() error {
	if c.handle != 0 {
		procDestroy.Call(c.handle)
		c.handle = 0
		frameCallbacks.Delete(c.id)
	}
	return nil
}

// rectArgs are the C int coordinates of r; false when one does not fit.
func rectArgs(r image.Rectangle) ([]uintptr, bool) {
	args := make([]uintptr, 0, 4)
	for _, v := range []int{r.Min.X, r.Min.Y, r.Max.X, r.Max.Y} {
		if int(int32(v)) != v {
			return nil, false
		}
		args = append(args, uintptr(v))
	}
	return args, true
}

// Open captures rectangle r (virtual-desktop pixels, Max exclusive) of the
// window; DesktopWindow() stands for a monitor or a desktop rectangle. The
// Magnifier ignores both and captures the whole virtual screen.
func (c *Capturer) Open(window syscall.Handle, r image.Rectangle) error {
	args, ok := rectArgs(r)
	if !ok {
		return &Error{Func: procOpen.Name, Status: InvalidArgument}
	}
	res, _, _ := procOpen.Call(append([]uintptr{c.handle, uintptr(window)}, args...)...)
	return check(procOpen, res)
}

// ChangeRect reopens on the same window with a new rectangle.
func (c *Capturer) ChangeRect(r image.Rectangle) error {
	args, ok := rectArgs(r)
	if !ok {
		return &Error{Func: procChangeRect.Name, Status: InvalidArgument}
	}
	res, _, _ := procChangeRect.Call(append([]uintptr{c.handle}, args...)...)
	return check(procChangeRect, res)
}

// Capture takes one frame. A DXGI capturer whose screen has not changed
// gives the previous frame again; the Magnifier hands its frames to the
// frame callback and gives the record unchanged.
func (c *Capturer) Capture() (Frame, error) {
	res, _, _ := procCapture.Call(c.handle, uintptr(unsafe.Pointer(&c.record)))
	if err := check(procCapture, res); err != nil {
		return Frame{}, err
	}
	f := Frame{Width: int(c.record.width), Height: int(c.record.height),
		Stride: int(c.record.stride), Timestamp: c.record.timestamp}
	if c.record.data != nil {
		f.Pix = unsafe.Slice(c.record.data, c.record.size)
	}
	return f, nil
}

// Reset closes what Open opened and frees the frame buffer; the capturer
// may be opened again.
func (c *Capturer) Reset() error {
	res, _, _ := procClose.Call(c.handle)
	return check(procClose, res)
}

// InitRotation is DXGI's DXGI_MODE_ROTATION found at open (1 identity to 4
// turned 270 degrees); -1 for none and every other back end.
func (c *Capturer) InitRotation() int {
	r, _, _ := procInitRotation.Call(c.handle)
	return int(intResult(r))
}

// ActiveBackend is the back end that captures: for Auto the one it uses
// now, 0 while none is open.
func (c *Capturer) ActiveBackend() Backend {
	r, _, _ := procActiveBackend.Call(c.handle)
	return Backend(intResult(r))
}

func boolArg(b bool) uintptr {
	if b {
		return 1
	}
	return 0
}

// SetCursorVisible draws the cursor into the frames; from the next frame on.
func (c *Capturer) SetCursorVisible(visible bool) error {
	r, _, _ := procSetCursorVisible.Call(c.handle, boolArg(visible))
	return check(procSetCursorVisible, r)
}

// SetChangeDetection turns the comparison of frames that ChangedRects
// reports for GDI, PrintWindow, Direct3D 9 and the Magnifier on (the
// default) or off (every frame whole, for hosts that never read the
// regions); from the next frame on. DXGI is not affected.
func (c *Capturer) SetChangeDetection(on bool) error {
	r, _, _ := procSetChangeDetection.Call(c.handle, boolArg(on))
	return check(procSetChangeDetection, r)
}

// SetExtendScreen is the base class's SetExtendScreen.
func (c *Capturer) SetExtendScreen(on bool) error {
	r, _, _ := procSetExtendScreen.Call(c.handle, boolArg(on))
	return check(procSetExtendScreen, r)
}

// SetMonitorName chooses a monitor by display device name (`\\.\DISPLAY1`);
// "" chooses none.
func (c *Capturer) SetMonitorName(name string) error {
	p, err := syscall.UTF16PtrFromString(name)
	if err != nil {
		return &Error{Func: procSetMonitorName.Name, Status: InvalidArgument}
	}
	r, _, _ := procSetMonitorName.Call(c.handle, uintptr(unsafe.Pointer(p)))
	return check(procSetMonitorName, r)
}

// SetMonitorTargetID chooses a monitor by display-configuration target id;
// 0 chooses none. A name, when set, wins.
func (c *Capturer) SetMonitorTargetID(id uint32) error {
	r, _, _ := procSetMonitorTargetID.Call(c.handle, uintptr(id))
	return check(procSetMonitorTargetID, r)
}

// SetStartTime is the time that frame timestamps count from, to the
// millisecond.
func (c *Capturer) SetStartTime(t time.Time) error {
	r, _, _ := procSetStartTime.Call(append([]uintptr{c.handle}, int64Args(t.UnixMilli())...)...)
	return check(procSetStartTime, r)
}

// RunDpiMonitor restarts ZTMonitorDpi.exe from the DLL's folder and waits
// until it is idle: once, not per frame.
func (c *Capturer) RunDpiMonitor() error {
	r, _, _ := procRunDpiMonitor.Call(c.handle)
	return check(procRunDpiMonitor, r)
}

// frameCallback is the C zt_frame_callback for every capturer: user is the
// capturer's id.
func frameCallback(user uintptr, pixels unsafe.Pointer, width, height uintptr) uintptr {
	fn, ok := frameCallbacks.Load(user)
	if !ok {
		return 0
	}
	// int arguments: only the low 32 bits of their slots are theirs.
	w, h := int(int32(width)), int(int32(height))
	var pix []byte
	if pixels != nil && w > 0 && h > 0 {
		pix = unsafe.Slice((*byte)(pixels), w*h*4)
	}
	fn.(func([]byte, int, int))(pix, w, h)
	return 0
}

// trampoline is frameCallback as a __cdecl function pointer, made once: Go
// never frees a callback.
func trampoline() uintptr {
	frameCallbackOnce.Do(func() {
		frameCallbackTrampoline = syscall.NewCallbackCDecl(frameCallback)
	})
	return frameCallbackTrampoline
}

// SetFrameCallback gives the Magnifier's frames to fn, inside Capture and
// on its thread: width * height BGRA pixels, rows of width * 4 bytes, valid
// only while fn runs. fn must not panic. nil delivers none. Every other
// back end: an error of status Unsupported.
func (c *Capturer) SetFrameCallback(fn func(pixels []byte, width, height int)) error {
	if fn == nil {
		r, _, _ := procSetFrameCallback.Call(c.handle, 0, 0)
		frameCallbacks.Delete(c.id)
		return check(procSetFrameCallback, r)
	}
	frameCallbacks.Store(c.id, fn)
	r, _, _ := procSetFrameCallback.Call(c.handle, trampoline(), c.id)
	if err := check(procSetFrameCallback, r); err != nil {
		frameCallbacks.Delete(c.id)
		return err
	}
	return nil
}

// rect is zt_rect.
type rect struct{ left, top, right, bottom int32 }

// ChangedRects are the rectangles of frame pixels where the last frame that
// Capture gave differs from the one before it; their union covers every
// changed pixel. DXGI reports what the duplication says changed; GDI,
// PrintWindow, Direct3D 9 and the Magnifier compare the frames in blocks of
// 32x32 pixels, so their rectangles may cover unchanged pixels up to a
// block. None when the frame equals the one before (the frame need not be
// encoded); the whole frame for the first frame after an open, a size
// change or a failed frame, and for every frame with change detection off.
func (c *Capturer) ChangedRects() ([]image.Rectangle, error) {
	var count int32
	r, _, _ := procChangedRects.Call(c.handle, 0, 0, uintptr(unsafe.Pointer(&count)))
	if err := check(procChangedRects, r); err != nil || count <= 0 {
		return nil, err
	}
	// The total stays until the next capture: a buffer of its size takes all.
	rects := make([]rect, count)
	r, _, _ = procChangedRects.Call(c.handle, uintptr(unsafe.Pointer(&rects[0])),
		uintptr(len(rects)), uintptr(unsafe.Pointer(&count)))
	if err := check(procChangedRects, r); err != nil {
		return nil, err
	}
	if int(count) < len(rects) {
		rects = rects[:count]
	}
	out := make([]image.Rectangle, len(rects))
	for i, x := range rects {
		out[i] = image.Rect(int(x.left), int(x.top), int(x.right), int(x.bottom))
	}
	return out, nil
}

// pointerRecord is zt_pointer, field for field.
type pointerRecord struct {
	visible, left, top, width, height, hotX, hotY int32
	shapeID                                       uint32
	image                                         *byte
}

// Pointer is the pointer over a frame, for hosts that draw it themselves.
type Pointer struct {
	Visible       bool
	Min           image.Point // the image's top-left in frame pixels; may lie outside the frame
	Width, Height int
	Hot           image.Point // the hot spot within the image
	ShapeID       uint32      // changes whenever the image changes
	// Height rows of Width BGRA pixels, straight alpha: the capturer's own,
	// valid until its next call.
	Image []byte
}

// Pointer is the pointer of the last frame that Capture gave, drawn into it
// or not (SetCursorVisible(false) leaves the drawing to the host); the zero
// Pointer when none is known.
func (c *Capturer) Pointer() (Pointer, error) {
	var p pointerRecord
	r, _, _ := procPointer.Call(c.handle, uintptr(unsafe.Pointer(&p)))
	if err := check(procPointer, r); err != nil {
		return Pointer{}, err
	}
	out := Pointer{Visible: p.visible != 0, Min: image.Pt(int(p.left), int(p.top)),
		Width: int(p.width), Height: int(p.height), Hot: image.Pt(int(p.hotX), int(p.hotY)),
		ShapeID: p.shapeID}
	if p.image != nil && p.width > 0 && p.height > 0 {
		out.Image = unsafe.Slice(p.image, int(p.width)*int(p.height)*4)
	}
	return out, nil
}

// gpuFrameRecord is zt_gpu_frame, field for field.
type gpuFrameRecord struct {
	device, texture       uintptr
	width, height, format int32
}

// GpuFrame is a frame that stays on the GPU: Texture is the capturer's
// ID3D11Texture2D, valid until its next Capture, Reset or Close; Device the
// ID3D11Device it lives on (multithread-protected), valid while the
// capturer stays open on this output. Neither is AddRef'd: never Release
// them. Format is 1 for BGRA8, 2 for RGBA16F.
type GpuFrame struct {
	Device, Texture uintptr
	Width, Height   int
	Format          int
}

// SetGpuFrames turns GPU frames on or off from the next Capture on: with
// them on, Capture gives the frame's size with Pix nil, and GpuFrame the
// texture. Only DXGI has them (and Auto while it captures with DXGI):
// status Unsupported for on elsewhere.
func (c *Capturer) SetGpuFrames(on bool) error {
	var v uintptr
	if on {
		v = 1
	}
	r, _, _ := procSetGpuFrames.Call(c.handle, v)
	return check(procSetGpuFrames, r)
}

// GpuFrame is the GPU frame of the last Capture: status Failed while GPU
// frames are off or none is held, Unsupported on a back end without them.
func (c *Capturer) GpuFrame() (GpuFrame, error) {
	var g gpuFrameRecord
	r, _, _ := procGpuFrame.Call(c.handle, uintptr(unsafe.Pointer(&g)))
	if err := check(procGpuFrame, r); err != nil {
		return GpuFrame{}, err
	}
	return GpuFrame{Device: g.device, Texture: g.texture, Width: int(g.width),
		Height: int(g.height), Format: int(g.format)}, nil
}

// frameInfoRecord is zt_frame_info, field for field.
type frameInfoRecord struct {
	presentTime100ns, captureTime100ns int64
	frameID                            uint64
	accumulatedFrames                  uint32
	repeated                           int32
}

// FrameInfo tells when the last frame's image was presented and captured,
// and which image it is. The times are 100 ns units of the performance
// counter's clock (QueryPerformanceCounter scaled), which never goes back
// and is not moved by setting the system time.
type FrameInfo struct {
	PresentTime100ns  int64  // when the image was presented; 0 when unknown
	CaptureTime100ns  int64  // when that Capture acquired or copied it
	FrameID           uint64 // 1 for the first image after Open, one more for every new image
	AccumulatedFrames uint32 // presents the image covers (DXGI); 1 for the other back ends' new images
	Repeated          bool   // that Capture delivered no new image (a DXGI time-out)
}

// FrameInfo is that of the last Capture that succeeded; the zero FrameInfo
// before the first frame after an Open.
func (c *Capturer) FrameInfo() (FrameInfo, error) {
	var f frameInfoRecord
	r, _, _ := procFrameInfo.Call(c.handle, uintptr(unsafe.Pointer(&f)))
	if err := check(procFrameInfo, r); err != nil {
		return FrameInfo{}, err
	}
	return FrameInfo{PresentTime100ns: f.presentTime100ns, CaptureTime100ns: f.captureTime100ns,
		FrameID: f.frameID, AccumulatedFrames: f.accumulatedFrames, Repeated: f.repeated != 0}, nil
}
