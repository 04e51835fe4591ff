package ztcapture

import (
	"syscall"
	"testing"
	"unsafe"
)

// The Magnifier, the one back end that calls back, has no Magnification.dll
// under Wine: the C side's call is played here, through the __cdecl
// trampoline, with the int arguments' slots dirty above their low 32 bits
// where a register is wider.
func TestFrameCallbackTakesItsArgumentsAsC(t *testing.T) {
	const id = ^uintptr(0) // no capturer's
	pixels := make([]byte, 3*2*4)
	var got []byte
	var width, height int
	frameCallbacks.Store(id, func(p []byte, w, h int) { got, width, height = p, w, h })
	defer frameCallbacks.Delete(id)

	dirty := ^uintptr(0) &^ 0xFFFFFFFF // 0 on 386
	syscall.SyscallN(trampoline(), id, uintptr(unsafe.Pointer(&pixels[0])), dirty|3, dirty|2)
	if width != 3 || height != 2 {
		t.Fatalf("the callback saw %dx%d, want 3x2", width, height)
	}
	if len(got) != len(pixels) || &got[0] != &pixels[0] {
		t.Fatalf("the callback saw %d bytes at %p, want the caller's %d at %p", len(got), got,
			len(pixels), pixels)
	}

	got = nil
	syscall.SyscallN(trampoline(), id-1, uintptr(unsafe.Pointer(&pixels[0])), 3, 2)
	if got != nil {
		t.Fatal("a callback was called for a key no capturer registered")
	}
}
