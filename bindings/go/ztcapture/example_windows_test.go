package ztcapture_test

import (
	"fmt"
	"image"
	"log"

	"ztcapture"
)

// The README's example: a GDI capture of the primary monitor's top left.
// It runs with the package's tests, under Wine.
func Example() {
	c, err := ztcapture.New(ztcapture.GDI)
	if err != nil {
		log.Fatal(err)
	}
	defer c.Close()
	if err := c.Open(ztcapture.DesktopWindow(), image.Rect(0, 0, 1280, 720)); err != nil {
		log.Fatal(err)
	}
	frame, err := c.Capture() // frame.Pix: the capturer's pixels until its next call
	if err != nil {
		log.Fatal(err)
	}
	fmt.Printf("%dx%d, %d bytes a row\n", frame.Width, frame.Height, frame.Stride)
	// Output: 1280x720, 5120 bytes a row
}
